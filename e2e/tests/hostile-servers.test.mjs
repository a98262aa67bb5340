// The real host against servers that misbehave on purpose: an events server
// that accepts every connection and drops it right after the handshake, and
// an update server whose answers point away from https.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, copyFileSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { hostBinary } from '../lib/paths.mjs';
import { requestMark } from '../lib/player.mjs';
import { openSignedInStage, openStage } from '../lib/stage.mjs';
import { pause } from '../lib/settle.mjs';
import { DEMO } from '../lib/seed.mjs';

const WS_PATH = '/events/ws/connect';

async function until(what, check, timeout = 20000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await pause(200);
  }
}

describe('an events server that drops every connection right after its handshake', () => {
  let stage, service;
  const upgradesSince = async (mark) =>
    (await service.control(`requests?pathPrefix=${encodeURIComponent(WS_PATH)}&since=${mark}`)).filter(
      (u) => u.status === 101,
    );

  before(async () => {
    ({ stage, service } = await openSignedInStage());
    await until('the first connection', async () => (await service.control('ws/connections')).length > 0);
  });
  after(() => stage?.close());

  for (const mode of ['terminate', 'close']) {
    test(`gets a reconnect about every 3 s, for as long as it goes on (${mode})`, async () => {
      const mark = await requestMark(service);
      await service.control('ws/drop', { mode, afterHandshake: true });
      // Six reconnects in a row: each one was dropped right after its handshake.
      const opened = await until(
        'six reconnects',
        async () => {
          const all = await upgradesSince(mark);
          return all.length >= 6 && all;
        },
        40000,
      );
      // A functional window around the 3 s delay, not a measurement.
      const gaps = opened.slice(1, 6).map((u, i) => u.time - opened[i].time);
      for (const gap of gaps) assert.ok(gap >= 2500 && gap <= 7000, `gaps between reconnects: ${gaps}`);

      await service.control('ws/drop', { afterHandshake: false });
      const kept = await until('a connection that stays', async () => {
        const all = await service.control('ws/connections');
        return all.length === 1 && all;
      });
      assert.equal(kept[0].username, DEMO.username);
    });
  }
});

describe('an update server that points elsewhere than https', () => {
  let stage, service, host, installDir;
  const plainUpdateRequests = async (mark) =>
    (await service.control(`requests?pathPrefix=${encodeURIComponent('/pcapp/')}&since=${mark}`)).filter(
      (r) => r.server !== 'https',
    );

  before(async () => {
    stage = await openStage({ service: true });
    service = stage.service;
    // The download goes beside the executable: a copy in a folder of its own.
    installDir = mkdtempSync(join(tmpdir(), 'kinora-hostile-'));
    const exe = join(installDir, 'kinora');
    copyFileSync(hostBinary, exe);
    chmodSync(exe, 0o755);
    // The page checks once at start and installs what it finds: that check
    // must find nothing it could use, and be over before the tests begin.
    await service.control('update/publish', { version: 'v0.9.0', path: hostBinary });
    await service.control('update', { mode: 'manifest-to-http' });
    const mark = await requestMark(service);
    host = await stage.startHost({ binary: exe });
    await until(
      'the page’s own update check',
      async () =>
        (await service.control(`requests?pathPrefix=${encodeURIComponent('/pcapp/')}&since=${mark}`)).length >
        0,
    );
  });
  after(async () => {
    await stage?.close();
    rmSync(installDir, { recursive: true, force: true });
  });

  test('a manifest redirected to plain HTTP is not fetched from there', async () => {
    const mark = await requestMark(service);
    const check = await host.invoke('plugin:updater|check');
    assert.equal(check.ok, false, JSON.stringify(check.value));
    assert.match(check.error, /refused a redirect to a non-https address: http:\/\//);
    assert.deepEqual(await plainUpdateRequests(mark), []);
  });

  test('a download redirected to plain HTTP stops there and leaves nothing beside the program', async () => {
    await service.control('update', { mode: 'normal' });
    const check = await host.invoke('plugin:updater|check');
    assert.equal(check.ok, true, check.error);
    const mark = await requestMark(service);
    await service.control('update', { mode: 'artifact-to-http' });
    const r = await host.invoke('plugin:updater|download', {
      rid: check.value.rid,
      onEvent: { __channel: 91 },
    });
    assert.equal(r.ok, false);
    assert.match(r.error, /refused a redirect to a non-https address: http:\/\//);
    assert.deepEqual(await plainUpdateRequests(mark), []);
    assert.deepEqual(readdirSync(installDir), ['kinora']);
  });

  test('a manifest naming a file: address is refused before any download', async () => {
    await service.control('update', { mode: 'file-url' });
    const check = await host.invoke('plugin:updater|check');
    assert.equal(check.ok, false);
    assert.match(check.error, /^the update's download address is not an https address: "file:\/\/\//);
    assert.deepEqual(readdirSync(installDir), ['kinora']);
  });
});
