import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { join } from 'node:path';
import { once } from 'node:events';
import { hostBinary, repoRoot } from '../lib/paths.mjs';
import { recordEvent, recorded } from '../lib/page.mjs';
import { openStage } from '../lib/stage.mjs';
import { pause } from '../lib/settle.mjs';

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
    return x.xdotool('search', '--onlyvisible', '--name', '^kinora$').trim().split('\n').filter(Boolean)
      .length;
  } catch {
    return 0; // xdotool exits 1 when nothing matches
  }
}

describe('a second launch while the client runs', () => {
  let stage, display, home, host, x;
  before(async () => {
    stage = await openStage();
    ({ display, home, x } = stage);
    host = await stage.startHost();
    await recordEvent(host, EVENT);
  });
  after(() => stage?.close());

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
    assert.deepEqual(await host.invoke('plugin:deep-link|get_current'), {
      ok: true,
      value: ['knra://anime?id=5'],
    });
    // A good link after them takes the same way in: once it has arrived,
    // anything the launches before it delivered would have too.
    const { code } = await launch(home.env, display.display, ['knra://anime?id=8']).exited;
    assert.equal(code, 0);
    await host.waitFor('return (window.__events[arguments[0]] || []).length > 0', { args: [EVENT] });
    assert.deepEqual(await recorded(host, EVENT), [{ event: EVENT, payload: ['knra://anime?id=8'] }]);
  });
});

describe('the first launch with a deep link', () => {
  test('is answered by get_current, with no notification', async () => {
    const stage = await openStage();
    try {
      const host = await stage.startHost({ args: ['knra://anime?id=9'] });
      assert.deepEqual(await host.invoke('plugin:deep-link|get_current'), {
        ok: true,
        value: ['knra://anime?id=9'],
      });
    } finally {
      await stage.close();
    }
  });
});

describe('ten launches at the same moment', () => {
  test('leave exactly one running; the other nine exit 0', async () => {
    const stage = await openStage();
    const { display, home, x } = stage;
    const runs = Array.from({ length: 10 }, () => launch(home.env, display.display));
    try {
      const exited = [];
      runs.forEach((r) => r.exited.then((e) => exited.push(e)));
      const deadline = Date.now() + 30000;
      while (exited.length < 9 && Date.now() < deadline) await pause(100);
      // The one left shows its window once it has started: a second window
      // or a late tenth exit would show within the second after that.
      while (kinoraWindows(x) === 0 && Date.now() < deadline) await pause(100);
      await pause(1000);
      assert.equal(exited.length, 9);
      assert.deepEqual(
        exited.map((e) => e.code),
        Array(9).fill(0),
      );
      assert.equal(kinoraWindows(x), 1);
    } finally {
      for (const r of runs) r.child.kill('SIGTERM');
      await stage.close();
    }
  });
});

describe('the knra scheme registered with the desktop', () => {
  test('opening a knra link reaches the running client', async () => {
    const stage = await openStage();
    try {
      const host = await stage.startHost();
      await recordEvent(host, EVENT);
      const env = {
        ...process.env,
        ...stage.env,
        DISPLAY: stage.display.display,
        WEBKIT_DISABLE_DMABUF_RENDERER: '1',
      };
      execFileSync(join(repoRoot, 'scripts', 'install-desktop-entry.sh'), [hostBinary], { env });
      execFileSync('gio', ['open', 'knra://profile?username=mika'], { env });
      await host.waitFor('return (window.__events[arguments[0]] || []).length > 0', { args: [EVENT] });
      assert.deepEqual(await recorded(host, EVENT), [
        { event: EVENT, payload: ['knra://profile?username=mika'] },
      ]);
    } finally {
      await stage.close();
    }
  });
});
