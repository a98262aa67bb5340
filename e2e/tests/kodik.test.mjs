// The embedded Kodik player: reached from the own player when an episode has
// no source, it plays in a frame and the saves carry the episode and the
// translation the frame reports.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { expectNoSeriousViolations } from '../lib/axe.mjs';
import { openSignedInStage } from '../lib/stage.mjs';
import { pause } from '../lib/settle.mjs';
import { DEMO } from '../lib/seed.mjs';

const ORIGINS = ['own', 'anilibria', 'kodik'];

describe('embedded Kodik player', () => {
  let stage, service, host, anime, titles;

  // Asks the API as a signed-in client would.
  async function api(path) {
    const { accessToken } = await service.control('tokens/issue', {});
    const res = await fetch(new URL(path, service.info.KINORA_API_URL), {
      headers: { Authorization: `Bearer ${accessToken}` },
    });
    if (!res.ok) throw new Error(`${path}: ${res.status}`);
    return res.json();
  }

  // The first anime with at least two episodes, and every translation title it offers.
  async function pickAnime() {
    for (let id = 1; id < 40; id++) {
      const episodes = await api(`episodes/anime/${id}`).catch(() => []);
      if (episodes.length < 2) continue;
      const [record] = await api(`anime/ids?ids=${id}`);
      const offered = new Set();
      for (const episode of episodes) for (const t of episode.translations) offered.add(t.translation.title);
      return [record, [...offered]];
    }
    throw new Error('the seed holds no anime with two episodes');
  }

  // Saves of the anime made since the flow began (the seed holds some of its own).
  let seeded = new Set();
  const saves = async () =>
    (await service.control(`saves?username=${encodeURIComponent(DEMO.username)}`)).filter(
      (s) => s.anime_id === anime.id && !seeded.has(s.id),
    );

  // Runs a script inside the embedded player's frame, then returns to the page.
  async function inFrame(script, ...args) {
    const frame = await host.find('.iframe_player');
    await host.cmd('POST', '/frame', { id: { 'element-6066-11e4-a52e-4f735466cecf': frame } });
    try {
      return await host.execute(script, ...args);
    } finally {
      await host.cmd('POST', '/frame/parent', {});
    }
  }

  before(async () => {
    ({ stage, service, host } = await openSignedInStage({
      async prepare(s) {
        service = s.service;
        [anime, titles] = await pickAnime();
        // No origin offers this anime anything: the player offers the embedded one.
        for (const translation of titles) {
          for (const origin of ORIGINS) {
            await service.control('sources', { origin, translation, anime_id: anime.id, entries: [] });
          }
        }
      },
    }));
  });
  after(() => stage?.close());

  test('an episode without sources leads to the embedded player, which plays and is saved from', async () => {
    seeded = new Set((await saves()).map((s) => s.id));
    // Search, the card, then the anime page's watch button.
    await host.execute("document.querySelector('.navigation-button').click()");
    await host.waitFor("return !!document.querySelector('.search_input')");
    await host.type('.search_input', anime.titles.russian);
    await host.waitFor(
      `const card = [...document.querySelectorAll('.index-block-content-element')]
         .find((c) => c.querySelector('.index-block-content-element-title').textContent === arguments[0]);
       if (!card) return false;
       card.querySelector('.index-block-content-element-image').setAttribute('data-e2e-target', '');
       return true;`,
      { args: [anime.titles.russian] },
    );
    await host.click('[data-e2e-target]');
    await host.waitFor("const b = document.querySelector('.watch_button'); return !!b && !b.disabled");
    await host.click('.watch_button');

    const offer = await host.waitFor(
      `const b = [...document.querySelectorAll('.settings.no_sources .button')].find((e) => e.textContent.includes('Сменить плеер'));
       if (!b) return false;
       b.setAttribute('data-e2e-switch', '');
       return true;`,
      { timeout: 20000 },
    );
    assert.ok(offer, 'the panel offers the embedded player');
    await host.click('[data-e2e-switch]');

    const src = await host.waitFor(
      "const f = document.querySelector('.iframe_player'); return f && f.getAttribute('src')",
      { timeout: 20000 },
    );
    assert.match(src, new RegExp(`/kodik/embed/${anime.id}$`));
    await expectNoSeriousViolations(host, 'the embedded player page');

    // Inside the frame: another episode and another translation than the first ones.
    const picked = await (async () => {
      for (let i = 0; i < 50; i++) {
        const result = await inFrame(`
          const ep = document.getElementById('episode');
          const tr = document.getElementById('translation');
          if (!ep || ep.options.length < 2 || !tr) return null;
          ep.value = ep.options[1].value;
          tr.value = tr.options[tr.options.length - 1].value;
          tr.dispatchEvent(new Event('change'));
          ep.dispatchEvent(new Event('change'));
          return { episode: Number(ep.value), translation: tr.options[tr.selectedIndex].text };`).catch(
          () => null,
        );
        if (result) return result;
        await pause(200);
      }
      return null;
    })();
    assert.ok(picked, 'the frame offers two episodes');
    assert.ok(titles.includes(picked.translation));

    // The frame plays...
    const playing = await (async () => {
      for (let i = 0; i < 100; i++) {
        if (await inFrame("return document.getElementById('video').currentTime > 0.5").catch(() => false))
          return true;
        await pause(200);
      }
      return false;
    })();
    assert.ok(playing, 'the video in the frame plays');

    // ...and within two save periods a save names what the frame reported.
    const deadline = Date.now() + 35000;
    let last = [];
    while (Date.now() < deadline) {
      last = await saves();
      if (last.some((s) => s.number === picked.episode && s.translation === picked.translation && s.time > 0))
        break;
      await pause(500);
    }
    const save = last.find((s) => s.number === picked.episode && s.translation === picked.translation);
    assert.ok(
      save,
      `a save of episode ${picked.episode} in ${picked.translation}; saves: ${JSON.stringify(last)}`,
    );
    assert.ok(Number.isInteger(save.time) && save.time > 0);
    assert.ok(Number.isInteger(save.duration) && save.duration > 0);
  });

  test('the corner square toggles the window fullscreen and the frame follows', async () => {
    const frameBox = () =>
      host.execute(`const r = document.querySelector('.iframe_player').getBoundingClientRect();
        return { top: Math.round(r.top), height: Math.round(r.height), window: window.innerHeight,
                 titlebar: !!document.querySelector('.titlebar') };`);
    const before = await frameBox();
    assert.equal(before.top, 28);
    assert.equal(before.height, before.window - 28);
    await host.click('.iframe_player_overlay_fullscreen');
    const full = await host.waitFor(
      `const r = document.querySelector('.iframe_player').getBoundingClientRect();
       return r.top === 0 && !document.querySelector('.titlebar') && { height: Math.round(r.height), window: window.innerHeight };`,
    );
    assert.equal(full.height, full.window);
    await host.click('.iframe_player_overlay_fullscreen');
    await host.waitFor(
      "return document.querySelector('.iframe_player').getBoundingClientRect().top === 28 && !!document.querySelector('.titlebar')",
    );
  });
});
