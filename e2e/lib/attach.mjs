// Runs the host as its own process (not started by the driver) and attaches
// WebKitWebDriver to it through the inspector server. A host that replaces
// itself keeps the same inspector address, so a fresh driver can attach to
// the new program after it comes back.
import { spawn } from 'node:child_process';
import { freePort, HostSession } from './driver.mjs';
import { pause } from './settle.mjs';

export { freePort };

/** Starts `binary` with `--automation` and an inspector server; returns the child and its inspector address. */
export async function launchHost({ binary, env, display, args = [] }) {
  const inspector = `127.0.0.1:${await freePort()}`;
  const child = spawn(binary, ['--automation', ...args], {
    env: {
      ...process.env,
      ...env,
      DISPLAY: display,
      WEBKIT_INSPECTOR_SERVER: inspector,
      WEBKIT_DISABLE_DMABUF_RENDERER: '1',
      GDK_BACKEND: 'x11',
      NO_AT_BRIDGE: '1',
    },
    stdio: ['ignore', 'ignore', process.env.E2E_VERBOSE ? 'inherit' : 'ignore'],
  });
  return { child, inspector };
}

/**
 * Attaches a new driver to the host listening at `inspector`, retrying
 * until `timeout` while the host is still starting; waits for the page.
 */
export async function attachDriver(inspector, { timeout = 20000 } = {}) {
  const deadline = Date.now() + timeout;
  let lastError;
  while (Date.now() < deadline) {
    const port = await freePort();
    const driver = spawn('WebKitWebDriver', [`--port=${port}`, `--target=${inspector}`], {
      stdio: ['ignore', 'ignore', process.env.E2E_VERBOSE ? 'inherit' : 'ignore'],
    });
    const base = `http://127.0.0.1:${port}`;
    try {
      for (let i = 0; i < 50; i++) {
        try {
          if ((await fetch(`${base}/status`)).ok) break;
        } catch {
          // not listening yet
        }
        await pause(100);
      }
      const res = await fetch(`${base}/session`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': {} } } }),
      });
      const json = await res.json();
      if (!res.ok) throw new Error(`session not created: ${JSON.stringify(json.value)}`);
      const session = new HostSession(base, json.value.sessionId, driver);
      session.capabilities = json.value.capabilities;
      await session.waitFor(
        "return document.readyState === 'complete' && location.href.startsWith('kinora://app/')",
      );
      return session;
    } catch (err) {
      lastError = err;
      driver.kill('SIGTERM');
      await pause(300);
    }
  }
  throw new Error(`could not attach to the host at ${inspector}: ${lastError?.message}`);
}
