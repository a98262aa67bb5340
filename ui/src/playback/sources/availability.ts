import { useEffect, useState } from 'react';
import { api } from '../../core/api';
import { describeError } from '../../core/errors';
import { isRecord, sameNumber, type Episode } from '../../core/records';

/** One row of the availability list: a translation of an episode exists in a quality. */
export interface KodikListEntry {
  translation?: string;
  episode?: number;
  anime_id?: number;
  quality?: number;
  [field: string]: unknown;
}

export interface QualityBadge {
  label: '4K' | '1080p';
  color: string;
  /** White on the green is too faint to read at badge size. */
  textColor: string;
}

const BADGES: readonly (QualityBadge & { quality: number })[] = [
  { label: '4K', color: '#e80031', textColor: '#fff', quality: 2160 },
  { label: '1080p', color: '#05ad61', textColor: '#000', quality: 1080 },
];

function badgesWhere(list: readonly KodikListEntry[], match: (entry: KodikListEntry) => boolean) {
  return BADGES.filter(({ quality }) =>
    list.some((entry) => sameNumber(entry.quality, quality) && match(entry)),
  ).map(({ label, color, textColor }) => ({ label, color, textColor }));
}

/** Badges of an episode row: that episode, in the current translation, of its own anime. */
export function episodeBadges(
  list: readonly KodikListEntry[],
  episode: Episode,
  translationTitle: string | undefined,
): QualityBadge[] {
  if (translationTitle === undefined) return [];
  return badgesWhere(
    list,
    (entry) =>
      entry.translation === translationTitle &&
      sameNumber(entry.episode, episode.number) &&
      sameNumber(entry.anime_id, episode.anime_id),
  );
}

/** Badges of a translation row: that translation in any episode. */
export function translationBadges(
  list: readonly KodikListEntry[],
  translationTitle: string | undefined,
): QualityBadge[] {
  if (translationTitle === undefined) return [];
  return badgesWhere(list, (entry) => entry.translation === translationTitle);
}

/** The availability list of an anime; empty on any failure, which only hides badges. */
export async function fetchAvailability(animeId: unknown): Promise<KodikListEntry[]> {
  try {
    const body = await api.get<unknown>(`kodik/kinora/list/${encodeURIComponent(String(animeId))}`);
    return Array.isArray(body) ? (body.filter(isRecord) as KodikListEntry[]) : [];
  } catch (error) {
    console.error('Ошибка загрузки:', describeError(error));
    return [];
  }
}

const NO_ENTRIES: readonly KodikListEntry[] = [];

/** Asks for the list when the caller is shown and again for another anime. */
export function useAvailability(animeId: unknown): readonly KodikListEntry[] {
  const [loaded, setLoaded] = useState<{ animeId: unknown; list: KodikListEntry[] } | null>(null);
  useEffect(() => {
    if (animeId === undefined || animeId === null) return;
    let current = true;
    void fetchAvailability(animeId).then((list) => {
      if (current) setLoaded({ animeId, list });
    });
    return () => {
      current = false;
    };
  }, [animeId]);
  // Another anime's badges never show while its own list is on the way.
  return loaded && loaded.animeId === animeId ? loaded.list : NO_ENTRIES;
}
