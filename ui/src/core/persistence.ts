import { readJsonFile, takeStartFiles, writeJsonFile } from './host';

// Stored values live in the web view's localStorage and are mirrored whole
// into this cache file after every change.
export const STORED_VALUES_FILE = 'local-storage.json';

const queues = new Map<string, Promise<unknown>>();

/**
 * Runs `task` after every task queued earlier for the same cache file, so a
 * read-change-write sequence never interleaves with another on that file.
 */
export function withCacheFile<T>(filename: string, task: () => Promise<T>): Promise<T> {
  const previous = queues.get(filename) ?? Promise.resolve();
  const run = previous.then(task, task);
  const tail = run.then(
    () => undefined,
    () => undefined,
  );
  queues.set(filename, tail);
  void tail.then(() => {
    if (queues.get(filename) === tail) queues.delete(filename);
  });
  return run;
}

// Texts at hand before anyone asked: those the host handed over with the
// page, and reads started early. Each is used once, by the next read of its
// file; a write drops its file's entry, which may predate it.
const early = new Map<string, Promise<string>>();
const handedOver = takeStartFiles();
// Set when the handed-over mirror was restored before the start-up's restore.
let restoredEarly = false;

function takeEarly(filename: string): Promise<string> | undefined {
  const started = early.get(filename);
  if (started) {
    early.delete(filename);
    return started;
  }
  const text = handedOver.get(filename);
  if (text === undefined) return undefined;
  handedOver.delete(filename);
  return Promise.resolve(text);
}

/**
 * Starts reading the files the first screen needs, all at once, so a start
 * waits for one round trip to the host instead of one per file in turn.
 * Files the host handed over need none.
 */
export function prefetchCacheFiles(filenames: readonly string[]): void {
  for (const filename of filenames) {
    if (early.has(filename) || handedOver.has(filename)) continue;
    if (filename === STORED_VALUES_FILE && restoredEarly) continue;
    const read = readJsonFile(filename);
    read.catch(() => undefined); // reported by the read that takes it
    early.set(filename, read);
  }
}

/**
 * The parsed text of a file the host handed over, at once, taking it; undefined
 * when there is none or it does not parse (then the next read reports it).
 */
export function takeHandedOverJson(filename: string): unknown {
  const text = handedOver.get(filename);
  if (text === undefined) return undefined;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return undefined;
  }
  handedOver.delete(filename);
  return value;
}

/** Reads and parses a cache file; logs and rejects on any failure. */
export async function readCacheJson<T = unknown>(filename: string): Promise<T> {
  try {
    const text = await (takeEarly(filename) ?? readJsonFile(filename));
    return JSON.parse(text) as T;
  } catch (error) {
    console.error('Ошибка загрузки:', error);
    throw error;
  }
}

/** Writes a cache file as two-space JSON; never fails to the caller. */
export async function writeCacheJson(filename: string, value: unknown): Promise<void> {
  early.delete(filename);
  handedOver.delete(filename);
  try {
    const data = JSON.stringify(value, null, 2);
    if (data === undefined) throw new Error('nothing to write');
    await writeJsonFile(filename, data);
    console.log('Данные сохранены!');
  } catch (error) {
    console.error('Ошибка сохранения:', error);
  }
}

/** Reads a stored value directly; null when missing. */
export function getStoredValue(key: string): string | null {
  return localStorage.getItem(key);
}

/** On/off settings are on when the stored text is longer than one character. */
export function getStoredFlag(key: string): boolean {
  return (localStorage.getItem(key) ?? '').length > 1;
}

function snapshotStoredValues(): Record<string, string> {
  const all: Record<string, string> = {};
  for (let i = 0; i < localStorage.length; i++) {
    const key = localStorage.key(i);
    if (key !== null) all[key] = localStorage.getItem(key) ?? '';
  }
  return all;
}

let mirrorQueued: Promise<void> | null = null;

/**
 * Stores a value, then rewrites the mirror file with every stored value.
 * The mirror write is queued: a write still waiting takes its snapshot when it
 * runs, so one queued write covers any number of changes made meanwhile.
 * Throws only when the web view's storage refuses the value.
 */
export function setStoredValue(key: string, text: string): Promise<void> {
  localStorage.setItem(key, text);
  if (!mirrorQueued) {
    mirrorQueued = withCacheFile(STORED_VALUES_FILE, () => {
      mirrorQueued = null;
      return writeCacheJson(STORED_VALUES_FILE, snapshotStoredValues());
    });
  }
  return mirrorQueued;
}

function copyIntoStoredValues(saved: unknown): void {
  if (saved === null || typeof saved !== 'object' || Array.isArray(saved)) {
    console.error('Ошибка загрузки:', `${STORED_VALUES_FILE} does not hold an object`);
    return;
  }
  for (const [key, value] of Object.entries(saved)) {
    if (typeof value === 'string') localStorage.setItem(key, value);
  }
}

/**
 * Copies the mirror file the host handed over into the stored values at once,
 * before anything can write them; the next restore then has nothing to do.
 * False when no mirror was handed over: the restore reads the file itself.
 */
export function restoreHandedOverValues(): boolean {
  const saved = takeHandedOverJson(STORED_VALUES_FILE);
  if (saved === undefined) return false;
  copyIntoStoredValues(saved);
  restoredEarly = true;
  return true;
}

/** Copies the mirror file back into the stored values; no mirror write. */
export function restoreStoredValues(): Promise<void> {
  if (restoredEarly) {
    restoredEarly = false;
    return Promise.resolve();
  }
  return withCacheFile(STORED_VALUES_FILE, async () => {
    let saved: unknown;
    try {
      saved = await readCacheJson(STORED_VALUES_FILE);
    } catch {
      return; // already on the console; a first start has no file
    }
    copyIntoStoredValues(saved);
  });
}
