#include "core/bridge/page_scripts.h"

#include "core/config/shell_policy.h"

namespace kinora {

namespace {
// JSON text as a JS string literal; U+2028/2029 are legal in JS strings.
std::string js_string(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

std::string relay_script(std::string_view page_origin) {
  return "const kinoraOpenerProtocols = " + shell_policy::opener_protocols_js() + ";\n" +
         "const kinoraAppOrigin = " + js_string(std::string(page_origin)) + ";\n" +
         R"JS((() => {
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
      try { n = w.length; } catch (_) { continue; }
      for (let i = 0; i < n; i++) {
        let child;
        try { child = w[i]; } catch (_) { continue; }
        if (!child) continue;
        try {
          void child.location.href;
          return true;
        } catch (_) {}
        queue.push(child);
      }
    }
    return queue.length > 0;  // too many frames to tell: refuse
  };
  const refusal = () => {
    if (window !== window.top) return 'not the top document';
    if (location.protocol + '//' + location.host !== kinoraAppOrigin) return 'not the app';
    if (reachableFrame()) return 'a frame of this page could make the call';
    return null;
  };
  document.addEventListener('kinora:invoke', (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    const refused = refusal();
    if (refused) {
      let id = null;
      try { id = JSON.parse(detail).id; } catch (_) {}
      if (typeof id !== 'number') id = null;
      reply(JSON.stringify({ id, ok: false, error: 'host call refused: ' + refused }));
      return;
    }
    handler.postMessage(detail).then(reply, (err) => {
      let id = null;
      try { id = JSON.parse(detail).id; } catch (_) {}
      reply(JSON.stringify({ id, ok: false, error: String(err && err.message || err) }));
    });
  });
  const hostCall = (cmd, args) => {
    if (refusal()) return;
    handler.postMessage(JSON.stringify({ id: null, cmd, args })).catch(() => {});
  };

  // Presses on an element that itself carries the attribute move or maximize
  // the frameless window; the press is cancelled so no selection starts.
  document.addEventListener('mousedown', (event) => {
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
  }, true);

  // Links to other origins open in the system's handler. Plain clicks on
  // web links are handed over too: the app has no way back from a foreign page.
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find((node) => node instanceof Element && node.tagName === 'A');
    if (!link || !link.href) return;
    let url;
    try { url = new URL(link.href, document.baseURI); } catch (_) { return; }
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
)JS";
}

std::string page_globals_script(const nlohmann::json& os_facts, const nlohmann::json& settings) {
  return "Object.defineProperty(window, '__KINORA_OS__', {value: Object.freeze(" +
         json_text(os_facts) +
         "), enumerable: false, configurable: false, writable: false});\n"
         "Object.defineProperty(window, '__KINORA_SETTINGS__', {value: Object.freeze(" +
         json_text(settings) + "), enumerable: false, configurable: false, writable: false});\n" +
         // The view drops every request for a new window, since it cannot
         // tell which frame made it; the app's own window.open goes to the
         // opener through the relay, like its links.
         R"JS((() => {
  window.open = (address) => {
    let url;
    try { url = new URL(String(address ?? ''), document.baseURI); } catch (_) { return null; }
    if (url.origin === location.origin) return null;
    const detail = JSON.stringify({ id: null, cmd: 'plugin:opener|open_url', args: { url: url.href } });
    document.dispatchEvent(new CustomEvent('kinora:invoke', { detail }));
    return null;
  };
})();
)JS";
}

std::string start_files_script(const std::vector<std::pair<std::string, std::string>>& files) {
  nlohmann::json map = nlohmann::json::object();
  for (const auto& [name, text] : files) map[name] = text;
  return "Object.defineProperty(window, '__KINORA_START_FILES__', {value: " + json_text(map) +
         ", enumerable: false, configurable: true, writable: false});\n";
}

std::string push_script(uint64_t channel, const nlohmann::json& payload) {
  nlohmann::json message{{"channel", channel}, {"payload", payload}};
  return "document.dispatchEvent(new CustomEvent('kinora:push', {detail: " +
         js_string(json_text(message)) + "}));";
}

}  // namespace kinora
