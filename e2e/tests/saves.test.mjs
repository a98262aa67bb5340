// Watch saves and resume in the real host against the local service: the
// periodic save, leaving before the
// first tick, and opening an episode at its saved position (and back there
// after another translation). The 12-minute stream makes 10:10 reachable.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  KEYS,
  clickButton,
  goHome,
  mediaRequests,
  offerSources,
  openAnime,
  playsPast,
  pressKey,
  requestMark,
  startWatching,
} from '../lib/player.mjs';
import { openSignedInStage } from '../lib/stage.mjs';
import { pause } from '../lib/settle.mjs';
import { ANIME } from '../lib/seed.mjs';

const LONG = [{ quality: 720, kind: 'hls-long' }];
const LONG_SECONDS = 720;
const SAVE_PATH = '/api/episodes/saves/save';

describe('watch saves and resume', () => {
  let stage, service, host;

  // Save requests recorded after `mark`, with their bodies read.
  const savesSince = async (mark) =>
    (await service.control(`requests?method=POST&path=${encodeURIComponent(SAVE_PATH)}&since=${mark}`)).map(
      (r) => ({
        time: r.time,
        body: JSON.parse(r.body),
      }),
    );

  // The service clock, which stamps the recorded requests.
  const serviceNow = async () => (await service.control('clock')).now;

  // When the player first asked for sources: its episode and translation,
  // which start the save timer's phase, were current by then.
  const openedAt = async (mark) => {
    const [first] = await service.control(
      `requests?method=GET&pathPrefix=${encodeURIComponent(`/api/kodik/additional/${ANIME.id}/`)}&since=${mark}`,
    );
    assert.ok(first, 'the player asked for sources');
    return first.time;
  };

  // The translations list of the settings panel: every title, and the one marked current.
  const translationsPanel = async () => {
    await clickButton(host, { text: 'Озвучки' });
    return host.waitFor(`const rows = [...document.querySelectorAll('.settings.translations .episode_button')];
      if (!rows.length) return false;
      const title = (r) => r.querySelector('.episode_button_info_title').textContent;
      const active = rows.find((r) => r.classList.contains('active'));
      return { titles: rows.map(title), active: active ? title(active) : null };`);
  };

  // Records each start of playback of an address other than `skipSrc`, and
  // pauses the first one, so the position and the time display can be read
  // where playback began.
  const recordStarts = (skipSrc = null) =>
    host.execute(
      `const [skipSrc] = arguments;
       if (window.__e2eStopStarts) window.__e2eStopStarts();
       window.__e2eStarts = [];
       const onPlaying = (e) => {
         const v = e.target;
         if (!(v instanceof HTMLVideoElement) || v.currentSrc === skipSrc) return;
         window.__e2eStarts.push({ time: v.currentTime, readyState: v.readyState, src: v.currentSrc });
         if (window.__e2eStarts.length === 1) v.pause();
       };
       document.addEventListener('playing', onPlaying, true);
       window.__e2eStopStarts = () => document.removeEventListener('playing', onPlaying, true);`,
      skipSrc,
    );
  // The first recorded start and what the time display shows once it has paused there.
  const firstStart = async () => {
    const start = await host.waitFor('return window.__e2eStarts.length > 0 && window.__e2eStarts[0]', {
      timeout: 30000,
    });
    const shown = await host.waitFor(`const v = document.querySelector('.video_container_video');
      const c = document.querySelector('.time_time_current');
      return v.paused && !!c && c.textContent`);
    return { ...start, shown };
  };

  before(async () => {
    ({ stage, service, host } = await openSignedInStage());
  });
  after(() => stage?.close());

  test('every 14.1 s the position is saved with the current episode and translation', async () => {
    await goHome(host);
    await offerSources(service, ANIME.id, LONG);
    await openAnime(host, ANIME.title);
    const mark = await requestMark(service);
    await startWatching(host);
    await playsPast(host, 1);
    const playing = await serviceNow();
    const { active: translation } = await translationsPanel();
    assert.ok(translation, 'the panel marks the current translation');
    // The panel's backdrop closes it.
    await host.click('.video_obj_close');

    const opened = await openedAt(mark);
    let saves = [];
    for (let i = 0; i < 80 && saves.length < 2; i++) {
      await pause(500);
      saves = await savesSince(mark);
    }
    assert.ok(saves.length >= 2, `two saves within 40 s: ${JSON.stringify(saves)}`);
    const [first, second] = saves;
    for (const { body } of [first, second]) {
      assert.deepEqual(Object.keys(body).sort(), ['anime_id', 'duration', 'number', 'time', 'translation']);
      assert.deepEqual([body.anime_id, body.number, body.translation], [ANIME.id, 1, translation]);
      assert.ok(Number.isInteger(body.time) && body.time > 0, `time ${body.time}`);
      assert.ok(Number.isInteger(body.duration), `duration ${body.duration}`);
      assert.ok(Math.abs(body.duration - LONG_SECONDS) <= 1, `duration ${body.duration}`);
    }
    // Functional windows around the 14.1 s period, not a measurement.
    // A tick that finds the position still at 0 saves nothing: on a loaded
    // machine the episode can begin after the first one. The first save is
    // then a later tick of the same phase, the first after playback ran.
    const firstAfter = first.time - opened;
    const spacing = second.time - first.time;
    const skipped = Math.max(0, Math.round((firstAfter - 14100) / 14100));
    const phase = firstAfter - skipped * 14100;
    assert.ok(phase >= 12000 && phase <= 17000, `first save ${firstAfter} ms after opening`);
    assert.ok(
      first.time - playing <= 17000,
      `first save ${first.time - playing} ms after playback was seen running`,
    );
    assert.ok(spacing >= 12000 && spacing <= 17000, `saves ${spacing} ms apart`);
    const advanced = second.body.time - first.body.time;
    assert.ok(advanced >= 10 && advanced <= 17, `the saved position moved on by ${advanced} s`);
  });

  test('leaving through the title bar home button within 14 s saves nothing', async () => {
    await goHome(host);
    await offerSources(service, ANIME.id, LONG);
    await openAnime(host, ANIME.title);
    const mark = await requestMark(service);
    await startWatching(host);
    await playsPast(host, 1);
    const opened = await openedAt(mark);
    // Leave well inside the first period, with a position a tick would save.
    assert.ok((await serviceNow()) - opened < 10000, 'still inside the first period');
    await goHome(host);
    // Past where the first tick would have come, with room for a late timer.
    await pause(Math.max(0, opened + 20000 - (await serviceNow())));
    assert.deepEqual(await savesSince(mark), []);
  });

  test('a save of episode 5 at 610 s opens episode 5 at 10:10, and another translation returns there', async () => {
    await goHome(host);
    await offerSources(service, ANIME.id, LONG);
    // The saved position, made the way the client makes one.
    const { accessToken } = await service.control('tokens/issue', {});
    const res = await fetch(`${service.info.KINORA_API_URL}episodes/saves/save`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${accessToken}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ anime_id: ANIME.id, number: 5, time: 610, duration: LONG_SECONDS }),
    });
    assert.equal(res.status, 200);

    await openAnime(host, ANIME.title);
    await host.waitFor("return document.querySelector('.watch_button').textContent === '5 эп. (10:10)'");
    await recordStarts();
    await startWatching(host);
    const start = await firstStart();
    assert.ok(Math.abs(start.time - 610) <= 1, `playback began at ${start.time} s`);
    assert.ok(start.readyState >= 2, 'a frame was there');
    assert.equal(start.shown, '10:10');

    // Plays on from there, then another translation of the episode.
    await pressKey(host, KEYS.space);
    await playsPast(host, 613);
    const before = await host.execute("return document.querySelector('.video_container_video').currentSrc");
    const panel = await translationsPanel();
    const other = panel.titles.find((t) => t !== panel.active);
    assert.ok(other, `episode 5 offers a second translation: ${panel.titles}`);
    const mark = await requestMark(service);
    await recordStarts(before);
    await host.execute(
      `document.querySelectorAll('[data-e2e-target]').forEach((e) => e.removeAttribute('data-e2e-target'));
       [...document.querySelectorAll('.settings.translations .episode_button')]
         .find((r) => r.querySelector('.episode_button_info_title').textContent === arguments[0])
         .setAttribute('data-e2e-target', '');`,
      other,
    );
    await host.click('[data-e2e-target]');
    const again = await firstStart();
    assert.ok(Math.abs(again.time - 610) <= 1, `after the switch playback began at ${again.time} s`);
    assert.equal(again.shown, '10:10');

    // It was the new translation's source that started there.
    const asked = await service.control(
      `requests?since=${mark}&method=GET&path=${encodeURIComponent(`/api/kodik/additional/${ANIME.id}/5`)}`,
    );
    assert.deepEqual(
      asked.map((r) => r.query.translation),
      [other],
    );
    const media = (await mediaRequests(service, mark)).map((r) => r.pathname);
    assert.ok(media.includes(`/video/${ANIME.id}/5/hlslong/master.m3u8`), media.join(' '));
    await host.execute('window.__e2eStopStarts()');
  });
});
