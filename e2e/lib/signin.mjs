// Drives the sign-in screen the way a person would.
export async function fillAndSubmit(host, username, password) {
  await host.waitFor("return !!document.querySelector('.auth_form input[type=password]')");
  await host.type('.auth_form input[name=username]', username);
  await host.type('.auth_form input[name=password]', password);
  await host.click('.auth-enter-button');
}

export async function waitForShell(host) {
  return host.waitFor("const n = document.querySelector('.nav-user-name'); return n && n.textContent");
}

export function storedTokens(host) {
  return host.execute(`
    const out = {};
    for (const name of ['access', 'refresh', 'refreshTime']) out[name] = localStorage.getItem(name + 'auth_token');
    return out;`);
}

// The sign-in block grows in after 1.5 s; scans and screenshots wait until it stands still.
export async function waitForSignInScreen(host) {
  await host.waitFor(`const block = document.querySelector('.auth_container_2');
    return !!block && block.getAnimations().every((a) => a.playState === 'finished');`);
}

// The sidebar's sign-out icon, pressed from the page: a pointer would widen
// the sidebar mid-click. Waits for the sign-in screen.
export async function signOut(host) {
  await host.execute(`
    const nav = document.querySelector('.navigation');
    nav.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
    nav.dispatchEvent(new MouseEvent('mouseenter'));`);
  await host.execute(
    "document.querySelector('.nav-user-exit:not(.nav-user-settings)').dispatchEvent(new MouseEvent('click', { bubbles: true }))",
  );
  await host.waitFor("return !!document.querySelector('.auth_container')");
}
