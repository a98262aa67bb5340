// The host's WebSocket service on top of the fake host: records what the
// page asks for, and lets a test deliver messages on a connection's channel.

import type { FakeHost } from './fakeHost';

export interface FakeConnect {
  url: string;
  channel: number;
  headers: unknown;
}

export interface FakeSockets {
  /** Every connect call, in order, answered or not. */
  connects: FakeConnect[];
}

export interface FakeSocketOptions {
  /** Refuses every connect with this text. */
  refuse?: string;
  /** Fails every send with this text. */
  sendError?: string;
}

export function serveWebSockets(host: FakeHost, { refuse, sendError }: FakeSocketOptions = {}): FakeSockets {
  const connects: FakeConnect[] = [];
  let nextId = 1;
  host.on('plugin:websocket|connect', ({ url, onMessage, config }) => {
    connects.push({
      url: url as string,
      channel: (onMessage as { __channel: number }).__channel,
      headers: (config as { headers?: unknown } | undefined)?.headers,
    });
    if (refuse !== undefined) throw refuse;
    return nextId++;
  });
  host.on('plugin:websocket|send', () => {
    if (sendError !== undefined) throw sendError;
    return null;
  });
  return { connects };
}

/** The sends the page asked for, answered or not: {id, message}. */
export const sentMessages = (host: FakeHost) =>
  host.calls.filter((c) => c.cmd === 'plugin:websocket|send').map((c) => c.args);

/** Delivers `payload` on a channel, as the host pushes an incoming message. */
export function pushOnChannel(channel: number, payload: unknown): void {
  document.dispatchEvent(new CustomEvent('kinora:push', { detail: JSON.stringify({ channel, payload }) }));
}
