// Drives the real host through WebKitWebDriver with plain WebDriver calls.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createServer } from 'node:net';
import { mkdirSync, openSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { artifactsDir, hostBinary } from './paths.mjs';
import { pause } from './settle.mjs';

export async function freePort() {
  const server = createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  return port;
}

async function waitForServer(url, deadline) {
  while (Date.now() < deadline) {
    try {
      const res = await fetch(`${url}/status`);
      if (res.ok) return;
    } catch {
      // not listening yet
    }
    await pause(100);
  }
  throw new Error('WebKitWebDriver did not start');
}

export class HostSession {
  constructor(base, sessionId, driver) {
    this.base = base;
    this.id = sessionId;
    this.driver = driver;
  }

  async cmd(method, path, body) {
    const res = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) {
      const err = new Error(`${method} ${path}: ${json.value?.error}: ${json.value?.message}`);
      err.webdriver = json.value;
      throw err;
    }
    return json.value;
  }

  // Runs a function body in the page; `arguments` holds args.
  execute(script, ...args) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }

  // Awaits a promise made by the script body, e.g. "return window.x()".
  evaluate(script, ...args) {
    const wrapped = `const done = arguments[arguments.length - 1];
      const run = async (...a) => { ${script} };
      run(...Array.from(arguments).slice(0, -1)).then(
        (value) => done({ ok: true, value }),
        (error) => done({ ok: false, error: String(error && error.message || error) }));`;
    return this.cmd('POST', '/execute/async', { script: wrapped, args }).then((r) => {
      if (!r.ok) throw new Error(r.error);
      return r.value;
    });
  }

  // Calls a host operation through the page's relay, as the UI does.
  async invoke(cmd, args = {}) {
    return this.evaluate(
      `const [cmd, args] = arguments;
       const id = Math.floor(Math.random() * 1e9);
       return await new Promise((resolve, reject) => {
         const onReply = (e) => {
           const r = JSON.parse(e.detail);
           if (r.id !== id) return;
           document.removeEventListener('kinora:reply', onReply);
           r.ok ? resolve({ ok: true, value: r.value }) : resolve({ ok: false, error: r.error });
         };
         document.addEventListener('kinora:reply', onReply);
         document.dispatchEvent(new CustomEvent('kinora:invoke', { detail: JSON.stringify({ id, cmd, args }) }));
         setTimeout(() => reject(new Error('no reply for ' + cmd)), 10000);
       });`,
      cmd,
      args,
    );
  }

  async waitFor(script, { timeout = 15000, interval = 100, args = [] } = {}) {
    const deadline = Date.now() + timeout;
    let last;
    while (Date.now() < deadline) {
      try {
        last = await this.execute(script, ...args);
        if (last) return last;
      } catch (err) {
        last = err;
      }
      await pause(interval);
    }
    throw new Error(`timed out waiting for: ${script} (last: ${last})`);
  }

  async find(css) {
    const el = await this.cmd('POST', '/element', { using: 'css selector', value: css });
    return Object.values(el)[0];
  }

  async click(css) {
    const id = await this.find(css);
    await this.cmd('POST', `/element/${id}/click`, {});
  }

  async type(css, text) {
    const id = await this.find(css);
    await this.cmd('POST', `/element/${id}/value`, { text });
  }

  async url() {
    return this.cmd('GET', '/url');
  }

  async screenshot(name) {
    const png = await this.cmd('GET', '/screenshot');
    mkdirSync(artifactsDir, { recursive: true });
    const path = join(artifactsDir, `${name}.png`);
    writeFileSync(path, Buffer.from(png, 'base64'));
    return path;
  }

  async close() {
    if (this.closed) return;
    this.closed = true;
    try {
      await fetch(`${this.base}/session/${this.id}`, { method: 'DELETE' });
    } finally {
      if (this.driver.exitCode === null && this.driver.signalCode === null) {
        const exited = once(this.driver, 'exit');
        this.driver.kill('SIGTERM');
        await exited.catch(() => {});
      }
    }
  }
}

// Starts WebKitWebDriver, which starts the host with `args` and the given
// environment, and waits until the page has loaded.
// `backend`: 'x11' (on `display`) or 'wayland' (on env.WAYLAND_DISPLAY).
// `stderr`: a file that receives the driver's and the host's error stream.
export async function startHost({ env, args = [], display, binary = hostBinary, backend = 'x11', stderr }) {
  const port = await freePort();
  const driverEnv = {
    ...process.env,
    ...env,
    DISPLAY: display,
    WEBKIT_DISABLE_DMABUF_RENDERER: '1',
    GDK_BACKEND: backend,
    NO_AT_BRIDGE: '1',
  };
  if (backend === 'wayland') delete driverEnv.DISPLAY;
  else delete driverEnv.WAYLAND_DISPLAY;
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: driverEnv,
    stdio: [
      'ignore',
      'ignore',
      stderr ? openSync(stderr, 'a') : process.env.E2E_VERBOSE ? 'inherit' : 'ignore',
    ],
  });
  const base = `http://127.0.0.1:${port}`;
  await waitForServer(base, Date.now() + 15000);
  const res = await fetch(`${base}/session`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
        },
      },
    }),
  });
  const json = await res.json();
  if (!res.ok) {
    driver.kill('SIGTERM');
    throw new Error(`session not created: ${JSON.stringify(json.value)}`);
  }
  const session = new HostSession(base, json.value.sessionId, driver);
  // What the host told the driver about itself (browserName, browserVersion).
  session.capabilities = json.value.capabilities;
  await session.waitFor(
    "return document.readyState === 'complete' && location.href.startsWith('kinora://app/')",
  );
  return session;
}
