// The player keeps the user's place: a switch to an episode without sources
// stops the old video and saves nothing under the new episode, and a film
// saved past the first hour reopens where it was left.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  KEYS,
  clickButton,
  goHome,
  offerSources,
  openAnime,
  playsPast,
  pressKey,
  requestMark,
  startWatching,
  translationTitles,
  videoState,
} from '../lib/player.mjs';
import { openSignedInStage } from '../lib/stage.mjs';
import { pause } from '../lib/settle.mjs';
import { ANIME, FILM } from '../lib/seed.mjs';

const SAVE_PATH = '/api/episodes/saves/save';
const SAVE_PERIOD_MS = 14100;

describe('the player keeps the user’s place', () => {
  let stage, service, host;

  before(async () => {
    ({ stage, service, host } = await openSignedInStage());
  });
  after(() => stage?.close());

  const savesSince = async (mark) =>
    (await service.control(`requests?method=POST&path=${encodeURIComponent(SAVE_PATH)}&since=${mark}`)).map(
      (r) => JSON.parse(r.body),
    );
  const reportsSince = async (mark) =>
    (await service.control(`ws/messages?since=${mark}`))
      .filter((m) => m.json?.key === 'send_watch_data')
      .map((m) => m.json.value);
  const wsMark = async () => (await service.control('ws/messages')).reduce((m, r) => Math.max(m, r.seq), 0);

  test('choosing an episode without sources stops the old video; nothing is saved or reported under the new number', async () => {
    await goHome(host);
    // Episode 1 plays the 12-minute stream; episode 2 has nothing anywhere.
    await offerSources(service, ANIME.id, [{ quality: 720, kind: 'hls-long' }]);
    for (const translation of await translationTitles(service, ANIME.id)) {
      for (const origin of ['own', 'anilibria', 'kodik']) {
        await service.control('sources', {
          origin,
          translation,
          anime_id: ANIME.id,
          episode: 2,
          entries: [],
        });
      }
    }
    await openAnime(host, ANIME.title);
    await startWatching(host);
    await playsPast(host, 2);

    const mark = await requestMark(service);
    const ws = await wsMark();
    await clickButton(host, { text: '2 серия' });
    await host.waitFor(
      `return document.querySelector('.player_alert')?.textContent ===
         'Видеоматериал не найден. Попробуйте сменить серию или озвучку.'`,
      { timeout: 20000 },
    );
    // Read at once, checked after the saves: the saves are what the user loses.
    const stopped = await videoState(host);
    const element = await host.execute(`const v = document.querySelector('.video_container_video');
      return { src: v.getAttribute('src'), network: v.networkState }`);
    await pause(1500);
    const later = await videoState(host);

    // Two full save periods after the switch: every tick finds nothing to save.
    await pause(2 * SAVE_PERIOD_MS + 3000);
    const saves = await savesSince(mark);
    assert.deepEqual(saves, [], `saves after the switch: ${JSON.stringify(saves)}`);
    const reports = await reportsSince(ws);
    assert.deepEqual(reports, [], `watch reports after the switch: ${JSON.stringify(reports)}`);

    // The old video was let go at once: nothing loaded, nothing running.
    assert.equal(stopped.paused, true, JSON.stringify(stopped));
    assert.equal(stopped.readyState, 0, `no media left in the element: ${JSON.stringify(stopped)}`);
    assert.equal(element.src, null, JSON.stringify(element));
    assert.equal(later.time, stopped.time, 'the position does not move on');

    // Episode 1 again: it plays and is saved under its own number.
    const back = await requestMark(service);
    // The "no sources" panel is open; its backdrop closes it.
    await host.click('.video_obj_close');
    await clickButton(host, { text: 'Сезоны и серии' });
    await host.waitFor(
      `document.querySelectorAll('[data-e2e-target]').forEach((e) => e.removeAttribute('data-e2e-target'));
       const rows = [...document.querySelectorAll('.settings .episode_button')];
       if (!rows.length) return false;
       rows[0].setAttribute('data-e2e-target', '');
       return true;`,
    );
    await host.click('[data-e2e-target]');
    await playsPast(host, 1);
    let again = [];
    for (let i = 0; i < 50 && again.length === 0; i++) {
      await pause(500);
      again = await savesSince(back);
    }
    assert.ok(again.length > 0, 'episode 1 is saved again once it plays');
    assert.ok(
      again.every((s) => s.number === 1 && s.time > 0),
      JSON.stringify(again),
    );
  });

  test('a film saved at 1:30:00 reopens at 1:30:00, and the next save keeps that place', async () => {
    await goHome(host);
    // The seed's two-hour film; the saved position is made the way the client makes one.
    const { accessToken } = await service.control('tokens/issue', {});
    const res = await fetch(`${service.info.KINORA_API_URL}episodes/saves/save`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${accessToken}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ anime_id: FILM.id, number: 1, time: 5400, duration: FILM.seconds }),
    });
    assert.equal(res.status, 200);

    await openAnime(host, FILM.title);
    await host.waitFor("return document.querySelector('.watch_button').textContent === '1 эп. (01:30:00)'");
    const mark = await requestMark(service);
    await startWatching(host);
    const started = await playsPast(host, 5390, 60000);
    assert.ok(Math.abs(started - 5400) <= 15, `playback runs at ${started} s`);
    const shown = await host.waitFor(`const c = document.querySelector('.time_time_current');
      return !!c && c.textContent.startsWith('01:30') && c.textContent`);
    assert.match(shown, /^01:30:\d\d$/);
    const total = await host.waitFor(
      "const d = document.querySelector('.time_time_duration'); return !!d && d.textContent",
    );
    assert.equal(total, '02:00:00');

    // Arrow right goes on from there, not back to the end of some first hour.
    await pressKey(host, KEYS.arrowRight);
    const ahead = await host.waitFor(
      "const v = document.querySelector('.video_container_video'); return v.currentTime >= 5405 && v.currentTime",
      { timeout: 20000 },
    );
    assert.ok(ahead < 5440, `after arrow right at ${ahead} s`);

    let saves = [];
    for (let i = 0; i < 60 && saves.length === 0; i++) {
      await pause(500);
      saves = await savesSince(mark);
    }
    assert.ok(saves.length > 0, 'a save within a period and a half');
    for (const save of saves) {
      assert.deepEqual([save.anime_id, save.number], [FILM.id, 1]);
      assert.ok(save.time >= 5400 && save.time < 5500, `saved ${save.time}`);
      assert.ok(Math.abs(save.duration - FILM.seconds) <= 1, `duration ${save.duration}`);
    }
  });
});
