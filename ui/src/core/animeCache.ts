import type { Anime } from './records';
import { createRecordCache } from './recordCache';

export const ANIME_CACHE_FILE = 'animes.json';

const cache = createRecordCache<Anime, number>(
  ANIME_CACHE_FILE,
  (anime, id) => anime.id === id,
  (anime) => anime.id,
);

/** The cached record of an anime, or null. */
export const findCachedAnime = (id: number) => cache.find(id);
/** Stores a fresh record, replacing the cached one. */
export const storeCachedAnime = (anime: Anime | null | undefined) => cache.store(anime);
/** Adds records not cached yet; cached ones are not refreshed. */
export const addCachedAnimes = (animes: Anime[] | null | undefined) => cache.addMany(animes);
