import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openStage } from '../lib/stage.mjs';
import { pause } from '../lib/settle.mjs';

describe('Discord presence through the local Discord listener', () => {
  let stage, host, service;
  before(async () => {
    stage = await openStage({ service: (home) => ({ discordDir: home.env.XDG_RUNTIME_DIR }) });
    service = stage.service;
    host = await stage.startHost();
  });
  after(() => stage?.close());

  test('the page sets the activity in one frame', async () => {
    const frames = await service.control('discord/frames');
    const handshake = (frames.frames ?? frames).find((f) => f.opcode === 0);
    assert.ok(handshake, 'the host shook hands at start-up');
    assert.equal(typeof handshake.json.client_id, 'string');

    const r = await host.invoke('update_rich_presence', {
      details: 'Наруто',
      stateText: 'Серия 3',
      largeImage: 'poster',
    });
    assert.deepEqual(r, { ok: true, value: null });
    let activity;
    for (let i = 0; i < 50 && !activity; i++) {
      const all = await service.control('discord/frames');
      activity = (all.frames ?? all).find((f) => f.opcode === 1);
      if (!activity) await pause(100);
    }
    assert.ok(activity, 'a set-activity frame arrived');
    assert.equal(activity.json.cmd, 'SET_ACTIVITY');
    assert.equal(activity.json.args.activity.details, 'Наруто');
    assert.equal(activity.json.args.activity.state, 'Серия 3');
    assert.equal(activity.json.args.activity.assets.large_image, 'poster');
  });

  test('a missing argument is refused before anything is sent', async () => {
    const r = await host.invoke('update_rich_presence', { details: 'x', stateText: 'y' });
    assert.deepEqual(r, {
      ok: false,
      error:
        'invalid args `largeImage` for command `update_rich_presence`: command update_rich_presence missing required key largeImage',
    });
  });

  test('once the listener is gone every call fails with the system text', async () => {
    await service.control('discord/drop', {});
    await pause(300);
    for (let i = 0; i < 2; i++) {
      const r = await host.invoke('update_rich_presence', { details: 'a', stateText: 'b', largeImage: 'c' });
      assert.deepEqual(r, { ok: false, error: 'Broken pipe (os error 32)' });
    }
  });
});

describe('without Discord', () => {
  test('presence calls say the client is not initialized', async () => {
    const stage = await openStage();
    try {
      const host = await stage.startHost();
      assert.deepEqual(
        await host.invoke('update_rich_presence', { details: 'a', stateText: 'b', largeImage: 'c' }),
        {
          ok: false,
          error: 'Discord RPC client is not initialized',
        },
      );
    } finally {
      await stage.close();
    }
  });
});
