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
import { openAnime } from '../e2e/lib/player.mjs';
import { hostBinary, repoRoot } from '../e2e/lib/paths.mjs';

const shotsDir = join(repoRoot, 'screenshots');

// The app's window when it can be found, else the whole screen.
function shoot(display, name) {
  mkdirSync(shotsDir, { recursive: true });
  const file = join(shotsDir, `${name}.png`);
  const env = { ...process.env, DISPLAY: display };
  let target = 'root';
  try {
    target = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^kinora$'], { env })
      .toString()
      .trim()
      .split('\n')
      .pop();
  } catch {
    // not found: the whole screen
  }
  execFileSync('import', ['-window', target || 'root', file], { env });
  console.log(`screenshot: ${file}`);
}

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// Every picture in the page area has loaded (or failed), so the shot is final.
const picturesSettled = `return [...document.querySelectorAll('.page img')].every((i) => i.complete)`;

async function catalogueShots(host, display) {
  await host.waitFor("return document.querySelectorAll('.index-block-content-element').length >= 24");
  await host.waitFor(picturesSettled);
  await pause(500);
  shoot(display, '03-home');

  // A pointer over the sidebar widens it mid-click; the button is pressed from the page.
  await host.execute("document.querySelector('.navigation-button').click()");
  await host.waitFor("return !!document.querySelector('.search_input')");
  await host.type('.search_input', 'ко');
  await host.waitFor(
    "return document.querySelectorAll('.index-block-content-element').length > 0 && !document.querySelector('.search_loader')",
  );
  await host.waitFor(picturesSettled);
  await pause(300);
  shoot(display, '04-search');

  await host.click('.index-block-content-element-image');
  await host.waitFor(
    "const bg = document.querySelector('.immersive-list-bg'); return bg && bg.style.background !== ''",
  );
  await host.waitFor(
    "return document.querySelectorAll('.immersive-list-anime-page-episodes-episode').length > 0",
  );
  await pause(300);
  shoot(display, '05-anime');
}

// An episode from its start (an anime without a watch save, so no resume
// seek), a few seconds of playback, then the pointer wakes the controls.
async function playerShot(host, display) {
  await openAnime(host, 'Академия лунного света');
  await host.click('.watch_button');
  try {
    await host.waitFor(
      `const v = document.querySelector('.video_container_video');
       return !!v && !v.paused && v.readyState >= 3 && v.currentTime > 4 && !!document.querySelector('.time_time_current')`,
      { timeout: 30000 },
    );
  } catch {
    console.log('screenshot: the player did not play within 30 s; no player picture');
    return;
  }
  const env = { ...process.env, DISPLAY: display };
  const id = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^kinora$'], { env })
    .toString()
    .trim()
    .split('\n')
    .pop();
  execFileSync(
    'xdotool',
    ['mousemove', '--window', id, '500', '300', 'mousemove_relative', '--', '20', '10'],
    { env },
  );
  await host.waitFor(
    "const s = document.querySelector('.video_container_space'); return !!s && getComputedStyle(s).opacity === '1'",
  );
  await pause(200);
  shoot(display, '06-player');
}

// The friends page with presence lines, then a friend's profile.
async function socialShots(host, display, friendsName = '07-friends', profileName = '08-profile') {
  // The player hides the sidebar; home brings it back. A navigation made
  // while the loading screen shows is not followed, so home must be up first.
  await host.execute("document.querySelector('.titlebar-home').click()");
  await host.waitFor("return document.querySelectorAll('.index-page-block').length === 4");
  await host.execute("document.querySelectorAll('.navigation-button')[3].click()");
  await host.waitFor(
    "return document.querySelectorAll('.friends-block-element').length >= 5 && !document.querySelector('.friends-block-content .loader')",
  );
  await host.waitFor("return !!document.querySelector('.friends-block-element-main-info-plays')");
  await host.waitFor(picturesSettled);
  await pause(500);
  shoot(display, friendsName);

  await host.execute("document.querySelector('.friends-block-element-main-info-username').click()");
  await host.waitFor("return !!document.querySelector('.profile-friendship-button')");
  await host.waitFor(picturesSettled);
  await pause(500);
  shoot(display, profileName);
}

// The settings page, opened from the sidebar's user block once the version is in.
async function settingsShot(host, display, name = '09-settings') {
  await host.execute("document.querySelector('.titlebar-home')?.click()");
  // Past the loading pause, so the home page does not replace the settings page.
  await host.waitFor("return document.querySelectorAll('.index-page-block').length === 4");
  await host.execute("document.querySelector('.nav-user-settings').click()");
  await host.waitFor(
    "const v = document.querySelector('.settings-page .value-block'); return !!v && /^\\d/.test(v.textContent)",
  );
  await pause(600);
  shoot(display, name);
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
    await catalogueShots(host, display.display);
    await playerShot(host, display.display);
    await socialShots(host, display.display);
    await settingsShot(host, display.display);
    await host.close();
    host = undefined;
    await scale2Shot({ ...home.env, ...service.env });
    await wideShots({ ...home.env, ...service.env });
  } finally {
    await host?.close();
    await display.stop();
    home.remove();
  }
}

// The home page on a desktop at scale 2, signed in from the run before.
async function scale2Shot(env) {
  const display = await startDisplay({ screen: '2560x1600x24' });
  let host;
  try {
    host = await startHost({ env: { ...env, GDK_SCALE: '2' }, display: display.display });
    await host.waitFor("return document.querySelectorAll('.index-block-content-element').length >= 24");
    await host.waitFor(picturesSettled);
    await pause(500);
    shoot(display.display, '10-home-scale2');
  } finally {
    await host?.close();
    await display.stop();
  }
}

// The main pages in a window maximised on a 1920 × 1080 screen, signed in
// from the run before.
async function wideShots(env) {
  const display = await startDisplay({ screen: '1920x1080x24' });
  let host;
  try {
    host = await startHost({ env, display: display.display });
    await host.waitFor("return document.querySelectorAll('.index-block-content-element').length >= 24");
    await host.execute("document.querySelector('.titlebar-maximize').click()");
    await host.waitFor('return window.innerWidth === 1920 && window.innerHeight === 1080');
    await host.waitFor(picturesSettled);
    await pause(800);
    shoot(display.display, '11-wide-home');

    await openAnime(host, 'Академия лунного света');
    await host.waitFor(
      "const bg = document.querySelector('.immersive-list-bg'); return bg && bg.style.background !== ''",
    );
    await host.waitFor(
      "return document.querySelectorAll('.immersive-list-anime-page-episodes-episode').length > 0",
    );
    await host.waitFor(picturesSettled);
    await pause(500);
    shoot(display.display, '12-wide-anime');

    await socialShots(host, display.display, '13-wide-friends', '14-wide-profile');
    await settingsShot(host, display.display, '15-wide-settings');
  } finally {
    await host?.close();
    await display.stop();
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
