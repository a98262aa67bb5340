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

/** The value as a record (a JSON object, not a list), or null. */
export const asRecord = <T>(value: unknown): T | null =>
  value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as T) : null;

/**
 * The value as a user record, or null when it names nobody: without a
 * non-empty text `username` there is nothing to show or to cache.
 */
export function asUserRecord(value: unknown): UserRecord | null {
  const record = asRecord<UserRecord>(value);
  return record && typeof record.username === 'string' && record.username !== '' ? record : null;
}
