// Runs in the page's own world before any page script. The view drops every
// request for a new window, since it cannot tell which frame made it; the
// app's own window.open goes to the opener through the relay, like its links.
(() => {
  window.open = (address) => {
    let url;
    try {
      url = new URL(String(address ?? ''), document.baseURI);
    } catch {
      return null; // not an address
    }
    if (url.origin === location.origin) return null;
    const detail = JSON.stringify({ id: null, cmd: 'plugin:opener|open_url', args: { url: url.href } });
    document.dispatchEvent(new CustomEvent('kinora:invoke', { detail }));
    return null;
  };
})();
