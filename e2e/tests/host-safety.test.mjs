// The host facing hostile or broken surroundings: tokens kept out of its log,
// a Discord socket that never answers, a cache folder left in a mess, an
// update manifest built to exhaust the stack.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createServer } from 'node:net';
import { mkdirSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { hostBinary } from '../lib/paths.mjs';
import { openStage } from '../lib/stage.mjs';
import { pause } from '../lib/settle.mjs';

// Starts the host directly (no driver), keeping its standard output.
function launch(stage, args = []) {
  const child = spawn(hostBinary, args, {
    env: {
      ...process.env,
      ...stage.env,
      DISPLAY: stage.display.display,
      WEBKIT_DISABLE_DMABUF_RENDERER: '1',
    },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const run = { child, out: '' };
  child.stdout.on('data', (c) => (run.out += c));
  run.exited = once(child, 'exit').then(([code]) => code);
  return run;
}

function windowShown(x) {
  try {
    return x.xdotool('search', '--onlyvisible', '--name', '^kinora$').trim() !== '';
  } catch {
    return false; // xdotool exits 1 when nothing matches
  }
}

async function until(check, deadline) {
  while (Date.now() < deadline) {
    if (await check()) return true;
    await pause(50);
  }
  return check();
}

function within(promise, ms) {
  return Promise.race([promise, pause(ms).then(() => 'timed out')]);
}

// A socket named like Discord's that takes connections and never says a word.
async function silentDiscord(dir) {
  const sockets = [];
  const server = createServer((s) => sockets.push(s));
  server.listen(join(dir, 'discord-ipc-0'));
  await once(server, 'listening');
  return {
    accepted: () => sockets.length,
    close() {
      for (const s of sockets) s.destroy();
      server.close();
    },
  };
}

describe('a sign-in link forwarded by a second launch', () => {
  let stage, first;
  before(async () => {
    stage = await openStage();
    first = launch(stage);
    assert.ok(await until(() => windowShown(stage.x), Date.now() + 20000), 'the first window opened');
  });
  after(async () => {
    first?.child.kill('SIGTERM');
    await stage?.close();
  });

  test('is logged without its tokens', async () => {
    const link = 'knra://auth?access=eyJhY2Nlc3M.SECRET-ACCESS&refresh=eyJyZWZyZXNo.SECRET-REFRESH';
    const second = launch(stage, [link]);
    assert.equal(await within(second.exited, 10000), 0);
    assert.ok(
      await until(() => first.out.includes('A new app instance was opened with'), Date.now() + 10000),
      'the running copy logged the launch',
    );
    assert.match(
      first.out,
      /A new app instance was opened with \[".*", "knra:\/\/auth\?…"\] and the deep link event was already triggered\n/,
    );
    for (const out of [first.out, second.out]) assert.doesNotMatch(out, /SECRET|eyJ/);
  });
});

describe('a Discord socket that accepts and never answers', () => {
  test('delays neither the window nor a second launch for long', async () => {
    const stage = await openStage();
    const discord = await silentDiscord(stage.home.env.XDG_RUNTIME_DIR);
    let first;
    try {
      const started = Date.now();
      first = launch(stage);
      assert.ok(await until(() => windowShown(stage.x), started + 2000), 'the window opened within 2 s');
      assert.ok(discord.accepted() >= 1, 'the host did try the socket');
      const second = launch(stage, ['knra://anime?id=1']);
      assert.equal(await within(second.exited, 5000), 0, 'the second launch ended');
    } finally {
      first?.child.kill('SIGTERM');
      discord.close();
      await stage.close();
    }
  });

  test('leaves presence calls answering that there is no client', async () => {
    const stage = await openStage();
    const discord = await silentDiscord(stage.home.env.XDG_RUNTIME_DIR);
    try {
      const host = await stage.startHost();
      assert.ok(discord.accepted() >= 1);
      const started = Date.now();
      assert.deepEqual(
        await host.invoke('update_rich_presence', { details: 'a', stateText: 'b', largeImage: 'c' }),
        {
          ok: false,
          error: 'Discord RPC client is not initialized',
        },
      );
      assert.ok(Date.now() - started < 2000);
    } finally {
      discord.close();
      await stage.close();
    }
  });
});

describe('the cache folder at start', () => {
  test('loses the leftovers of interrupted writes and becomes private', async () => {
    const stage = await openStage();
    const cache = stage.home.cacheDir;
    try {
      mkdirSync(cache, { recursive: true, mode: 0o755 });
      writeFileSync(join(cache, '.x.json.tmp-abc123'), '{"half": ');
      writeFileSync(join(cache, '.local-storage.json.tmp-Q1w2E3'), '');
      writeFileSync(join(cache, 'x.json'), '{"whole": true}', { mode: 0o644 });
      const host = await stage.startHost();
      // The first read is served after the clean-up, on the same worker.
      assert.deepEqual(await host.invoke('read_json', { filename: 'x.json' }), {
        ok: true,
        value: '{"whole": true}',
      });
      assert.deepEqual(readdirSync(cache).sort(), ['x.json']);

      assert.deepEqual(await host.invoke('write_json', { filename: 'local-storage.json', data: '{}' }), {
        ok: true,
        value: null,
      });
      assert.equal(statSync(cache).mode & 0o777, 0o700);
      assert.equal(statSync(join(cache, 'local-storage.json')).mode & 0o777, 0o600);
    } finally {
      await stage.close();
    }
  });
});

describe('an update manifest nested 200,000 deep', () => {
  let stage, host;
  before(async () => {
    stage = await openStage({ service: true });
    host = await stage.startHost();
  });
  after(() => stage?.close());

  test('is answered with an error and the client lives on', async () => {
    const deep =
      '{"version":"9.9.9","platforms":{"linux-x86_64":' + '['.repeat(200000) + ']'.repeat(200000) + '}}';
    await stage.service.control('faults', { pathRegex: 'manifest\\.json$', status: 200, body: deep });
    const check = await host.invoke('plugin:updater|check');
    assert.deepEqual(check, { ok: false, error: 'invalid release JSON: nesting deeper than 512 levels' });
    assert.deepEqual(await host.invoke('plugin:deep-link|get_current'), { ok: true, value: null });
  });
});
