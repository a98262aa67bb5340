import { describe, expect, it } from 'vitest';
import { withFakeHost, type FakeHost } from '../test/fakeHost';
import { HostWebSocket } from './HostWebSocket';
import { pushOnChannel, sentMessages, serveWebSockets } from '../test/fakeSockets';

let host: FakeHost;
withFakeHost((h) => (host = h));

describe('HostWebSocket.connect', () => {
  it('asks the host with lower-cased header names and a channel, and keeps the id', async () => {
    const sockets = serveWebSockets(host);
    const socket = await HostWebSocket.connect('wss://events.test/x', {
      headers: { Authorization: 'Bearer T', 'X-Client-Kind': 'Desktop' },
    });
    expect(sockets.connects).toEqual([
      {
        url: 'wss://events.test/x',
        channel: expect.any(Number),
        headers: [
          ['authorization', 'Bearer T'],
          ['x-client-kind', 'Desktop'],
        ],
      },
    ]);
    expect(socket.connectionId).toBe(1);
  });

  it("rejects with the host's text when the connection cannot be opened", async () => {
    serveWebSockets(host, { refuse: 'HTTP error: 401 Unauthorized' });
    await expect(HostWebSocket.connect('wss://events.test/x')).rejects.toBe('HTTP error: 401 Unauthorized');
  });
});

describe('HostWebSocket.send', () => {
  it.each([
    { name: 'a text goes as Text', message: 'привет', sent: { type: 'Text', data: 'привет' } },
    {
      name: 'a number list goes as Binary',
      message: [0, 7, 255],
      sent: { type: 'Binary', data: [0, 7, 255] },
    },
    { name: 'an empty list goes as empty Binary', message: [], sent: { type: 'Binary', data: [] } },
    {
      name: 'a record with a type goes unchanged',
      message: { type: 'Ping', data: [1] },
      sent: { type: 'Ping', data: [1] },
    },
    {
      name: 'a Close record goes unchanged',
      message: { type: 'Close', data: null },
      sent: { type: 'Close', data: null },
    },
  ])('$name', async ({ message, sent }) => {
    const sockets = serveWebSockets(host);
    const socket = await HostWebSocket.connect('wss://events.test/x');
    await socket.send(message as never);
    expect(sentMessages(host)).toEqual([{ id: socket.connectionId, message: sent }]);
    expect(sockets.connects).toHaveLength(1);
  });

  it.each([
    { name: 'a number', message: 42 },
    { name: 'null', message: null },
    { name: 'undefined', message: undefined },
    { name: 'a boolean', message: true },
    { name: 'a record without a type', message: { data: 'x' } },
    { name: 'a list with a text in it', message: [1, 'a'] },
  ])('refuses $name and sends nothing', async ({ message }) => {
    serveWebSockets(host);
    const socket = await HostWebSocket.connect('wss://events.test/x');
    await expect(socket.send(message as never)).rejects.toThrow(/invalid `message`/);
    expect(sentMessages(host)).toEqual([]);
  });

  it("rejects with the host's text when the host cannot send", async () => {
    serveWebSockets(host, { sendError: 'connection not found for the given id: 1' });
    const socket = await HostWebSocket.connect('wss://events.test/x');
    await expect(socket.send('x')).rejects.toBe('connection not found for the given id: 1');
  });

  it('disconnect sends the client close record', async () => {
    serveWebSockets(host);
    const socket = await HostWebSocket.connect('wss://events.test/x');
    await socket.disconnect();
    expect(sentMessages(host)).toEqual([
      {
        id: socket.connectionId,
        message: { type: 'Close', data: { code: 1000, reason: 'Disconnected by client' } },
      },
    ]);
  });
});

describe('HostWebSocket listeners', () => {
  it('get every message in the order they were added; a removed one gets no more', async () => {
    const sockets = serveWebSockets(host);
    const socket = await HostWebSocket.connect('wss://events.test/x');
    const got: string[] = [];
    socket.addListener((m) => got.push(`a:${JSON.stringify(m)}`));
    const removeB = socket.addListener((m) => got.push(`b:${JSON.stringify(m)}`));
    socket.addListener((m) => got.push(`c:${JSON.stringify(m)}`));
    const channel = sockets.connects[0].channel;

    pushOnChannel(channel, { type: 'Text', data: 'one' });
    removeB();
    pushOnChannel(channel, { type: 'Binary', data: [1] });
    expect(got).toEqual([
      'a:{"type":"Text","data":"one"}',
      'b:{"type":"Text","data":"one"}',
      'c:{"type":"Text","data":"one"}',
      'a:{"type":"Binary","data":[1]}',
      'c:{"type":"Binary","data":[1]}',
    ]);
  });

  it('the plain text that ends a connection reaches the listeners, and nothing after it', async () => {
    const sockets = serveWebSockets(host);
    const socket = await HostWebSocket.connect('wss://events.test/x');
    const got: unknown[] = [];
    socket.addListener((m) => got.push(m));
    const channel = sockets.connects[0].channel;
    pushOnChannel(channel, 'Connection closed normally');
    pushOnChannel(channel, { type: 'Text', data: 'late' });
    expect(got).toEqual(['Connection closed normally']);
  });

  it('keeps what arrives before the connect answer and hands it, in order, to the first listener', async () => {
    // The host may deliver a connection's messages, even its end, before its connect answer.
    host.on('plugin:websocket|connect', ({ onMessage }) => {
      const channel = (onMessage as { __channel: number }).__channel;
      pushOnChannel(channel, { type: 'Text', data: 'hello' });
      pushOnChannel(channel, 'IO error: Connection reset by peer (os error 104)');
      return 1;
    });
    const socket = await HostWebSocket.connect('wss://events.test/x');
    const first: unknown[] = [];
    const second: unknown[] = [];
    socket.addListener((m) => first.push(m));
    socket.addListener((m) => second.push(m));
    expect(first).toEqual([
      { type: 'Text', data: 'hello' },
      'IO error: Connection reset by peer (os error 104)',
    ]);
    // Held messages go to the first listener only; the connection has ended by then.
    expect(second).toEqual([]);
  });

  it('two connections keep their messages apart', async () => {
    const sockets = serveWebSockets(host);
    const first = await HostWebSocket.connect('wss://events.test/x');
    const second = await HostWebSocket.connect('wss://events.test/x');
    const got: string[] = [];
    first.addListener(() => got.push('first'));
    second.addListener(() => got.push('second'));
    pushOnChannel(sockets.connects[1].channel, { type: 'Text', data: 'x' });
    expect(got).toEqual(['second']);
    expect(second.connectionId).not.toBe(first.connectionId);
  });
});
