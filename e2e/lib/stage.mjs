// One test's world: a private display, a throw-away home and, when asked, the
// local service; close() stops everything it started, hosts included.
import { startDisplay } from './display.mjs';
import { startHost } from './driver.mjs';
import { makeHome } from './home.mjs';
import { DEMO } from './seed.mjs';
import { startService } from './service.mjs';
import { fillAndSubmit, waitForShell } from './signin.mjs';
import { startWeston } from './wayland.mjs';
import { x11 } from './x11.mjs';

// `service`: false, true, or a function of the home giving startService options.
// `screen`: the virtual screen's size (see startDisplay).
// `wayland`: 'headless' or 'x11' runs the client on a private weston instead
// of X (see wayland.mjs); `x` then drives weston's X display, if it has one.
// `compositorShell`: weston's shell module there (see startWeston).
export async function openStage({ service = false, screen, wayland, compositorShell } = {}) {
  const display = wayland
    ? await startWeston({
        backend: wayland,
        screen: screen?.split('x').slice(0, 2).join('x'),
        shell: compositorShell,
      })
    : await startDisplay({ screen });
  const home = makeHome();
  let localService;
  try {
    if (service) localService = await startService(typeof service === 'function' ? service(home) : {});
  } catch (err) {
    await display.stop();
    home.remove();
    throw err;
  }
  // Without the local service the page's update check at start would look up
  // the compiled-in update host; keep it on loopback, where it fails at once.
  const offline = { KINORA_UPDATE_ENDPOINT: 'https://127.0.0.1:9/pcapp/{{target}}/{{arch}}/manifest.json' };
  const env = { ...home.env, ...(localService?.env ?? offline), ...(wayland ? display.env : {}) };
  const hosts = [];
  return {
    display,
    home,
    service: localService,
    env,
    x: wayland ? display.xDisplay && x11(display.xDisplay) : x11(display.display),
    async startHost(options = {}) {
      const where = wayland ? { backend: 'wayland' } : { display: display.display };
      const host = await startHost({ env, ...where, ...options });
      hosts.push(host);
      return host;
    },
    async close() {
      for (const host of hosts) await host.close().catch(() => {});
      await localService?.stop();
      await display.stop();
      home.remove();
    },
  };
}

// A stage with the local service and a host signed in as the demo user, on
// the shell. `prepare(stage)` runs before the host starts (service controls
// the first page load must already see); `host` are startHost's options; the
// rest are openStage's. A stage that fails to get there is closed.
export async function openSignedInStage({ prepare, host: hostOptions, ...stageOptions } = {}) {
  const stage = await openStage({ service: true, ...stageOptions });
  try {
    await prepare?.(stage);
    const host = await stage.startHost(hostOptions);
    await fillAndSubmit(host, DEMO.username, DEMO.password);
    const shown = await waitForShell(host);
    if (shown !== DEMO.username) throw new Error(`the shell shows "${shown}", not the demo user`);
    return { stage, service: stage.service, host };
  } catch (err) {
    await stage.close();
    throw err;
  }
}
