// The page's one door to the host. Calls and pushes travel as document
// CustomEvents carrying JSON strings; a relay script of the host answers them.

export interface OsFacts {
  eol: string;
  os_type: string;
  platform: string;
  family: string;
  version: string;
  arch: string;
  exe_extension: string;
}

declare global {
  interface Window {
    __KINORA_OS__?: OsFacts;
    __KINORA_SETTINGS__?: Record<string, string>;
    __KINORA_START_FILES__?: Record<string, unknown>;
  }
}

interface Reply {
  id: number;
  ok: boolean;
  value?: unknown;
  error?: unknown;
}

interface Push {
  channel: number;
  payload: unknown;
}

interface Pending {
  resolve: (value: unknown) => void;
  reject: (reason: string) => void;
}

let nextCallId = 1;
let nextChannelId = 1;
const pending = new Map<number, Pending>();
const channels = new Map<number, Channel<unknown>>();
let attachedTo: Document | null = null;

function parseDetail<T>(event: Event): T | null {
  const detail = (event as CustomEvent<unknown>).detail;
  if (typeof detail !== 'string') return null;
  try {
    return JSON.parse(detail) as T;
  } catch {
    return null;
  }
}

function onReply(event: Event) {
  const reply = parseDetail<Reply>(event);
  if (!reply || typeof reply.id !== 'number') return;
  const call = pending.get(reply.id);
  if (!call) return;
  pending.delete(reply.id);
  if (reply.ok) call.resolve(reply.value);
  else call.reject(typeof reply.error === 'string' ? reply.error : JSON.stringify(reply.error ?? null));
}

function onPush(event: Event) {
  const push = parseDetail<Push>(event);
  if (!push || typeof push.channel !== 'number') return;
  channels.get(push.channel)?.deliver(push.payload);
}

function attach() {
  if (attachedTo === document) return;
  attachedTo?.removeEventListener('kinora:reply', onReply);
  attachedTo?.removeEventListener('kinora:push', onPush);
  document.addEventListener('kinora:reply', onReply);
  document.addEventListener('kinora:push', onPush);
  attachedTo = document;
}

/** A receiver the host pushes messages to; passed in call arguments. */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;

  constructor(onmessage: (message: T) => void = () => {}) {
    attach();
    this.id = nextChannelId++;
    this.onmessage = onmessage;
    channels.set(this.id, this as Channel<unknown>);
  }

  /** Stops delivery; later pushes on this id are dropped. */
  close() {
    channels.delete(this.id);
  }

  deliver(payload: T) {
    this.onmessage(payload);
  }

  toJSON() {
    return { __channel: this.id };
  }
}

export type InvokeArgs = Record<string, unknown>;

/** Calls a host command or service operation; rejects with the host's error text. */
export function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  attach();
  const id = nextCallId++;
  return new Promise<T>((resolve, reject) => {
    pending.set(id, { resolve: resolve as (value: unknown) => void, reject });
    try {
      // Channels serialise themselves to {"__channel": id}.
      const detail = JSON.stringify({ id, cmd, args });
      document.dispatchEvent(new CustomEvent('kinora:invoke', { detail }));
    } catch (error) {
      pending.delete(id);
      reject(String(error));
    }
  });
}

export interface HostEvent<T> {
  event: string;
  payload: T;
}

export type Unlisten = () => Promise<void>;

/** Subscribes to a named host notification. */
export async function listen<T>(event: string, handler: (event: HostEvent<T>) => void): Promise<Unlisten> {
  const channel = new Channel<HostEvent<T>>(handler);
  let eventId: unknown;
  try {
    eventId = await invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: channel });
  } catch (error) {
    channel.close();
    throw error;
  }
  return async () => {
    channel.close();
    await invoke('plugin:event|unlisten', { event, eventId });
  };
}

/** The host's facts about the operating system, or null outside the host. */
export function osFacts(): OsFacts | null {
  return typeof window !== 'undefined' ? (window.__KINORA_OS__ ?? null) : null;
}

/**
 * The cache files the host read for this page before it loaded (name -> text),
 * handed over once: the global goes with the first call.
 */
export function takeStartFiles(): Map<string, string> {
  const files = new Map<string, string>();
  if (typeof window === 'undefined') return files;
  const given = window.__KINORA_START_FILES__;
  delete window.__KINORA_START_FILES__;
  if (given === null || typeof given !== 'object') return files;
  for (const [name, text] of Object.entries(given)) {
    if (typeof text === 'string') files.set(name, text);
  }
  return files;
}

// One typed wrapper per host operation the UI uses; nothing outside this
// module names an operation.

const MAIN_WINDOW = { label: 'main' };

export const minimizeWindow = () => invoke<null>('plugin:window|minimize', MAIN_WINDOW);
export const toggleMaximizeWindow = () => invoke<null>('plugin:window|toggle_maximize', MAIN_WINDOW);
export const unmaximizeWindow = () => invoke<null>('plugin:window|unmaximize', MAIN_WINDOW);
export const closeWindow = () => invoke<null>('plugin:window|close', MAIN_WINDOW);
export const setWindowFullscreen = (on: boolean) =>
  invoke<null>('plugin:window|set_fullscreen', { ...MAIN_WINDOW, value: on });

/** The text of a file of the cache folder. */
export const readJsonFile = (filename: string) => invoke<string>('read_json', { filename });
/** Replaces a file of the cache folder with `data`. */
export const writeJsonFile = (filename: string, data: string) =>
  invoke<null>('write_json', { filename, data });

/** The text sealed for the current user (Base64). */
export const protectText = (text: string) => invoke<string>('protect_text', { text });
/** Opens a sealed text; rejects with NOT_PROTECTED when it was never sealed. */
export const unprotectText = (text: string) => invoke<string>('unprotect_text', { text });
/** The host's answer to `unprotectText` for a text that was never protected. */
export const NOT_PROTECTED = 'text is not in protected form';

/** Opens an address with the system's default handler. */
export const openWithSystem = (url: string) => invoke<null>('plugin:opener|open_path', { path: url });

/** The links that started the program, recorded before the page ran. */
export const currentDeepLinks = () => invoke<string[] | null>('plugin:deep-link|get_current');

/** Both notifications that carry deep links; `handler` gets their payload. */
export async function listenDeepLinks(handler: (payload: unknown) => void): Promise<void> {
  await listen<unknown>('deep-link://new-url', (event) => handler(event.payload));
  await listen<unknown>('deep-link', (event) => handler(event.payload));
}

export interface RichPresenceArgs {
  details: string;
  stateText: string;
  largeImage: string;
}

/** Hands a Discord activity to the host; resolves with the host's answer. */
export function updateRichPresence(args: RichPresenceArgs): Promise<unknown> {
  return invoke('update_rich_presence', { ...args });
}

/** Takes the Discord activity off at once; resolves with the host's answer. */
export const clearRichPresence = () => invoke<null>('clear_rich_presence');

/** The program's own version, such as "0.5.6". */
export const appVersion = () => invoke<string>('plugin:app|version');

/** The updater's answer: `available` false, or the found update and its handle. */
export interface HostRelease {
  available: boolean;
  rid?: number;
  currentVersion?: string;
  version?: string;
  date?: string;
  body?: string;
  rawJson?: unknown;
}

/** Asks the update server whether a newer version exists. */
export const checkForUpdate = () => invoke<HostRelease>('plugin:updater|check');
