import { formatPlayTime } from '../core/playTime';
import { isRecord, numberOf } from '../core/records';

/** What a user was last seen doing, as the events service reports it. */
export interface PresenceEntry {
  username?: string;
  /** Unix seconds; a number or a numeric text. */
  updated_at?: number | string;
  anime_title?: string;
  episode?: number | string;
  translation?: string;
  /** Seconds into the episode. */
  time?: number;
  [field: string]: unknown;
}

/** An entry older than this is only "online", not watching. */
const WATCHING_WINDOW_S = 30;

/**
 * The presence line of one user (or of every entry when no user is named),
 * "" when nothing is known. Of entries with equal `updated_at` the later one
 * in the answer counts: the service appends as reports arrive.
 */
export function presenceText(
  entries: readonly PresenceEntry[] | null | undefined,
  username?: string,
  nowSeconds: number = Date.now() / 1000,
): string {
  let latest: PresenceEntry | null = null;
  let latestAt = -Infinity;
  for (const entry of entries ?? []) {
    if (!isRecord(entry)) continue;
    if (username !== undefined && entry.username !== username) continue;
    const at = numberOf(entry.updated_at);
    if (at === null) continue;
    if (at >= latestAt) {
      latest = entry;
      latestAt = at;
    }
  }
  if (latest === null) return '';
  if (nowSeconds - latestAt > WATCHING_WINDOW_S) return 'онлайн';
  const time = latest.time === undefined || latest.time === null ? 0 : latest.time;
  return (
    `смотрит ${latest.anime_title ?? ''}, ${latest.episode ?? ''} серия, ` +
    `${latest.translation ?? ''}, ${formatPlayTime(time)}`
  );
}

/** The presence query for these users, each name percent-encoded. */
export const presencePath = (usernames: string[]) =>
  `events/presense?users=${usernames.map(encodeURIComponent).join(',')}`;
