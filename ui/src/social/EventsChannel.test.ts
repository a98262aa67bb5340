import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { withFakeHost, type FakeHost } from '../test/fakeHost';
import { pushOnChannel, sentMessages, serveWebSockets, type FakeSockets } from '../test/fakeSockets';
import type { ConnectionSlot } from '../core/eventsConnection';
import { createEventsChannel, eventsEndpoint } from './EventsChannel';
import { HostWebSocket } from './HostWebSocket';

let host: FakeHost;
withFakeHost((h) => (host = h));

const ENDPOINT = 'wss://events.kinora.example/events/ws/connect';
const CLIENT_CLOSE = { type: 'Close', data: { code: 1000, reason: 'Disconnected by client' } };

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  document.cookie = 'access=TOKEN-1; max-age=600';
});
afterEach(() => {
  vi.useRealTimers();
});

/** Lets host replies and the promise chains behind them run; timers stay where they are. */
async function flush() {
  for (let i = 0; i < 40; i++) await Promise.resolve();
}
async function after(ms: number) {
  await vi.advanceTimersByTimeAsync(ms);
  await flush();
}

const logged = (text: string) =>
  [...vi.mocked(console.log).mock.calls, ...vi.mocked(console.error).mock.calls].filter((c) => c[0] === text);

/** Host that fails the first `failures` connects with `text`, then accepts. */
function flakyHost(failures: number, text = 'IO error: Connection refused (os error 111)') {
  const sockets: FakeSockets = { connects: [] };
  let id = 0;
  host.on('plugin:websocket|connect', ({ url, onMessage, config }) => {
    sockets.connects.push({
      url: url as string,
      channel: (onMessage as { __channel: number }).__channel,
      headers: (config as { headers: unknown }).headers,
    });
    if (sockets.connects.length <= failures) throw text;
    return ++id;
  });
  host.on('plugin:websocket|send', () => null);
  return sockets;
}

async function openedChannel() {
  const sockets = serveWebSockets(host);
  const slot: ConnectionSlot = { current: null };
  const channel = createEventsChannel(slot);
  channel.start();
  await flush();
  expect(slot.current).toBeInstanceOf(HostWebSocket);
  return { sockets, slot, channel, socket: slot.current as HostWebSocket };
}

describe('eventsEndpoint', () => {
  it.each([
    ['https://events.kinora.example', ENDPOINT],
    ['http://127.0.0.1:4000', 'ws://127.0.0.1:4000/events/ws/connect'],
    ['http://127.0.0.1:4000/', 'ws://127.0.0.1:4000/events/ws/connect'],
  ])('%s', (base, want) => {
    expect(eventsEndpoint(base)).toBe(want);
  });
});

describe('the events channel connects', () => {
  it('with the bearer token under the lower-case header name, keeps the connection in the slot, logs it', async () => {
    const { sockets, slot } = await openedChannel();
    expect(sockets.connects).toEqual([
      { url: ENDPOINT, channel: expect.any(Number), headers: [['authorization', 'Bearer TOKEN-1']] },
    ]);
    expect((slot.current as HostWebSocket).connectionId).toBe(1);
    expect(logged('✅ WebSocket подключен')).toHaveLength(1);
  });

  it('once, however often it is started', async () => {
    const { sockets, channel } = await openedChannel();
    channel.start();
    channel.start();
    await after(10_000);
    expect(sockets.connects).toHaveLength(1);
  });

  it('not at all when the slot already holds a connection (no force at start)', async () => {
    const sockets = serveWebSockets(host);
    const held = { send: () => {} };
    const slot: ConnectionSlot = { current: held };
    createEventsChannel(slot).start();
    await after(10_000);
    expect(sockets.connects).toEqual([]);
    expect(slot.current).toBe(held);
  });

  it('reads the token at each attempt', async () => {
    const sockets = flakyHost(1);
    const slot: ConnectionSlot = { current: null };
    createEventsChannel(slot).start();
    await flush();
    document.cookie = 'access=TOKEN-2; max-age=600';
    await after(3000);
    expect(sockets.connects.map((c) => c.headers)).toEqual([
      [['authorization', 'Bearer TOKEN-1']],
      [['authorization', 'Bearer TOKEN-2']],
    ]);
    expect(slot.current).toBeInstanceOf(HostWebSocket);
  });
});

describe('reconnecting', () => {
  it('tries every 3000 ms while the host refuses, without limit, logging each attempt', async () => {
    const sockets = flakyHost(Infinity);
    const slot: ConnectionSlot = { current: null };
    createEventsChannel(slot).start();
    await flush();
    expect(sockets.connects).toHaveLength(1);
    await after(2999);
    expect(sockets.connects).toHaveLength(1);
    await after(1);
    expect(sockets.connects).toHaveLength(2);
    for (let i = 0; i < 40; i++) await after(3000);
    expect(sockets.connects).toHaveLength(42);
    expect(logged('❌ Ошибка при подключении:')).toHaveLength(42);
    expect(logged('❌ Ошибка при подключении:')[0][1]).toBe('IO error: Connection refused (os error 111)');
    expect(logged('🔄 Повторное подключение...')).toHaveLength(41);
    expect(slot.current).toBeNull();
  });

  it('without an access token asks the host nothing and tries again 3000 ms later', async () => {
    document.cookie = 'access=; max-age=0';
    const sockets = serveWebSockets(host);
    const slot: ConnectionSlot = { current: null };
    createEventsChannel(slot).start();
    await after(2999);
    expect(sockets.connects).toEqual([]);
    document.cookie = 'access=LATE; max-age=600';
    await after(1);
    expect(sockets.connects.map((c) => c.headers)).toEqual([[['authorization', 'Bearer LATE']]]);
  });

  it.each([
    { name: 'a read failure', text: 'IO error: Connection reset by peer (os error 104)', closes: true },
    {
      name: 'a reset without closing',
      text: 'WebSocket protocol error: Connection reset without closing handshake',
      closes: true,
    },
    { name: "the server's own close", text: 'Connection closed normally', closes: false },
  ])('after $name the connection is replaced (forced) 3000 ms later', async ({ text, closes }) => {
    const { sockets, slot, socket } = await openedChannel();
    pushOnChannel(sockets.connects[0].channel, text);
    await flush();
    // The failed connection is asked to close; one that ended cleanly is gone already.
    expect(sentMessages(host)).toEqual(closes ? [{ id: socket.connectionId, message: CLIENT_CLOSE }] : []);
    // An ended connection does not stay in the slot while the reconnect waits.
    expect(slot.current).toBeNull();
    await after(2999);
    expect(sockets.connects).toHaveLength(1);
    await after(1);
    expect(logged('🔄 Повторное подключение...')).toHaveLength(1);
    expect(sockets.connects).toHaveLength(2);
    expect(slot.current).toBeInstanceOf(HostWebSocket);
    expect(slot.current).not.toBe(socket);
  });

  it.each([
    { name: 'a Text record containing "error"', message: { type: 'Text', data: 'error: nope' } },
    {
      name: "the server's Close record",
      message: { type: 'Close', data: { code: 1001, reason: 'going away' } },
    },
    { name: 'a Binary record', message: { type: 'Binary', data: [101, 114, 114, 111, 114] } },
  ])('$name is only logged', async ({ message }) => {
    const { sockets, slot, socket } = await openedChannel();
    pushOnChannel(sockets.connects[0].channel, message);
    await after(10_000);
    expect(logged('📩 Сообщение от сервера:')).toEqual([
      ['📩 Сообщение от сервера:', message, message.type, message.data],
    ]);
    expect(sockets.connects).toHaveLength(1);
    expect(sentMessages(host)).toEqual([]);
    expect(slot.current).toBe(socket);
  });

  it.each([
    { name: 'a failure', text: 'IO error: Connection reset by peer (os error 104)' },
    { name: "the server's own close", text: 'Connection closed normally' },
  ])(
    'a connection whose end ($name) comes before its connect answer still gets its reconnect, every time',
    async ({ text }) => {
      // A server that drops every connection right after the handshake.
      const sockets: FakeSockets = { connects: [] };
      host.on('plugin:websocket|send', () => null);
      host.on('plugin:websocket|connect', ({ onMessage }) => {
        const channel = (onMessage as { __channel: number }).__channel;
        sockets.connects.push({ url: '', channel, headers: null });
        pushOnChannel(channel, text);
        return sockets.connects.length;
      });
      const slot: ConnectionSlot = { current: null };
      createEventsChannel(slot).start();
      await flush();
      expect(sockets.connects).toHaveLength(1);
      expect(slot.current).toBeNull();
      for (let i = 0; i < 20; i++) await after(3000);
      expect(sockets.connects).toHaveLength(21);
      expect(logged('🔄 Повторное подключение...')).toHaveLength(20);
      expect(slot.current).toBeNull();
    },
  );

  it('a failed close request is ignored and the reconnect still comes', async () => {
    const sockets = serveWebSockets(host, { sendError: 'connection not found for the given id: 1' });
    const slot: ConnectionSlot = { current: null };
    createEventsChannel(slot).start();
    await flush();
    pushOnChannel(sockets.connects[0].channel, 'IO error: Broken pipe (os error 32)');
    await after(3000);
    expect(sockets.connects).toHaveLength(2);
  });

  it('each failure waits its own 3000 ms, counted from that failure', async () => {
    // Connected, dropped at 1000 ms, the reconnect at 4000 ms fails, the next comes at 7000 ms.
    const sockets: FakeSockets = { connects: [] };
    let refuse = false;
    host.on('plugin:websocket|send', () => null);
    host.on('plugin:websocket|connect', ({ onMessage, config }) => {
      sockets.connects.push({
        url: '',
        channel: (onMessage as { __channel: number }).__channel,
        headers: (config as { headers: unknown }).headers,
      });
      if (refuse) throw 'IO error: Connection refused (os error 111)';
      return sockets.connects.length;
    });
    const slot: ConnectionSlot = { current: null };
    createEventsChannel(slot).start();
    await after(1000);
    refuse = true;
    pushOnChannel(sockets.connects[0].channel, 'IO error: Connection reset by peer (os error 104)');
    await after(2999);
    expect(sockets.connects).toHaveLength(1);
    await after(1);
    expect(sockets.connects).toHaveLength(2);
    refuse = false;
    await after(2999);
    expect(sockets.connects).toHaveLength(2);
    await after(1);
    expect(sockets.connects).toHaveLength(3);
    expect((slot.current as HostWebSocket).connectionId).toBe(3);
  });
});

describe('stopping (sign-out)', () => {
  it('closes the connection, empties the slot, and a new start uses the new token only', async () => {
    const { sockets, slot, channel, socket } = await openedChannel();
    channel.stop();
    await flush();
    expect(slot.current).toBeNull();
    expect(sentMessages(host)).toEqual([{ id: socket.connectionId, message: CLIENT_CLOSE }]);
    // The closed connection's end text starts nothing.
    pushOnChannel(sockets.connects[0].channel, 'Connection closed normally');
    await after(10_000);
    expect(sockets.connects).toHaveLength(1);

    document.cookie = 'access=OTHER-USER; max-age=600';
    channel.start();
    await after(10_000);
    expect(sockets.connects.map((c) => c.headers)).toEqual([
      [['authorization', 'Bearer TOKEN-1']],
      [['authorization', 'Bearer OTHER-USER']],
    ]);
  });

  it('drops a pending reconnect', async () => {
    const sockets = flakyHost(Infinity);
    const slot: ConnectionSlot = { current: null };
    const channel = createEventsChannel(slot);
    channel.start();
    await flush();
    channel.stop();
    await after(30_000);
    expect(sockets.connects).toHaveLength(1);
  });

  it('closes a connection whose handshake ends after the stop, and keeps it out of the slot', async () => {
    const sockets = serveWebSockets(host);
    let answer: (() => void) | null = null;
    // Hold the host's connect reply until the test lets it go.
    const realDispatch = document.dispatchEvent.bind(document);
    const spy = vi.spyOn(document, 'dispatchEvent').mockImplementation((event) => {
      if (event.type === 'kinora:reply' && answer === null && sockets.connects.length === 1) {
        answer = () => realDispatch(event);
        return true;
      }
      return realDispatch(event);
    });
    const slot: ConnectionSlot = { current: null };
    const channel = createEventsChannel(slot);
    channel.start();
    await flush();
    expect(answer).not.toBeNull();
    channel.stop();
    spy.mockRestore();
    answer!();
    await flush();
    expect(slot.current).toBeNull();
    expect(sentMessages(host)).toEqual([{ id: 1, message: CLIENT_CLOSE }]);
    await after(10_000);
    expect(sockets.connects).toHaveLength(1);
  });
});
