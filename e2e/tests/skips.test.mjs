// Skip offers in the real host against the local service. Its test episode
// (24 s) has an opening from 3 s to 9 s and an ending from 17 s to 22 s in
// every translation; with the category "all" both are used, whatever the
// moderation marks say.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { axeViolations, describeViolations } from '../lib/axe.mjs';
import { goHome, offerSources, openAnime, playsPast, startWatching, videoState } from '../lib/player.mjs';
import { pause, settle } from '../lib/settle.mjs';
import { openSignedInStage } from '../lib/stage.mjs';
import { ANIME } from '../lib/seed.mjs';

const OFFER = "const m = document.querySelector('.skips_module'); return !!m && !m.hidden";
const NO_OFFER = "const m = document.querySelector('.skips_module'); return !m || m.hidden";

describe('skip offers', () => {
  let stage, service, host;

  // Stored values as the settings page would leave them, then the player from the start.
  const watchWith = async (stored) => {
    await goHome(host);
    await host.execute(
      `for (const [key, value] of Object.entries(arguments[0])) {
         if (value === null) localStorage.removeItem(key); else localStorage.setItem(key, value);
       }`,
      stored,
    );
    await openAnime(host, ANIME.title);
    await startWatching(host);
  };
  const storedChoices = () => host.execute("return localStorage.getItem('skip_module_last_actions')");
  const clickChoice = async (text) => {
    await host.waitFor(
      `const b = [...document.querySelectorAll('.skips_module_button')].find((e) => e.textContent === arguments[0]);
       if (!b) return false;
       document.querySelectorAll('[data-e2e-target]').forEach((e) => e.removeAttribute('data-e2e-target'));
       b.setAttribute('data-e2e-target', '');
       return true;`,
      { args: [text] },
    );
    await host.click('[data-e2e-target]');
  };

  before(async () => {
    ({ stage, service, host } = await openSignedInStage());
    await offerSources(service, ANIME.id, [{ quality: 1080, kind: 'hls' }]);
  });
  after(() => stage?.close());

  test('the opening is offered before it starts; "Пропустить" jumps to its end and is remembered', async () => {
    await watchWith({ skips_category: 'all', skip_module_last_actions: 'no_skip,skip,skip' });
    await host.waitFor(OFFER, { timeout: 20000 });
    const offeredAt = (await videoState(host)).time;
    assert.ok(offeredAt >= 1 && offeredAt < 9, `offered at ${offeredAt} s`);
    // "no_skip" then "skip" teaches nothing: the offer waits for the user.
    assert.equal(
      await host.execute("return document.querySelectorAll('.skips_module_button_overflow').length"),
      0,
    );
    // The offer's own controls; the rest of the player is scanned by its own flows.
    await axeViolations(host); // loads axe into the page
    const findings = await host.evaluate(
      `const result = await window.axe.run(document.querySelector('.skips_module'), {
         runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] },
         resultTypes: ['violations'],
       });
       return result.violations
         .filter((v) => v.impact === 'critical' || v.impact === 'serious')
         .map((v) => ({ id: v.id, impact: v.impact, help: v.help, targets: v.nodes.map((n) => n.target.join(' ')) }));`,
    );
    assert.deepEqual(findings, [], describeViolations(findings));

    await clickChoice('Пропустить');
    const landed = await host.waitFor(
      "const v = document.querySelector('.video_container_video'); return v.currentTime >= 9 && v.currentTime",
    );
    assert.ok(landed < 12, `the skip lands at the end of the opening, not at ${landed} s`);
    assert.equal(await settle(storedChoices, 'skip,no_skip,skip'), 'skip,no_skip,skip');
    // Past the opening the offer goes; the ending is offered in its turn.
    await host.waitFor(NO_OFFER, { timeout: 5000 });
    await host.waitFor(OFFER, { timeout: 15000 });
    assert.ok((await videoState(host)).time >= 15, 'the second offer is the ending');
  });

  test('after two skips stored by earlier pages the opening is skipped by itself', async () => {
    await watchWith({ skips_category: 'all', skip_module_last_actions: 'skip,skip' });
    await host.waitFor("return !!document.querySelector('.skips_module_button_overflow')", {
      timeout: 20000,
    });
    const shownAt = (await videoState(host)).time;
    // The fill shrinks while the episode plays.
    const widths = [];
    for (let i = 0; i < 3; i++) {
      widths.push(
        await host.execute(
          "return parseFloat(document.querySelector('.skips_module_button_overflow')?.style.width ?? 'NaN')",
        ),
      );
      await pause(700);
    }
    assert.ok(widths[0] > widths[2], `the countdown runs: ${widths.join(', ')}`);
    await host.waitFor("return localStorage.getItem('skip_module_last_actions') === 'skip,skip,skip'", {
      timeout: 15000,
    });
    const now = (await videoState(host)).time;
    assert.ok(now >= 9, `the automatic skip jumped past the opening (offered at ${shownAt} s, now ${now} s)`);
  });

  test('with the category "none" nothing is offered', async () => {
    await watchWith({ skips_category: 'none', skip_module_last_actions: null });
    await host.execute('window.__skipSeen = { offer: false }');
    const seen = await host.waitFor(
      `
       const m = document.querySelector('.skips_module');
       if (m && !m.hidden) window.__skipSeen.offer = true;
       const v = document.querySelector('.video_container_video');
       return v && v.currentTime > 10 && window.__skipSeen`,
      { timeout: 30000, interval: 50 },
    );
    assert.equal(seen.offer, false);
    await playsPast(host, 10);
  });
});
