// Switching the Discord activity off takes it off Discord at once, and
// nothing the page opens later puts it back.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openAnime, startWatching } from '../lib/player.mjs';
import { openSignedInStage } from '../lib/stage.mjs';
import { pause } from '../lib/settle.mjs';
import { ANIME } from '../lib/seed.mjs';

const SWITCH = 'Отображение активности в Discord';

const blockOf = (title) =>
  `[...document.querySelectorAll('.settings-setting')].find((b) => b.querySelector('.settings-setting-title').textContent === ${JSON.stringify(title)})`;

describe('the Discord activity switched off', () => {
  let stage, service, host;
  const setActivityFrames = async () => {
    const all = await service.control('discord/frames');
    return (all.frames ?? all).filter((f) => f.opcode === 1 && f.json?.cmd === 'SET_ACTIVITY');
  };
  const framesWhen = async (done) => {
    let frames = await setActivityFrames();
    for (let i = 0; i < 100 && !done(frames); i++) {
      await pause(100);
      frames = await setActivityFrames();
    }
    return frames;
  };

  before(async () => {
    ({ stage, service, host } = await openSignedInStage({
      service: (home) => ({ discordDir: home.env.XDG_RUNTIME_DIR }),
    }));
  });
  after(() => stage?.close());

  test('is cleared at once and not set again by the player', async () => {
    const shown = await framesWhen((frames) => frames.some((f) => f.json.args?.activity));
    assert.ok(
      shown.some((f) => f.json.args?.activity),
      'the home page set an activity while the switch was on',
    );

    await host.execute("document.querySelector('.nav-user-settings').click()");
    await host.waitFor("return !!document.querySelector('.settings-page')");
    await host.execute(
      `[...${blockOf(SWITCH)}.querySelectorAll('button')].find((b) => b.textContent === 'Выключить').click()`,
    );
    const cleared = await framesWhen((frames) =>
      frames.some((f) => f.json.args && !('activity' in f.json.args)),
    );
    const clear = cleared.find((f) => f.json.args && !('activity' in f.json.args));
    assert.ok(clear, 'a SET_ACTIVITY without an activity arrived');
    assert.deepEqual(Object.keys(clear.json.args), ['pid']);
    assert.equal(typeof clear.json.args.pid, 'number');
    assert.equal(cleared.at(-1), clear, 'the clearing frame is the last one');
    const count = cleared.length;

    // The player sets the activity when its sources arrive, unless switched off.
    await openAnime(host, ANIME.title);
    await startWatching(host);
    await pause(1500);
    // A frame through the host after the player opened: once it has arrived,
    // one the page asked for before it would have too.
    assert.deepEqual(await host.invoke('clear_rich_presence', {}), { ok: true, value: null });
    const later = await framesWhen((frames) => frames.length > count);
    assert.deepEqual(
      later.slice(count).map((f) => Object.keys(f.json.args)),
      [['pid']],
      'no activity was set after the switch went off',
    );
  });
});
