// A hostile Kodik link: the service answers videos/kodiklink with a script
// address. The embedded player page must show no frame and nothing of the
// script may run in the app's page.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { expectNoSeriousViolations } from '../lib/axe.mjs';
import { goHome, openAnime, startWatching, translationTitles } from '../lib/player.mjs';
import { openSignedInStage } from '../lib/stage.mjs';
import { pause } from '../lib/settle.mjs';
import { ANIME } from '../lib/seed.mjs';

// Each would leave a mark in the app's page if it ran there.
const HOSTILE = [
  "javascript:parent.document.documentElement.dataset.owned='1';void 0",
  "  JaVaScRiPt:top.document.documentElement.dataset.owned='2';void 0",
  'data:text/html,<script>parent.document.documentElement.dataset.owned="3"</script>',
];

describe('a hostile link for the embedded player', () => {
  let stage, service, host;

  before(async () => {
    ({ stage, service, host } = await openSignedInStage({
      async prepare(s) {
        service = s.service;
        // No origin offers the anime anything: the player offers the embedded one.
        for (const translation of await translationTitles(service, ANIME.id)) {
          for (const origin of ['own', 'anilibria', 'kodik']) {
            await service.control('sources', { origin, translation, anime_id: ANIME.id, entries: [] });
          }
        }
      },
    }));
  });
  after(() => stage?.close());

  for (const link of HOSTILE) {
    test(`shows no frame and runs nothing for ${JSON.stringify(link.slice(0, 24))}…`, async () => {
      await service.control('kodiklink', { link });
      await goHome(host);
      await openAnime(host, ANIME.title);
      await startWatching(host);
      await host.waitFor(
        `const b = [...document.querySelectorAll('.settings.no_sources .button')].find((e) => e.textContent.includes('Сменить плеер'));
         if (!b) return false;
         b.setAttribute('data-e2e-switch', '');
         return true;`,
        { timeout: 20000 },
      );
      const mark = (await service.control('requests')).reduce((m, r) => Math.max(m, r.seq), 0);
      await host.click('[data-e2e-switch]');
      await host.waitFor("return !!document.querySelector('.iframe_player_overlay')");
      // The link was asked for and answered: from here on a frame would have appeared.
      let asked = [];
      for (let i = 0; i < 40 && asked.length === 0; i++) {
        asked = await service.control(
          `requests?since=${mark}&method=GET&path=${encodeURIComponent(`/api/videos/kodiklink/${ANIME.id}`)}`,
        );
        if (!asked.length) await pause(250);
      }
      assert.equal(asked.length, 1, 'the page asked for the link once');
      assert.equal(asked[0].status, 200);
      await pause(1500);
      const seen = await host.execute(`return {
        frames: document.querySelectorAll('iframe').length,
        owned: document.documentElement.dataset.owned ?? null,
        page: location.href,
      }`);
      assert.deepEqual(seen, { frames: 0, owned: null, page: seen.page });
      assert.match(seen.page, /^kinora:\/\/app\//);
      await expectNoSeriousViolations(host, 'the embedded player page without a frame');
    });
  }

  test('a web link is shown, in a frame that is sandboxed and may go fullscreen', async () => {
    await service.control('kodiklink', { link: `${service.info.KINORA_SITE_URL}/kodik/embed/${ANIME.id}` });
    await goHome(host);
    await openAnime(host, ANIME.title);
    await startWatching(host);
    await host.waitFor(
      `const b = [...document.querySelectorAll('.settings.no_sources .button')].find((e) => e.textContent.includes('Сменить плеер'));
       if (!b) return false;
       b.setAttribute('data-e2e-switch', '');
       return true;`,
      { timeout: 20000 },
    );
    await host.click('[data-e2e-switch]');
    const frame = await host.waitFor(
      `const f = document.querySelector('.iframe_player');
       return !!f && { src: f.getAttribute('src'), sandbox: f.getAttribute('sandbox'), allow: f.getAttribute('allow'),
         full: f.allowFullscreen };`,
      { timeout: 20000 },
    );
    assert.match(frame.src, new RegExp(`/kodik/embed/${ANIME.id}$`));
    assert.deepEqual(frame.sandbox.split(/\s+/).sort(), ['allow-same-origin', 'allow-scripts']);
    assert.equal(frame.full, true);
    // The sandboxed player still plays and still talks to the page.
    const frameEl = await host.find('.iframe_player');
    let playing = false;
    for (let i = 0; i < 100 && !playing; i++) {
      await host.cmd('POST', '/frame', { id: { 'element-6066-11e4-a52e-4f735466cecf': frameEl } });
      try {
        playing = await host.execute(
          "const v = document.getElementById('video'); return !!v && v.currentTime > 0.5",
        );
      } catch {
        playing = false;
      } finally {
        await host.cmd('POST', '/frame/parent', {});
      }
      if (!playing) await pause(200);
    }
    assert.ok(playing, 'the video in the sandboxed frame plays');
  });
});
