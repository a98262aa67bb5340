// Records of the service as they arrive. They are stored and cached without
// conversion, so every field is optional and unknown fields are kept: the
// index signature lets a record carry whatever the service sent.

export interface Genre {
  name?: string;
  [field: string]: unknown;
}

export interface Anime {
  id: number;
  titles?: { russian?: string; [field: string]: unknown };
  poster?: string;
  horizontal_poster?: string | null;
  uhd?: boolean;
  score?: number;
  rating?: string;
  description?: string;
  genres?: Genre[];
  season?: string;
  banned?: boolean;
  [field: string]: unknown;
}

export interface Translation {
  title?: string;
  /** "subtitles" for a subtitle track; anything else is a voice-over. */
  note?: string;
  [field: string]: unknown;
}

export interface Episode {
  /** Identity, only compared for equality. */
  ID?: unknown;
  number?: number;
  anime_id?: number;
  season?: unknown;
  picture?: string;
  translations?: { translation?: Translation; [field: string]: unknown }[];
  [field: string]: unknown;
}

export interface UserRecord {
  /** Contains "-", which tells an id from a user name. */
  id?: string;
  username?: string;
  level?: number;
  [field: string]: unknown;
}

export interface WatchSave {
  episode?: Episode;
  time?: number;
  [field: string]: unknown;
}

export interface InternetInfo {
  country?: string;
  city?: string;
  ip?: string;
  [field: string]: unknown;
}

export interface TokenPair {
  accessToken?: string;
  refreshToken?: string;
  [field: string]: unknown;
}

/** A page of a list answer of the backend. */
export interface PagedList<T> {
  content?: T[];
  count?: number;
  [field: string]: unknown;
}

// Records of the page itself that the store holds.

/** One playable source of an episode. */
export interface VideoSource {
  quality: number;
  src: string;
  srcName: string;
  tags: string[];
  [field: string]: unknown;
}

/** A skippable moment of an episode (opening, ending, ...). */
export interface SkipSegment {
  id?: string | number;
  from?: number;
  to?: number;
  translation?: string;
  moderated?: boolean;
  momentType?: string;
  [field: string]: unknown;
}

// Reading records. Numbers may arrive as numbers or, from older caches, as
// texts; anything else (null, lists, NaN, a missing field) is no number.

/** A JSON object: not null and not a list. */
export const isRecord = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value);

/** The value as a record, or null. */
export const asRecord = <T>(value: unknown): T | null => (isRecord(value) ? (value as T) : null);

/** The records of a list answer in order; a non-list has none. */
export function recordsOf<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value.filter(isRecord) as T[]) : [];
}

/** The first entry of a list answer when it is a record. */
export function firstRecord<T>(value: unknown): T | null {
  return Array.isArray(value) ? asRecord<T>(value[0]) : null;
}

/** A finite number, or a text holding one; null for anything else. */
export function numberOf(value: unknown): number | null {
  const n = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
  return typeof n === 'number' && Number.isFinite(n) ? n : null;
}

/** `numberOf` rounded, 0 when there is none: the form the service takes back. */
export const wholeOr0 = (value: unknown): number => Math.round(numberOf(value) ?? 0);

/** Both name the same number; a side without one never matches. */
export function sameNumber(a: unknown, b: unknown): boolean {
  const n = numberOf(a);
  return n !== null && n === numberOf(b);
}

export const animeIdOf = (anime: Anime | null | undefined): number | null => numberOf(anime?.id);
export const episodeNumberOf = (episode: Episode | null | undefined): number | null =>
  numberOf(episode?.number);
export const episodeAnimeIdOf = (episode: Episode | null | undefined): number | null =>
  numberOf(episode?.anime_id);

/** The translations an episode offers, in the service's order; stray entries skipped. */
export function translationsOf(episode: Episode): Translation[] {
  const entries: unknown[] = Array.isArray(episode.translations) ? episode.translations : [];
  return entries
    .map((entry) => (isRecord(entry) ? entry.translation : null))
    .filter(isRecord) as Translation[];
}

/** Episodes are compared by identity field when they carry one, else by number and anime. */
export function sameEpisode(a: Episode | null, b: Episode | null): boolean {
  if (!a || !b) return a === b;
  if (a.ID !== undefined || b.ID !== undefined) return a.ID === b.ID;
  return sameNumber(a.number, b.number) && sameNumber(a.anime_id, b.anime_id);
}

/**
 * The value as a user record, or null when it names nobody: without a
 * non-empty text `username` there is nothing to show or to cache.
 */
export function asUserRecord(value: unknown): UserRecord | null {
  const record = asRecord<UserRecord>(value);
  return record && typeof record.username === 'string' && record.username !== '' ? record : null;
}
