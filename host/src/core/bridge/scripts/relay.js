// The relay: runs in the private script world of the top frame only, after
// the host has defined kinoraOpenerProtocols and kinoraAppOrigin. Relays page
// calls to the host, and carries the drag-region and link-click behaviour.
/* global kinoraOpenerProtocols, kinoraAppOrigin */
(() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kinora;
  if (!handler) return;
  const reply = (detail) => document.dispatchEvent(new CustomEvent('kinora:reply', { detail }));
  // Whether a window of the app's origin is reachable below this one. A
  // same-origin frame (about:blank, srcdoc, javascript:, data: in some
  // engines) can dispatch on this document like the page itself; the app's
  // own frames are cross-origin or sandboxed, and reading their address throws.
  const reachableFrame = () => {
    const queue = [window];
    for (let seen = 0; queue.length > 0 && seen < 256; seen++) {
      const w = queue.shift();
      let n = 0;
      try {
        n = w.length;
      } catch {
        continue; // a window gone meanwhile
      }
      for (let i = 0; i < n; i++) {
        let child;
        try {
          child = w[i];
        } catch {
          continue; // not reachable
        }
        if (!child) continue;
        try {
          void child.location.href;
          return true;
        } catch {
          // cross-origin: its address stays hidden, look below it
        }
        queue.push(child);
      }
    }
    return queue.length > 0; // too many frames to tell: refuse
  };
  const refusal = () => {
    if (window !== window.top) return 'not the top document';
    if (location.protocol + '//' + location.host !== kinoraAppOrigin) return 'not the app';
    if (reachableFrame()) return 'a frame of this page could make the call';
    return null;
  };
  const idOf = (detail) => {
    let id = null;
    try {
      id = JSON.parse(detail).id;
    } catch {
      // not JSON: answered without an id
    }
    return typeof id === 'number' ? id : null;
  };
  document.addEventListener('kinora:invoke', (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    const refused = refusal();
    if (refused) {
      reply(JSON.stringify({ id: idOf(detail), ok: false, error: 'host call refused: ' + refused }));
      return;
    }
    handler.postMessage(detail).then(reply, (err) => {
      reply(JSON.stringify({ id: idOf(detail), ok: false, error: String((err && err.message) || err) }));
    });
  });
  const hostCall = (cmd, args) => {
    if (refusal()) return;
    handler.postMessage(JSON.stringify({ id: null, cmd, args })).catch(() => {});
  };

  // Presses on an element that itself carries the attribute move or maximize
  // the frameless window; the press is cancelled so no selection starts.
  document.addEventListener(
    'mousedown',
    (event) => {
      if (event.button !== 0) return;
      const target = event.target;
      if (!(target instanceof Element) || !target.hasAttribute('data-kinora-drag-region')) return;
      if (event.detail === 1) {
        event.preventDefault();
        hostCall('plugin:window|start_dragging', { label: 'main' });
      } else if (event.detail === 2) {
        event.preventDefault();
        hostCall('plugin:window|internal_toggle_maximize', { label: 'main' });
      }
    },
    true,
  );

  // Links to other origins open in the system's handler. Plain clicks on
  // web links are handed over too: the app has no way back from a foreign page.
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find((node) => node instanceof Element && node.tagName === 'A');
    if (!link || !link.href) return;
    let url;
    try {
      url = new URL(link.href, document.baseURI);
    } catch {
      return; // not an address
    }
    if (url.origin === location.origin) return;
    const web = url.protocol === 'http:' || url.protocol === 'https:';
    const explicit = link.target === '_blank' || event.ctrlKey || event.shiftKey;
    if (explicit && kinoraOpenerProtocols.includes(url.protocol)) {
      event.preventDefault();
      hostCall('plugin:opener|open_url', { url: url.href });
    } else if (!explicit && web) {
      event.preventDefault();
      hostCall('plugin:opener|open_url', { url: url.href });
    }
  });
})();
