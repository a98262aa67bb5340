// A stand-in for the host's relay, speaking the document-event protocol, so
// tests exercise host.ts exactly as the web view does.

import { afterEach, beforeEach, vi } from 'vitest';

type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeHost {
  /** Files of the cache folder by name. */
  files: Map<string, string>;
  /** Every call, in order. */
  calls: { cmd: string; args: Record<string, unknown> }[];
  /**
   * Replaces or adds a command; a thrown text becomes the error reply, and a
   * returned promise answers when it settles.
   */
  on(cmd: string, handler: Handler): void;
  /** Sends a notification to every listener of `event`. */
  emit(event: string, payload: unknown): void;
  /** Stops answering. */
  remove(): void;
}

const SEAL = 'sealed.';

/** The fake's protected form: "sealed." + Base64 of the text. */
export const sealed = (text: string) => SEAL + btoa(unescape(encodeURIComponent(text)));

export function installFakeHost(): FakeHost {
  const files = new Map<string, string>();
  const calls: FakeHost['calls'] = [];
  const listeners = new Map<string, number[]>();
  const handlers = new Map<string, Handler>();

  handlers.set('read_json', ({ filename }) => {
    const text = files.get(filename as string);
    if (text === undefined) throw 'Файл не найден';
    return text;
  });
  handlers.set('write_json', ({ filename, data }) => {
    if (typeof data !== 'string') throw 'invalid args `data` for command `write_json`';
    files.set(filename as string, data);
    return null;
  });
  handlers.set('protect_text', ({ text }) => sealed(text as string));
  handlers.set('unprotect_text', ({ text }) => {
    const value = text as string;
    if (!value.startsWith(SEAL)) throw 'text is not in protected form';
    try {
      return decodeURIComponent(escape(atob(value.slice(SEAL.length))));
    } catch {
      throw 'protected text was altered or sealed with another key';
    }
  });
  handlers.set('plugin:event|listen', ({ event, handler }) => {
    const channel = (handler as { __channel: number }).__channel;
    listeners.set(event as string, [...(listeners.get(event as string) ?? []), channel]);
    return channel;
  });
  handlers.set('plugin:deep-link|get_current', () => null);

  const onInvoke = (event: Event) => {
    const { id, cmd, args } = JSON.parse((event as CustomEvent<string>).detail);
    calls.push({ cmd, args });
    // Answer asynchronously, as the host does; a handler's promise answers when it settles.
    queueMicrotask(async () => {
      let reply: unknown;
      try {
        const handler = handlers.get(cmd);
        if (!handler) throw `Command ${cmd} not found`;
        reply = { id, ok: true, value: (await handler(args)) ?? null };
      } catch (error) {
        reply = { id, ok: false, error: String(error) };
      }
      document.dispatchEvent(new CustomEvent('kinora:reply', { detail: JSON.stringify(reply) }));
    });
  };
  document.addEventListener('kinora:invoke', onInvoke);

  return {
    files,
    calls,
    on: (cmd, handler) => handlers.set(cmd, handler),
    emit(event, payload) {
      for (const channel of listeners.get(event) ?? []) {
        const detail = JSON.stringify({ channel, payload: { event, payload } });
        document.dispatchEvent(new CustomEvent('kinora:push', { detail }));
      }
    },
    remove: () => document.removeEventListener('kinora:invoke', onInvoke),
  };
}

/** Lets queued host replies and promise chains run. */
export async function settle(rounds = 10) {
  for (let i = 0; i < rounds; i++) await new Promise((resolve) => setTimeout(resolve, 0));
}

/** A fresh fake host for every test, with the console silenced; `use` receives each one. */
export function withFakeHost(use: (host: FakeHost) => void): void {
  let host: FakeHost;
  beforeEach(() => {
    host = installFakeHost();
    use(host);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'log').mockImplementation(() => {});
  });
  afterEach(() => {
    host.remove();
    vi.restoreAllMocks();
  });
}
