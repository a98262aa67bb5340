import { test, describe, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import WebSocket from 'ws';
import { startTestService } from './helpers.js';

function wsUrl(env) {
  return `${env.KINORA_EVENTS_URL.replace(/^http/, 'ws')}/events/ws/connect`;
}

// Resolves with the open socket, or with the HTTP status of a refused upgrade.
function connect(env, token) {
  return new Promise((resolve, reject) => {
    const headers = token ? { authorization: `Bearer ${token}` } : {};
    const ws = new WebSocket(wsUrl(env), { headers });
    ws.once('open', () => resolve({ ws }));
    ws.once('unexpected-response', (_req, res) => resolve({ status: res.statusCode }));
    ws.once('error', (err) => resolve({ error: err }));
    setTimeout(() => reject(new Error('connect timed out')), 5000).unref();
  });
}

function nextEvent(ws, name) {
  return new Promise((resolve) => ws.once(name, (...args) => resolve(args)));
}

async function waitFor(fn, what) {
  for (let i = 0; i < 100; i++) {
    const v = await fn();
    if (v) return v;
    await new Promise((r) => setTimeout(r, 20));
  }
  throw new Error(`timed out waiting for ${what}`);
}

describe('events host', () => {
  let t;
  before(async () => {
    t = await startTestService();
  });
  after(() => t.close());
  beforeEach(() => t.control('POST', 'reset'));

  test('/i answers the settable connection information with CORS for the client origin', async () => {
    const first = await t.http('GET', '/i', { headers: { Origin: 'kinora://app' } });
    assert.equal(first.status, 200);
    assert.equal(first.headers.get('access-control-allow-origin'), 'kinora://app');
    assert.equal(first.json.ip, '127.0.0.1');
    assert.equal(typeof first.json.country, 'string');
    await t.control('POST', 'i', { country: 'ru', city: 'Казань', ip: '203.0.113.7' });
    assert.deepEqual((await t.http('GET', '/i')).json, { country: 'ru', city: 'Казань', ip: '203.0.113.7' });
    assert.equal((await t.control('POST', 'i', { country: 5 })).status, 400);
  });

  test('the WebSocket refuses a missing, unknown or expired token', async () => {
    const pair = await t.login();
    assert.equal((await connect(t.env)).status, 401);
    assert.equal((await connect(t.env, 'forged')).status, 401);
    await t.control('POST', 'tokens/expire', { token: pair.accessToken });
    assert.equal((await connect(t.env, pair.accessToken)).status, 401);
    assert.equal((await t.control('GET', 'ws/connections')).json.length, 0);
  });

  test("watch reports are recorded and become the user's presence for friends", async () => {
    const pair = await t.login();
    const { ws } = await connect(t.env, pair.accessToken);
    const report =
      '{"key":"send_watch_data","value":{"anime_id":3,"episode":2,"translation":"JAM","time":95,"agent":"Desktop App","anime_title":"Стальной горизонт"}}';
    ws.send(report);
    ws.send('plain text');
    const msgs = await waitFor(async () => {
      const list = (await t.control('GET', 'ws/messages')).json;
      return list.length === 2 && list;
    }, 'two messages');
    assert.equal(msgs[0].data, report);
    assert.equal(msgs[0].username, 'demo');
    assert.equal(msgs[1].data, 'plain text');
    // A friend sees it through events/presense.
    const friend = await t.login('sakura_fan', 'kinora-friend');
    const presence = (await t.api('GET', 'events/presense?users=demo', { token: friend.accessToken })).json;
    assert.equal(presence.length, 1);
    assert.equal(presence[0].anime_title, 'Стальной горизонт');
    assert.equal(presence[0].time, 95);
    assert.ok(Math.abs(presence[0].updated_at - Date.now() / 1000) < 5);
    ws.close();
  });

  test("the control API pushes messages to a user's connections and drops them", async () => {
    const pair = await t.login();
    const other = await t.login('tanuki', 'kinora-friend');
    const a = (await connect(t.env, pair.accessToken)).ws;
    const b = (await connect(t.env, other.accessToken)).ws;
    const got = nextEvent(a, 'message');
    const pushed = await t.control('POST', 'ws/push', { text: 'server error, reconnect', username: 'demo' });
    assert.equal(pushed.json.sent, 1);
    const [data, isBinary] = await got;
    assert.equal(isBinary, false);
    assert.equal(data.toString(), 'server error, reconnect');

    const closed = nextEvent(a, 'close');
    assert.equal(
      (await t.control('POST', 'ws/drop', { mode: 'close', code: 4001, username: 'demo' })).json.dropped,
      1,
    );
    const [code] = await closed;
    assert.equal(code, 4001);
    assert.equal(b.readyState, WebSocket.OPEN);
    const bClosed = nextEvent(b, 'close');
    await t.control('POST', 'ws/drop', {});
    const [bCode] = await bClosed;
    assert.equal(bCode, 1006); // cut without a close frame
  });

  test('afterHandshake drops every later connection right after its handshake, until switched off', async () => {
    const pair = await t.login();
    await t.control('POST', 'ws/drop', { mode: 'close', code: 4002, afterHandshake: true });
    for (let i = 0; i < 2; i++) {
      const { ws } = await connect(t.env, pair.accessToken);
      assert.ok(ws, 'the handshake still succeeds');
      const [code] = await nextEvent(ws, 'close');
      assert.equal(code, 4002);
    }
    await t.control('POST', 'ws/drop', { afterHandshake: false });
    const { ws } = await connect(t.env, pair.accessToken);
    await waitFor(
      async () => (await t.control('GET', 'ws/connections')).json.length === 1,
      'the kept connection',
    );
    assert.equal(ws.readyState, WebSocket.OPEN);
    ws.close();
  });

  test('a muted connection stays open and answers nothing, not even a close frame', async () => {
    const pair = await t.login();
    const other = await t.login('tanuki', 'kinora-friend');
    const a = (await connect(t.env, pair.accessToken)).ws;
    const b = (await connect(t.env, other.accessToken)).ws;
    assert.equal((await t.control('POST', 'ws/mute', { username: 'demo' })).json.muted, 1);
    a.send('unheard');
    b.send('heard');
    await waitFor(
      async () => (await t.control('GET', 'ws/messages')).json.length === 1,
      'the unmuted message',
    );
    // Pushes still reach the muted client.
    const got = nextEvent(a, 'message');
    await t.control('POST', 'ws/push', { text: 'still talking', username: 'demo' });
    assert.equal((await got)[0].toString(), 'still talking');
    let closed = false;
    a.once('close', () => {
      closed = true;
    });
    a.close(1000, 'bye');
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(closed, false, 'the muted server answered the close frame');
    assert.equal(a.readyState, WebSocket.CLOSING);
    assert.deepEqual(
      (await t.control('GET', 'ws/messages')).json.map((m) => m.data),
      ['heard'],
    );
    assert.equal((await t.control('GET', 'ws/connections')).json.length, 2);
    const cut = nextEvent(a, 'close');
    await t.control('POST', 'reset');
    const [code] = await cut;
    assert.equal(code, 1006);
    b.close();
  });

  test('an injected fault refuses or drops the upgrade', async () => {
    const pair = await t.login();
    await t.control('POST', 'faults', { path: '/events/ws/connect', status: 503, times: 1 });
    assert.equal((await connect(t.env, pair.accessToken)).status, 503);
    await t.control('POST', 'faults', { path: '/events/ws/connect', drop: true, times: 1 });
    assert.ok((await connect(t.env, pair.accessToken)).error);
    const ok = await connect(t.env, pair.accessToken);
    assert.ok(ok.ws);
    ok.ws.close();
    const recs = (await t.control('GET', 'requests?path=/events/ws/connect')).json;
    assert.deepEqual(
      recs.map((r) => r.status),
      [503, 'dropped', 101],
    );
    assert.equal(recs[2].headers.authorization, `Bearer ${pair.accessToken}`);
  });
});
