import { readCacheJson, withCacheFile, writeCacheJson } from './persistence';

/**
 * A cache file holding a list of service records, found by a key. Updates
 * of one file are serialised, so records added by answers that arrive
 * together are all kept.
 */
export interface RecordCache<T, K> {
  /** The first cached record whose key equals `key`, or null. */
  find(key: K): Promise<T | null>;
  /** Replaces the cached records of the same key by this one, placed last. */
  store(record: T | null | undefined): Promise<void>;
  /** Puts the records not cached yet first; cached ones keep their version. */
  addMany(records: T[] | null | undefined): Promise<void>;
}

export function createRecordCache<T, K>(
  filename: string,
  matches: (record: T, key: K) => boolean,
  keyOf: (record: T) => K,
): RecordCache<T, K> {
  async function readAll(): Promise<T[]> {
    try {
      const list = await readCacheJson<unknown>(filename);
      return Array.isArray(list) ? (list as T[]) : [];
    } catch {
      return []; // a missing file is an empty cache
    }
  }

  return {
    async find(key) {
      // Queued behind pending updates so a record just stored is found.
      const all = await withCacheFile(filename, readAll);
      return all.find((record) => record != null && matches(record, key)) ?? null;
    },
    store(record) {
      if (record == null) return Promise.resolve();
      const key = keyOf(record);
      return withCacheFile(filename, async () => {
        const kept = (await readAll()).filter((cached) => cached == null || !matches(cached, key));
        await writeCacheJson(filename, [...kept, record]);
      });
    },
    addMany(records) {
      if (!Array.isArray(records)) return Promise.resolve();
      return withCacheFile(filename, async () => {
        const cached = await readAll();
        const fresh = records.filter(
          (record) => record != null && !cached.some((old) => old != null && matches(old, keyOf(record))),
        );
        await writeCacheJson(filename, [...fresh, ...cached]);
      });
    },
  };
}
