// Signing out and signing in as somebody else in the real host: the shell
// never names the previous user (whose record is still in the cache file), and
// the events channel opens once, with the new user's token only.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { requestMark } from '../lib/player.mjs';
import { pause, until } from '../lib/settle.mjs';
import { fillAndSubmit, signOut, waitForShell } from '../lib/signin.mjs';
import { openStage } from '../lib/stage.mjs';
import { DEMO, FRIEND } from '../lib/seed.mjs';

const WS_PATH = '/events/ws/connect';

describe('a sign-in of another account after a sign-out', () => {
  let stage, service, host;

  const upgradesSince = (mark) =>
    service.control(`requests?pathPrefix=${encodeURIComponent(WS_PATH)}&since=${mark}`);
  const connections = () => service.control('ws/connections');

  before(async () => {
    stage = await openStage({ service: true });
    service = stage.service;
    host = await stage.startHost();
  });
  after(() => stage?.close());

  test('shows only the new user and opens one channel with the new token', async () => {
    const demo = DEMO.username;
    await fillAndSubmit(host, demo, DEMO.password);
    await waitForShell(host);
    const opened = await until(connections, (all) => all.length === 1 && all[0].username === demo);
    assert.equal(opened.map((c) => c.username).join(), demo, 'the first user’s connection');
    const [first] = (await upgradesSince(0)).filter((u) => u.status === 101);
    const oldBearer = first.headers.authorization;

    await signOut(host);
    assert.deepEqual(await until(connections, (all) => all.length === 0), [], 'the old connection closes');

    // Every name the sidebar shows from here on, caught at each change of the
    // page rather than by polling from outside, which could miss a short one.
    await host.execute(`
      window.__namesShown = [];
      const note = () => {
        const name = document.querySelector('.nav-user-name')?.textContent;
        if (name && window.__namesShown.at(-1) !== name) window.__namesShown.push(name);
      };
      new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
      note();`);
    // A slow users/me leaves time for anything shown before it answers.
    await service.control('faults', { path: '/api/users/me', delayMs: 1500, times: 1 });
    const submitted = await requestMark(service);
    await fillAndSubmit(host, FRIEND.username, FRIEND.password);
    await host.waitFor("return document.querySelector('.nav-user-name')?.textContent === arguments[0]", {
      args: [FRIEND.username],
    });
    // Longer than a reconnect delay: a second opening would have come by now.
    await pause(4000);

    const upgrades = await upgradesSince(submitted);
    // Both at once, so a failure tells the whole story.
    assert.deepEqual(
      { names: await host.execute('return window.__namesShown'), handshakes: upgrades.map((u) => u.status) },
      { names: [FRIEND.username], handshakes: [101] },
    );
    const newBearer = upgrades[0].headers.authorization;
    assert.notEqual(newBearer, oldBearer);
    const me = await service.control(
      `requests?path=${encodeURIComponent('/api/users/me')}&since=${submitted}`,
    );
    assert.ok(me.length >= 1);
    for (const call of me)
      assert.equal(call.headers.authorization, newBearer, 'the token users/me named tanuki with');
    assert.deepEqual(
      (await connections()).map((c) => c.username),
      [FRIEND.username],
    );
    const all = await service.control(`requests?since=${submitted}`);
    assert.deepEqual(
      all.filter((r) => r.headers.authorization === oldBearer).map((r) => r.path),
      [],
      'the old token is sent nowhere',
    );
  });
});
