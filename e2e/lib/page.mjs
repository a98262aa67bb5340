// Page-side helpers that speak the relay protocol from inside the page.

// Starts recording every notification of `event` into window.__events[event].
export async function recordEvent(host, event) {
  const r = await host.evaluate(
    `const [event] = arguments;
     window.__events = window.__events || {};
     window.__events[event] = [];
     const channel = Math.floor(Math.random() * 1e9);
     document.addEventListener('kinora:push', (e) => {
       const m = JSON.parse(e.detail);
       if (m.channel === channel) window.__events[event].push(m.payload);
     });
     const id = Math.floor(Math.random() * 1e9);
     return await new Promise((resolve) => {
       document.addEventListener('kinora:reply', function on(e) {
         const r = JSON.parse(e.detail);
         if (r.id !== id) return;
         document.removeEventListener('kinora:reply', on);
         resolve(r);
       });
       document.dispatchEvent(new CustomEvent('kinora:invoke', { detail: JSON.stringify({
         id, cmd: 'plugin:event|listen', args: { event, target: { kind: 'Any' }, handler: { __channel: channel } } }) }));
     });`,
    event,
  );
  if (!r.ok) throw new Error(`listen failed: ${r.error}`);
}

export function recorded(host, event) {
  return host.execute('return (window.__events || {})[arguments[0]] || []', event);
}

// Records every push of one page channel into window.__channels[id].
export function recordChannel(host, id) {
  return host.execute(
    `const id = arguments[0];
     window.__channels = window.__channels || {};
     window.__channels[id] = [];
     document.addEventListener('kinora:push', (e) => {
       const m = JSON.parse(e.detail);
       if (m.channel === id) window.__channels[id].push(m.payload);
     });`,
    id,
  );
}

export function channelMessages(host, id) {
  return host.execute('return (window.__channels || {})[arguments[0]] || []', id);
}
