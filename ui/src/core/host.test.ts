import { afterEach, describe, expect, it } from 'vitest';
import { installFakeHost, type FakeHost } from '../test/fakeHost';
import { Channel, invoke, listen } from './host';

let host: FakeHost | null = null;
afterEach(() => host?.remove());

describe('host bridge', () => {
  it('sends calls as JSON text and resolves with the value, rejects with the error text', async () => {
    const seen: unknown[] = [];
    const spy = (event: Event) => seen.push(JSON.parse((event as CustomEvent<string>).detail));
    document.addEventListener('kinora:invoke', spy);
    host = installFakeHost();
    host.files.set('a.json', '[1]');
    await expect(invoke('read_json', { filename: 'a.json' })).resolves.toBe('[1]');
    await expect(invoke('read_json', { filename: 'b.json' })).rejects.toBe('Файл не найден');
    document.removeEventListener('kinora:invoke', spy);
    expect(seen).toEqual([
      { id: expect.any(Number), cmd: 'read_json', args: { filename: 'a.json' } },
      { id: expect.any(Number), cmd: 'read_json', args: { filename: 'b.json' } },
    ]);
  });

  it('matches replies by id, in whatever order they come', async () => {
    const ids: number[] = [];
    const capture = (event: Event) => ids.push(JSON.parse((event as CustomEvent<string>).detail).id);
    document.addEventListener('kinora:invoke', capture);
    const first = invoke<string>('x');
    const second = invoke<string>('y');
    document.removeEventListener('kinora:invoke', capture);
    const reply = (detail: object) =>
      document.dispatchEvent(new CustomEvent('kinora:reply', { detail: JSON.stringify(detail) }));
    reply({ id: ids[1], ok: true, value: 'second' });
    reply({ id: ids[0], ok: false, error: 'first failed' });
    await expect(second).resolves.toBe('second');
    await expect(first).rejects.toBe('first failed');
  });

  it('passes channels as {"__channel": id} and delivers pushes to them', async () => {
    host = installFakeHost();
    let passed: unknown;
    host.on('plugin:websocket|connect', (args) => {
      passed = args.onMessage;
      return 1;
    });
    const received: unknown[] = [];
    const channel = new Channel<unknown>((message) => received.push(message));
    await invoke('plugin:websocket|connect', { url: 'wss://x', onMessage: channel });
    expect(passed).toEqual({ __channel: channel.id });
    document.dispatchEvent(
      new CustomEvent('kinora:push', {
        detail: JSON.stringify({ channel: channel.id, payload: { type: 'Text', data: 'hi' } }),
      }),
    );
    expect(received).toEqual([{ type: 'Text', data: 'hi' }]);
  });

  it('listen subscribes with a channel handler and unlisten names the event id', async () => {
    host = installFakeHost();
    const got: unknown[] = [];
    const unlisten = await listen<string[]>('deep-link://new-url', (event) => got.push(event));
    host.emit('deep-link://new-url', ['knra://anime?id=1']);
    expect(got).toEqual([{ event: 'deep-link://new-url', payload: ['knra://anime?id=1'] }]);
    host.on('plugin:event|unlisten', () => null);
    await unlisten();
    const listenCall = host.calls.find((c) => c.cmd === 'plugin:event|listen')!;
    expect(listenCall.args).toMatchObject({ event: 'deep-link://new-url', target: { kind: 'Any' } });
    const eventId = (listenCall.args.handler as { __channel: number }).__channel;
    expect(host.calls.at(-1)).toEqual({
      cmd: 'plugin:event|unlisten',
      args: { event: 'deep-link://new-url', eventId },
    });
    host.emit('deep-link://new-url', ['knra://later']);
    expect(got).toHaveLength(1);
  });
});
