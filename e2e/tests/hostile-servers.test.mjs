// The real host against servers that misbehave on purpose: an events server
// that accepts every connection and drops it right after the handshake.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { requestMark } from '../lib/player.mjs';
import { fillAndSubmit, waitForShell } from '../lib/signin.mjs';
import { openStage } from '../lib/stage.mjs';

const pause = (ms) => new Promise((r) => setTimeout(r, ms));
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
  let stage, service, host;
  const upgradesSince = async (mark) =>
    (await service.control(`requests?pathPrefix=${encodeURIComponent(WS_PATH)}&since=${mark}`)).filter(
      (u) => u.status === 101,
    );

  before(async () => {
    stage = await openStage({ service: true });
    service = stage.service;
    host = await stage.startHost();
    await fillAndSubmit(host, service.info.demo.username, service.info.demo.password);
    await waitForShell(host);
    await until('the first connection', async () => (await service.control('ws/connections')).length > 0);
  });
  after(() => stage?.close());

  for (const mode of ['terminate', 'close']) {
    test(`gets a reconnect about every 3 s, for as long as it goes on (${mode})`, async () => {
      const mark = await requestMark(service);
      await service.control('ws/drop', { mode, afterHandshake: true });
      // Six reconnects in a row: each one was dropped right after its handshake.
      const opened = await until('six reconnects', async () => {
        const all = await upgradesSince(mark);
        return all.length >= 6 && all;
      }, 40000);
      // A functional window around the 3 s delay, not a measurement.
      const gaps = opened.slice(1, 6).map((u, i) => u.time - opened[i].time);
      for (const gap of gaps) assert.ok(gap >= 2500 && gap <= 7000, `gaps between reconnects: ${gaps}`);

      await service.control('ws/drop', { afterHandshake: false });
      const kept = await until('a connection that stays', async () => {
        const all = await service.control('ws/connections');
        return all.length === 1 && all;
      });
      assert.equal(kept[0].username, service.info.demo.username);
    });
  }
});
