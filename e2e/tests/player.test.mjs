// The player in the real host against the local service: each flow opens an
// anime page, presses its watch button and watches the video element and the
// media the service is asked for. The control API decides which sources the
// anime offers.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { expectNoSeriousViolations } from '../lib/axe.mjs';
import {
  KEYS,
  addFault,
  animationsSettled,
  clickButton,
  goHome,
  mediaRequests,
  offerSources,
  openAnime,
  playsPast,
  pressKey,
  refuseWatchSaves,
  requestMark,
  startWatching,
  videoState,
} from '../lib/player.mjs';
import { pause, settle } from '../lib/settle.mjs';
import { openSignedInStage } from '../lib/stage.mjs';
import { ANIME } from '../lib/seed.mjs';

const NOT_FOUND = 'Видеоматериал не найден. Попробуйте сменить серию или озвучку.';

describe('player', () => {
  let stage, service, host;

  // The anime page, then its watch button, with `entries` as the only sources.
  const watch = async (entries) => {
    await goHome(host);
    await offerSources(service, ANIME.id, entries);
    await openAnime(host, ANIME.title);
    await startWatching(host);
  };
  const alertText = () =>
    host.execute(
      "const a = document.querySelector('.player_alert'); return a && !a.classList.contains('hidden') ? a.textContent : ''",
    );

  before(async () => {
    ({ stage, service, host } = await openSignedInStage({
      async prepare(s) {
        service = s.service;
        await refuseWatchSaves(service);
      },
    }));
  });
  after(() => stage?.close());

  test('before its first frame the time display reads "загрузка..."; then the fMP4 HLS episode plays past 3 s', async () => {
    // The playlist is held back, so the player sits before its first frame.
    const release = await addFault(service, {
      path: `/video/${ANIME.id}/1/hls/master.m3u8`,
      delayMs: 4000,
      times: 1,
    });
    const mark = await requestMark(service);
    await watch([{ quality: 1080, kind: 'hls' }]);
    assert.equal(
      await host.waitFor("const t = document.querySelector('.time_time'); return t && t.textContent"),
      'загрузка...',
    );
    // The alert is set when the source load starts, in an effect after the player shows.
    assert.equal(await settle(alertText, 'Загрузка...'), 'Загрузка...');
    const held = await videoState(host);
    assert.ok(held.readyState < 2, `no frame yet (readyState ${held.readyState})`);

    await playsPast(host, 3);
    const shown = await host.execute(
      "return [...document.querySelectorAll('.time_time > span')].map((s) => s.textContent)",
    );
    assert.equal(shown.length, 3, `position, "/" and duration: ${shown}`);
    assert.match(shown[0], /^00:0[3-9]$/);
    assert.deepEqual(shown.slice(1), ['/', '00:24']);
    assert.equal(await alertText(), '', 'the first "playing" clears "Загрузка..."');
    assert.match((await videoState(host)).src, /^blob:/, 'HLS plays through media source extensions');
    const paths = (await mediaRequests(service, mark)).map((r) => r.pathname);
    assert.ok(paths.includes(`/video/${ANIME.id}/1/hls/master.m3u8`), paths.join(' '));
    assert.ok(
      paths.some((p) => /\/hls\/v\d+\/seg\d+\.m4s$/.test(p)),
      paths.join(' '),
    );
    await release();
  });

  test('the other source kinds play: progressive MP4, HLS with MPEG-TS segments', async () => {
    const cases = [
      { kind: 'mp4', past: 3, segment: /\/episode\.mp4$/, src: /\/episode\.mp4$/ },
      // MPEG-TS starts over a gap that the engine seeks across: starting is what counts.
      { kind: 'ts', past: 1, segment: /\/ts\/seg\d+\.ts$/, src: /^blob:/ },
    ];
    for (const c of cases) {
      const mark = await requestMark(service);
      await watch([{ quality: 720, kind: c.kind }]);
      await playsPast(host, c.past);
      assert.match((await videoState(host)).src, c.src, c.kind);
      const paths = (await mediaRequests(service, mark)).map((r) => r.pathname);
      assert.ok(
        paths.some((p) => c.segment.test(p)),
        `${c.kind}: ${paths.join(' ')}`,
      );
    }
  });

  test('space pauses and resumes, arrow right jumps 10 s', async () => {
    await watch([{ quality: 1080, kind: 'hls' }]);
    await playsPast(host, 2);

    await pressKey(host, KEYS.space);
    await host.waitFor("return document.querySelector('.video_container_video').paused");
    const stopped = (await videoState(host)).time;
    await pause(1000);
    assert.ok(
      Math.abs((await videoState(host)).time - stopped) < 0.05,
      'the position stands still while paused',
    );

    await pressKey(host, KEYS.space);
    await playsPast(host, stopped + 0.5);

    const from = (await videoState(host)).time;
    await pressKey(host, KEYS.arrowRight);
    const to = await host.waitFor(
      "const v = document.querySelector('.video_container_video'); return v.currentTime > arguments[0] + 8 && v.currentTime",
      { args: [from] },
    );
    assert.ok(to >= from + 8.5 && to <= from + 11.5, `${from.toFixed(2)} s -> ${to.toFixed(2)} s`);
  });

  test('accessibility scan of the player, paused so every control shows, and of its settings menu', async () => {
    await watch([{ quality: 1080, kind: 'hls' }]);
    await playsPast(host, 1);
    // Paused, the controls stay fully shown, so the scan sees every one of them.
    await pressKey(host, KEYS.space);
    await host.waitFor("return document.querySelector('.video_container_video').paused");
    await animationsSettled(host);
    await expectNoSeriousViolations(host, 'the paused player');
    await clickButton(host, { icon: 'settings' });
    await host.waitFor("return !!document.querySelector('.settings.video_obj')");
    await animationsSettled(host);
    await expectNoSeriousViolations(host, 'the player settings menu');
  });

  test('the quality menu switches the source and the new one plays from its start', async () => {
    await watch([
      { quality: 1080, kind: 'hls' },
      { quality: 720, kind: 'mp4' },
    ]);
    await playsPast(host, 6);
    await clickButton(host, { icon: 'settings' });
    await clickButton(host, { text: 'Качество' }, '.settings');
    await host.waitFor("return document.querySelectorAll('.settings .qua_button').length === 2");
    const entries = await host.execute(
      "return [...document.querySelectorAll('.settings .qua_button')].map((b) => ({ text: b.textContent, active: b.classList.contains('active') }))",
    );
    assert.deepEqual(
      entries.map((e) => [e.text.startsWith('1080p'), e.active]),
      [
        [true, true],
        [false, false],
      ],
    );
    assert.ok(entries[1].text.startsWith('720p'), entries[1].text);

    await host.execute(
      "document.querySelectorAll('[data-e2e-target]').forEach((e) => e.removeAttribute('data-e2e-target')); document.querySelectorAll('.settings .qua_button')[1].setAttribute('data-e2e-target', '')",
    );
    await host.click('[data-e2e-target]');
    const first = await host.waitFor(
      "const v = document.querySelector('.video_container_video'); return v.currentSrc.endsWith('/episode.mp4') && v.readyState >= 1 && { time: v.currentTime }",
    );
    assert.ok(first.time < 3, `the new source starts near 0, not at the old position (${first.time})`);
    await playsPast(host, 1.5);
    assert.equal(
      await host.execute("return document.querySelector('.settings.video_obj')"),
      null,
      'choosing closes the panel',
    );
  });

  test('fullscreen from the button, from F and from its Cyrillic twin hides the title bar; Escape leaves it', async () => {
    await watch([{ quality: 1080, kind: 'hls' }]);
    await playsPast(host, 1);
    const isFullscreen = async () =>
      (await host.invoke('plugin:window|is_fullscreen', { label: 'main' })).value;
    const ways = [
      ['the fullscreen button', () => clickButton(host, { icon: 'fullscreen' })],
      ['the F key', () => pressKey(host, 'f')],
      // The same key on a Russian layout.
      ['the Cyrillic а key', () => pressKey(host, 'а')],
    ];
    try {
      for (const [way, enter] of ways) {
        await enter();
        await host.waitFor(
          "return !document.querySelector('.titlebar') && innerWidth === 1280 && innerHeight === 800",
          {
            timeout: 5000,
          },
        );
        assert.equal(await isFullscreen(), true, way);
        const g = stage.x.geometry();
        assert.deepEqual([g.width, g.height], [1280, 800], `${way}: the window covers the screen`);

        await pressKey(host, KEYS.escape);
        await host.waitFor("return !!document.querySelector('.titlebar') && innerWidth === 1024", {
          timeout: 5000,
        });
        assert.equal(await isFullscreen(), false, `${way}: Escape leaves fullscreen`);
      }
    } finally {
      await host.invoke('plugin:window|set_fullscreen', { label: 'main', value: false });
    }
  });

  test('an episode without sources says so and offers the other player', async () => {
    await watch([]);
    assert.equal(
      await host.waitFor(
        "const a = document.querySelector('.player_alert'); return a && a.textContent === arguments[0] && a.textContent",
        { args: [NOT_FOUND] },
      ),
      NOT_FOUND,
    );
    await host.waitFor("return !!document.querySelector('.settings.no_sources')");
    const offer = await host.execute("return document.querySelector('.settings.no_sources').textContent");
    assert.match(offer, /Сменить плеер/);
    const v = await videoState(host);
    assert.equal(v.src, '', 'nothing is loaded');
    await animationsSettled(host);
    await expectNoSeriousViolations(host, 'the player without sources');
  });

  test('leaving through the home button stops playback and media loading', async () => {
    // Slow segments keep the engine loading while the flow leaves.
    const release = await addFault(service, { pathRegex: '\\.m4s$', delayMs: 1500 });
    try {
      await watch([{ quality: 1080, kind: 'hls' }]);
      await playsPast(host, 1);
      await goHome(host);
      assert.deepEqual(
        await host.execute("return [...document.querySelectorAll('video')].filter((v) => !v.paused).length"),
        0,
      );
      // Requests already on their way may still arrive; after that, silence.
      await pause(2000);
      const mark = await requestMark(service);
      await pause(5000);
      const later = (await mediaRequests(service, mark)).map((r) => r.pathname);
      assert.deepEqual(later, [], 'no media requested after leaving');
    } finally {
      await release();
    }
  });
});
