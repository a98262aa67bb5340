import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { join } from 'node:path';
import { once } from 'node:events';
import { startDisplay } from '../lib/display.mjs';
import { makeHome } from '../lib/home.mjs';
import { startHost } from '../lib/driver.mjs';
import { hostBinary, repoRoot } from '../lib/paths.mjs';
import { recordEvent, recorded } from '../lib/page.mjs';
import { x11 } from '../lib/x11.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const EVENT = 'deep-link://new-url';

function launch(env, display, args = []) {
  const child = spawn(hostBinary, args, {
    env: { ...process.env, ...env, DISPLAY: display, WEBKIT_DISABLE_DMABUF_RENDERER: '1' },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  let out = '';
  child.stdout.on('data', (c) => (out += c));
  const exited = once(child, 'exit').then(([code]) => ({ code, out }));
  return { child, exited };
}

function kinoraWindows(x) {
  try {
    return x.xdotool('search', '--onlyvisible', '--name', '^kinora$').trim().split('\n').filter(Boolean).length;
  } catch {
    return 0; // xdotool exits 1 when nothing matches
  }
}

describe('a second launch while the client runs', () => {
  let display, home, host, x;
  before(async () => {
    display = await startDisplay();
    x = x11(display.display);
    home = makeHome();
    host = await startHost({ env: home.env, display: display.display });
    await recordEvent(host, EVENT);
  });
  after(async () => {
    await host?.close();
    await display?.stop();
    home?.remove();
  });

  test('exits 0 without a window and forwards a single deep link', async () => {
    const before = kinoraWindows(x);
    const second = launch(home.env, display.display, ['knra://anime?id=5']);
    const { code, out } = await second.exited;
    assert.equal(code, 0);
    assert.equal(out, '');
    assert.equal(kinoraWindows(x), before);
    await host.waitFor('return (window.__events[arguments[0]] || []).length > 0', { args: [EVENT] });
    assert.deepEqual(await recorded(host, EVENT), [{ event: EVENT, payload: ['knra://anime?id=5'] }]);
    const current = await host.invoke('plugin:deep-link|get_current');
    assert.deepEqual(current, { ok: true, value: ['knra://anime?id=5'] });
  });

  test('two arguments, another scheme or no argument deliver nothing', async () => {
    await host.execute('window.__events[arguments[0]] = []', EVENT);
    for (const args of [['knra://anime?id=6', 'knra://anime?id=7'], ['https://kinora.example/anime/6'], []]) {
      const { code } = await launch(home.env, display.display, args).exited;
      assert.equal(code, 0, `launch with ${JSON.stringify(args)}`);
    }
    await sleep(1000);
    assert.deepEqual(await recorded(host, EVENT), []);
    assert.deepEqual(await host.invoke('plugin:deep-link|get_current'), { ok: true, value: ['knra://anime?id=5'] });
  });
});

describe('the first launch with a deep link', () => {
  test('is answered by get_current, with no notification', async () => {
    const display = await startDisplay();
    const home = makeHome();
    const host = await startHost({ env: home.env, display: display.display, args: ['knra://anime?id=9'] });
    try {
      assert.deepEqual(await host.invoke('plugin:deep-link|get_current'), { ok: true, value: ['knra://anime?id=9'] });
    } finally {
      await host.close();
      await display.stop();
      home.remove();
    }
  });
});

describe('ten launches at the same moment', () => {
  test('leave exactly one running; the other nine exit 0', async () => {
    const display = await startDisplay();
    const home = makeHome();
    const x = x11(display.display);
    const runs = Array.from({ length: 10 }, () => launch(home.env, display.display));
    try {
      const exited = [];
      runs.forEach((r) => r.exited.then((e) => exited.push(e)));
      const deadline = Date.now() + 30000;
      while (exited.length < 9 && Date.now() < deadline) await sleep(100);
      await sleep(1000); // a late tenth exit would show here
      assert.equal(exited.length, 9);
      assert.deepEqual(exited.map((e) => e.code), Array(9).fill(0));
      assert.equal(kinoraWindows(x), 1);
    } finally {
      for (const r of runs) r.child.kill('SIGTERM');
      await display.stop();
      home.remove();
    }
  });
});

describe('the knra scheme registered with the desktop', () => {
  test('opening a knra link reaches the running client', async () => {
    const display = await startDisplay();
    const home = makeHome();
    const host = await startHost({ env: home.env, display: display.display });
    try {
      await recordEvent(host, EVENT);
      const env = { ...process.env, ...home.env, DISPLAY: display.display, WEBKIT_DISABLE_DMABUF_RENDERER: '1' };
      execFileSync(join(repoRoot, 'scripts', 'install-desktop-entry.sh'), [hostBinary], { env });
      execFileSync('gio', ['open', 'knra://profile?username=mika'], { env });
      await host.waitFor('return (window.__events[arguments[0]] || []).length > 0', { args: [EVENT] });
      assert.deepEqual(await recorded(host, EVENT), [{ event: EVENT, payload: ['knra://profile?username=mika'] }]);
    } finally {
      await host.close();
      await display.stop();
      home.remove();
    }
  });
});
