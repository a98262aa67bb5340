// The live events channel in the real host against the local service: it
// connects with the signed-in user's token, comes back about 3 s after the
// service drops it (either way), carries the player's watch reports, and
// follows a sign-out and a sign-in of another user.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { channelMessages, recordChannel } from '../lib/page.mjs';
import {
  clickButton,
  goHome,
  offerSources,
  openAnime,
  playsPast,
  requestMark,
  startWatching,
} from '../lib/player.mjs';
import { fillAndSubmit, waitForShell } from '../lib/signin.mjs';
import { openStage } from '../lib/stage.mjs';
import { pause } from '../lib/settle.mjs';
import { ANIME, DEMO, FRIEND } from '../lib/seed.mjs';

const WS_PATH = '/events/ws/connect';
const LONG = [{ quality: 720, kind: 'hls-long' }];

async function until(what, check, timeout = 20000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await pause(200);
  }
}

describe('the live events channel', () => {
  let stage, service, host;

  const upgradesSince = (mark) =>
    service.control(`requests?pathPrefix=${encodeURIComponent(WS_PATH)}&since=${mark}`);
  const connections = () => service.control('ws/connections');
  const serviceNow = async () => (await service.control('clock')).now;
  // The bearer header of the client's own API calls since `mark`: the token it holds.
  const apiBearers = async (mark) =>
    new Set(
      (await service.control(`requests?pathPrefix=${encodeURIComponent('/api/')}&since=${mark}`))
        .map((r) => r.headers.authorization)
        .filter(Boolean),
    );

  before(async () => {
    stage = await openStage({ service: true });
    service = stage.service;
    host = await stage.startHost();
  });
  after(() => stage?.close());

  test('connects once a user signs in, with that user’s bearer token', async () => {
    assert.deepEqual(await connections(), [], 'nobody signed in, no connection');
    const mark = await requestMark(service);
    await fillAndSubmit(host, DEMO.username, DEMO.password);
    await waitForShell(host);
    const [conn] = await until('the connection', async () => {
      const all = await connections();
      return all.length > 0 && all;
    });
    assert.equal(conn.username, DEMO.username);

    const upgrades = await upgradesSince(mark);
    assert.equal(upgrades.length, 1, JSON.stringify(upgrades.map((u) => u.status)));
    assert.equal(upgrades[0].status, 101);
    const bearer = upgrades[0].headers.authorization;
    assert.match(bearer, /^Bearer \S+$/);
    const bearers = await until('a users/me call', () => apiBearers(mark).then((s) => s.size && s));
    assert.deepEqual([...bearers], [bearer], 'the same token as the API calls');
  });

  test('a connection the server closes ends with a plain text that holds no "error"', async () => {
    // What the channel sees when the server ends it cleanly: a reconnect
    // that waited for "error" would never come.
    const CHANNEL = 7301;
    await recordChannel(host, CHANNEL);
    const { accessToken } = await service.control('tokens/issue', { username: 'night_owl' });
    const url = service.info.KINORA_EVENTS_URL.replace(/^http/, 'ws').replace(/\/$/, '') + WS_PATH;
    const r = await host.invoke('plugin:websocket|connect', {
      url,
      onMessage: { __channel: CHANNEL },
      config: { headers: [['authorization', `Bearer ${accessToken}`]] },
    });
    assert.equal(r.ok, true, r.error);
    await service.control('ws/drop', { mode: 'close', code: 1001, reason: 'bye', username: 'night_owl' });
    await host.waitFor('return (window.__channels[arguments[0]] || []).length >= 2', { args: [CHANNEL] });
    assert.deepEqual(await channelMessages(host, CHANNEL), [
      { type: 'Close', data: { code: 1001, reason: 'bye' } },
      'Connection closed normally',
    ]);
  });

  for (const mode of ['terminate', 'close']) {
    test(`comes back about 3 s after the service drops it (${mode})`, async () => {
      const [before] = await connections().then((all) => all.filter((c) => c.username === DEMO.username));
      assert.ok(before, 'connected before the drop');
      const mark = await requestMark(service);
      const dropped = await serviceNow();
      assert.equal((await service.control('ws/drop', { mode, username: DEMO.username })).dropped, 1);
      const [again] = await until(
        'the new connection',
        async () => {
          const opened = (await upgradesSince(mark)).filter((u) => u.status === 101);
          return opened.length > 0 && opened;
        },
        15000,
      );
      // A functional window around the 3 s delay, not a measurement.
      const waited = again.time - dropped;
      assert.ok(waited >= 2500 && waited <= 7000, `reconnected ${waited} ms after the drop`);
      const now = (await connections()).filter((c) => c.username === DEMO.username);
      assert.equal(now.length, 1);
      assert.notEqual(now[0].id, before.id);
    });
  }

  test('carries the watch reports while an episode plays', async () => {
    await goHome(host);
    await offerSources(service, ANIME.id, LONG);
    await openAnime(host, ANIME.title);
    const mark = (await service.control('ws/messages')).reduce((m, r) => Math.max(m, r.seq), 0);
    const requests = await requestMark(service);
    await startWatching(host);
    await playsPast(host, 1);
    await clickButton(host, { text: 'Озвучки' });
    const translation =
      await host.waitFor(`const a = document.querySelector('.settings.translations .episode_button.active');
      return !!a && a.querySelector('.episode_button_info_title').textContent`);
    await host.click('.video_obj_close');

    const reports = await until(
      'two watch reports',
      async () => {
        const got = (await service.control(`ws/messages?since=${mark}`)).filter(
          (m) => m.json?.key === 'send_watch_data',
        );
        return got.length >= 2 && got;
      },
      40000,
    );
    const readSaves = async () =>
      (
        await service.control(
          `requests?method=POST&path=${encodeURIComponent('/api/episodes/saves/save')}&since=${requests}`,
        )
      ).map((r) => JSON.parse(r.body));
    // A tick sends its report and its save side by side: the save can land a moment after the report.
    const ticks = reports.slice(0, 2).map((r) => r.json.value.time);
    const savedAll = (list) => ticks.every((t) => list.some((s) => s.time === t && s.anime_id === ANIME.id));
    let saves = await readSaves();
    for (const end = Date.now() + 10000; !savedAll(saves) && Date.now() < end; saves = await readSaves())
      await pause(200);
    for (const report of reports.slice(0, 2)) {
      assert.equal(report.username, DEMO.username);
      assert.equal(report.binary, false);
      const time = report.json.value.time;
      assert.ok(Number.isInteger(time) && time > 0, `time ${time}`);
      // Exact text: compact, keys in this order.
      assert.equal(
        report.data,
        `{"key":"send_watch_data","value":{"anime_id":${ANIME.id},"episode":1,"translation":${JSON.stringify(translation)},"time":${time},"agent":"Desktop App","anime_title":${JSON.stringify(ANIME.title)}}}`,
      );
      assert.ok(
        saves.some((s) => s.time === time && s.anime_id === ANIME.id),
        `a save of the same tick at ${time} s: ${JSON.stringify(saves)}`,
      );
    }
    const spacing = reports[1].time - reports[0].time;
    assert.ok(spacing >= 12000 && spacing <= 17000, `reports ${spacing} ms apart`);
    await goHome(host);
  });

  test('a sign-out closes it; the next user’s sign-in opens one with only the new token', async () => {
    const [old] = await upgradesSince(0).then((all) => all.filter((u) => u.status === 101).slice(-1));
    const oldBearer = old.headers.authorization;

    await host.execute(`
      const nav = document.querySelector('.navigation');
      nav.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
      nav.dispatchEvent(new MouseEvent('mouseenter'));`);
    const signedOut = await requestMark(service);
    await host.execute(
      "document.querySelector('.nav-user-exit:not(.nav-user-settings)').dispatchEvent(new MouseEvent('click', { bubbles: true }))",
    );
    await host.waitFor("return !!document.querySelector('.auth_container')");
    // Calls the pages had on their way when the sign-out came may still land.
    await pause(1000);
    const settled = await requestMark(service);
    await until('the old connection to close', async () => (await connections()).length === 0, 10000);
    // Longer than a reconnect delay: nothing comes back for the signed-out user.
    await pause(4000);
    assert.deepEqual(await connections(), []);
    assert.deepEqual(await upgradesSince(signedOut), []);

    await fillAndSubmit(host, FRIEND.username, FRIEND.password);
    // The shell may show the previous user's cached record until users/me answers.
    await host.waitFor("return document.querySelector('.nav-user-name')?.textContent === arguments[0]", {
      args: [FRIEND.username],
    });
    const [conn] = await until('the new user’s connection', async () => {
      const all = await connections();
      return all.length > 0 && all;
    });
    assert.equal(conn.username, FRIEND.username);
    await pause(4000);
    // Every handshake since carries the token the client now calls the API with.
    const upgrades = await upgradesSince(signedOut);
    assert.ok(upgrades.length >= 1);
    const bearers = await apiBearers(settled);
    for (const upgrade of upgrades) {
      assert.equal(upgrade.status, 101);
      assert.ok(bearers.has(upgrade.headers.authorization), 'the new user’s token');
    }
    // The old token is sent nowhere after the sign-out.
    const all = await service.control(`requests?since=${settled}`);
    assert.deepEqual(
      all.filter((r) => r.headers.authorization === oldBearer).map((r) => r.path),
      [],
    );
    assert.deepEqual(
      (await connections()).map((c) => c.username),
      [FRIEND.username],
    );
  });
});
