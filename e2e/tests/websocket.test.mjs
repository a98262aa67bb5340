import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { channelMessages, recordChannel } from '../lib/page.mjs';
import { pause } from '../lib/settle.mjs';
import { openStage } from '../lib/stage.mjs';
import { DEMO } from '../lib/seed.mjs';

describe('the page talks to the events host through the host WebSocket', () => {
  let stage, service, host, id, url, token;
  const CHANNEL = 4242;
  before(async () => {
    stage = await openStage({ service: true });
    service = stage.service;
    host = await stage.startHost();
    token = (await service.control('tokens/issue', { username: DEMO.username })).accessToken;
    url = service.info.KINORA_EVENTS_URL.replace(/^http/, 'ws').replace(/\/$/, '') + '/events/ws/connect';
    await recordChannel(host, CHANNEL);
  });
  after(() => stage?.close());

  test('a wrong token is refused at the handshake', async () => {
    const r = await host.invoke('plugin:websocket|connect', {
      url,
      onMessage: { __channel: 1 },
      config: { headers: [['Authorization', 'Bearer nope']] },
    });
    assert.equal(r.ok, false);
  });

  test('connect with the bearer header, send and receive', async () => {
    const r = await host.invoke('plugin:websocket|connect', {
      url,
      onMessage: { __channel: CHANNEL },
      config: { headers: [['Authorization', `Bearer ${token}`]] },
    });
    assert.equal(r.ok, true, r.error);
    id = r.value;
    assert.equal(typeof id, 'number');

    const report = JSON.stringify({ type: 'watch', anime_id: 5, episode: 1 });
    assert.deepEqual(
      await host.invoke('plugin:websocket|send', { id, message: { type: 'Text', data: report } }),
      {
        ok: true,
        value: null,
      },
    );
    let got;
    for (let i = 0; i < 50 && !got; i++) {
      const all = await service.control('ws/messages');
      const list = Array.isArray(all) ? all : all.messages;
      got = list.find((m) => (m.text ?? m.data) === report);
      if (!got) await pause(100);
    }
    assert.ok(got, 'the server recorded the report');

    await service.control('ws/push', { text: 'привет' });
    await host.waitFor('return (window.__channels[arguments[0]] || []).length > 0', { args: [CHANNEL] });
    assert.deepEqual((await channelMessages(host, CHANNEL))[0], { type: 'Text', data: 'привет' });
  });

  test('an unknown id and a dropped connection', async () => {
    assert.deepEqual(
      await host.invoke('plugin:websocket|send', { id: 999, message: { type: 'Text', data: 'x' } }),
      {
        ok: false,
        error: 'connection not found for the given id: 999',
      },
    );
    await service.control('ws/drop', { mode: 'terminate' });
    await host.waitFor(
      "return (window.__channels[arguments[0]] || []).some((m) => typeof m === 'string' && m.includes('error'))",
      { args: [CHANNEL] },
    );
  });
});
