// Starts the local service and the client against it. With a display the
// client opens there and this script waits for it to close; without one it
// runs on a virtual display, walks through the main screens and saves a
// screenshot of each under screenshots/.
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { startService } from '../e2e/lib/service.mjs';
import { startDisplay } from '../e2e/lib/display.mjs';
import { startHost } from '../e2e/lib/driver.mjs';
import { makeHome } from '../e2e/lib/home.mjs';
import { fillAndSubmit, waitForShell } from '../e2e/lib/signin.mjs';
import { hostBinary, repoRoot } from '../e2e/lib/paths.mjs';

const shotsDir = join(repoRoot, 'screenshots');

function shoot(display, name) {
  mkdirSync(shotsDir, { recursive: true });
  const file = join(shotsDir, `${name}.png`);
  execFileSync('import', ['-window', 'root', file], { env: { ...process.env, DISPLAY: display } });
  console.log(`screenshot: ${file}`);
}

async function headless(service) {
  const display = await startDisplay();
  const home = makeHome();
  let host;
  try {
    host = await startHost({ env: { ...home.env, ...service.env }, display: display.display });
    await host.waitFor("return document.querySelector('.auth_form, .nav-user-name')");
    await new Promise((r) => setTimeout(r, 500));
    shoot(display.display, '01-start');
    const signIn = await host.execute("return !!document.querySelector('.auth_container')");
    if (signIn) {
      const { username, password } = service.info.demo;
      await fillAndSubmit(host, username, password);
      await waitForShell(host);
      await new Promise((r) => setTimeout(r, 1500));
      shoot(display.display, '02-signed-in');
    }
  } finally {
    await host?.close();
    await display.stop();
    home.remove();
  }
}

async function withDisplay(service) {
  const child = spawn(hostBinary, process.argv.slice(2), {
    env: { ...process.env, ...service.env },
    stdio: 'inherit',
  });
  const code = await new Promise((r) => child.on('exit', (c) => r(c ?? 1)));
  return code;
}

const service = await startService({ discordDir: process.env.XDG_RUNTIME_DIR });
console.log(`local service: ${service.info.KINORA_API_URL}`);
console.log(`demo account: ${service.info.demo.username} / ${service.info.demo.password}`);
let code = 0;
try {
  if (process.env.DISPLAY) code = await withDisplay(service);
  else await headless(service);
} finally {
  await service.stop();
}
process.exit(code);
