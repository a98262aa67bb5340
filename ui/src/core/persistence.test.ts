import { describe, expect, it, vi } from 'vitest';
import { withFakeHost, type FakeHost } from '../test/fakeHost';
import { addCachedAnimes, findCachedAnime, storeCachedAnime } from './animeCache';
import {
  prefetchCacheFiles,
  readCacheJson,
  restoreStoredValues,
  setStoredValue,
  writeCacheJson,
} from './persistence';
import type { Anime } from './records';

let host: FakeHost;
withFakeHost((h) => (host = h));

const file = (name: string) => JSON.parse(host.files.get(name) ?? 'null');

describe('cache files', () => {
  it('writes two-space JSON and logs the outcome', async () => {
    await writeCacheJson('x.json', { a: [1] });
    expect(host.files.get('x.json')).toBe('{\n  "a": [\n    1\n  ]\n}');
    expect(console.log).toHaveBeenCalledWith('Данные сохранены!');
    host.on('write_json', () => {
      throw 'disk full';
    });
    await expect(writeCacheJson('x.json', {})).resolves.toBeUndefined();
    expect(console.error).toHaveBeenCalledWith('Ошибка сохранения:', 'disk full');
  });

  it('fails a read of a missing or unparsable file, logging it', async () => {
    await expect(readCacheJson('none.json')).rejects.toBe('Файл не найден');
    expect(console.error).toHaveBeenCalledWith('Ошибка загрузки:', 'Файл не найден');
    host.files.set('bad.json', '{');
    await expect(readCacheJson('bad.json')).rejects.toBeInstanceOf(SyntaxError);
  });

  it('a prefetched file serves its next read only; a write in between sends that read to the host again', async () => {
    host.files.set('a.json', '1');
    host.files.set('b.json', '2');
    const reads = () => host.calls.filter((c) => c.cmd === 'read_json').length;
    prefetchCacheFiles(['a.json', 'b.json', 'missing.json']);
    expect(reads()).toBe(3);
    await expect(readCacheJson('a.json')).resolves.toBe(1);
    expect(reads()).toBe(3);
    await expect(readCacheJson('a.json')).resolves.toBe(1);
    expect(reads()).toBe(4);

    await writeCacheJson('b.json', 20);
    await expect(readCacheJson('b.json')).resolves.toBe(20);
    expect(reads()).toBe(5);

    // The failure is reported by the read that takes it, not before.
    expect(console.error).not.toHaveBeenCalled();
    await expect(readCacheJson('missing.json')).rejects.toBe('Файл не найден');
    expect(console.error).toHaveBeenCalledWith('Ошибка загрузки:', 'Файл не найден');
  });
});

describe('files the host handed over with the page', () => {
  const reads = () => host.calls.filter((c) => c.cmd === 'read_json').map((c) => c.args.filename);
  async function freshModule(given: Record<string, unknown>) {
    window.__KINORA_START_FILES__ = given;
    vi.resetModules();
    return import('./persistence');
  }

  it('serve the first read of each without asking the host, once; a write drops its text', async () => {
    const p = await freshModule({ 'a.json': '[1]', 'b.json': '{"v":"old"}', 'c.json': 5 });
    expect(window.__KINORA_START_FILES__).toBeUndefined();
    host.files.set('a.json', '[2]');
    host.files.set('c.json', '"on disk"');
    // Only a text counts as handed over.
    p.prefetchCacheFiles(['a.json', 'c.json']);
    expect(reads()).toEqual(['c.json']);
    await expect(p.readCacheJson('a.json')).resolves.toEqual([1]);
    await expect(p.readCacheJson('a.json')).resolves.toEqual([2]);
    await expect(p.readCacheJson('c.json')).resolves.toBe('on disk');

    await p.writeCacheJson('b.json', { v: 'new' });
    await expect(p.readCacheJson('b.json')).resolves.toEqual({ v: 'new' });
    expect(reads()).toEqual(['c.json', 'a.json', 'b.json']);
  });

  it('a handed-over mirror is restored at once, and the start-up restore then reads nothing', async () => {
    localStorage.clear();
    const p = await freshModule({ 'local-storage.json': '{"a":"1","n":2}' });
    expect(p.restoreHandedOverValues()).toBe(true);
    expect(localStorage.getItem('a')).toBe('1');
    expect(localStorage.getItem('n')).toBeNull();
    p.prefetchCacheFiles(['local-storage.json']);
    await p.restoreStoredValues();
    expect(reads()).toEqual([]);
    // Only once: a later restore reads the file.
    host.files.set('local-storage.json', '{"a":"2"}');
    await p.restoreStoredValues();
    expect(localStorage.getItem('a')).toBe('2');

    const none = await freshModule({});
    expect(none.restoreHandedOverValues()).toBe(false);
  });

  it('are taken parsed at once; one that does not parse is left to the read, which reports it', async () => {
    const p = await freshModule({ 'a.json': '[1,2]', 'bad.json': '{' });
    expect(p.takeHandedOverJson('a.json')).toEqual([1, 2]);
    expect(p.takeHandedOverJson('a.json')).toBeUndefined();
    expect(p.takeHandedOverJson('bad.json')).toBeUndefined();
    await expect(p.readCacheJson('bad.json')).rejects.toBeInstanceOf(SyntaxError);
    expect(console.error).toHaveBeenCalledWith('Ошибка загрузки:', expect.any(SyntaxError));
    expect(reads()).toEqual([]);
  });
});

describe('stored values', () => {
  it('mirrors every key, also those written earlier, into local-storage.json', async () => {
    localStorage.setItem('volume', '40');
    void setStoredValue('fav_trans', 'AniDUB');
    void setStoredValue('skipTime', '90');
    await setStoredValue('volume', '55');
    expect(file('local-storage.json')).toEqual({ volume: '55', fav_trans: 'AniDUB', skipTime: '90' });
  });

  it('restores every key of the mirror, tokens included, leaving other keys alone', async () => {
    host.files.set('local-storage.json', JSON.stringify({ refreshauth_token: 'x:1', volume: '10' }));
    localStorage.setItem('fav_trans', 'AniDUB');
    await restoreStoredValues();
    expect(localStorage.getItem('refreshauth_token')).toBe('x:1');
    expect(localStorage.getItem('volume')).toBe('10');
    expect(localStorage.getItem('fav_trans')).toBe('AniDUB');
    // Restoring is not a change: the mirror is not rewritten.
    expect(host.calls.filter((c) => c.cmd === 'write_json')).toEqual([]);
  });

  it('a value set while the restore runs is mirrored together with the restored keys', async () => {
    host.files.set('local-storage.json', JSON.stringify({ refreshauth_token: 'x:1' }));
    const restoring = restoreStoredValues();
    const writing = setStoredValue('volume', '20');
    await Promise.all([restoring, writing]);
    expect(file('local-storage.json')).toEqual({ refreshauth_token: 'x:1', volume: '20' });
  });

  it('a missing mirror changes nothing', async () => {
    localStorage.setItem('volume', '10');
    await restoreStoredValues();
    expect(localStorage.getItem('volume')).toBe('10');
    expect(console.error).toHaveBeenCalledWith('Ошибка загрузки:', 'Файл не найден');
  });
});

describe('anime cache', () => {
  const anime = (id: number, extra: Partial<Anime> = {}): Anime => ({
    id,
    titles: { russian: `a${id}` },
    ...extra,
  });

  it('finds by id; a missing file is an empty cache', async () => {
    expect(await findCachedAnime(1)).toBeNull();
    await addCachedAnimes([anime(1), anime(2)]);
    expect(await findCachedAnime(2)).toEqual(anime(2));
  });

  it('addCachedAnimes keeps the cached version and puts new records first', async () => {
    await addCachedAnimes([anime(1, { score: 5 }), anime(2)]);
    await addCachedAnimes([anime(3), anime(1, { score: 9 })]);
    expect(file('animes.json')).toEqual([anime(3), anime(1, { score: 5 }), anime(2)]);
  });

  it('storeCachedAnime replaces the record and moves it to the end, keeping unknown fields', async () => {
    await addCachedAnimes([anime(1), anime(2)]);
    await storeCachedAnime(anime(1, { score: 9, unknown_field: { kept: true } }));
    expect(file('animes.json')).toEqual([anime(2), anime(1, { score: 9, unknown_field: { kept: true } })]);
    expect(await findCachedAnime(1)).toMatchObject({ unknown_field: { kept: true } });
  });

  it('updates started together lose nothing', async () => {
    await Promise.all([
      addCachedAnimes([anime(1), anime(2)]),
      addCachedAnimes([anime(3)]),
      storeCachedAnime(anime(4)),
      addCachedAnimes([anime(5), anime(1)]),
    ]);
    const ids = (file('animes.json') as Anime[]).map((a) => a.id).sort();
    expect(ids).toEqual([1, 2, 3, 4, 5]);
  });

  it('does nothing without a record or a list', async () => {
    await storeCachedAnime(null);
    await addCachedAnimes(undefined);
    expect(host.calls).toEqual([]);
  });
});
