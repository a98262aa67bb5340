import { api } from './api';
import { recordsOf, type Episode } from './records';

/**
 * The episode list of an anime, the one request both the anime page and the
 * player use. Rejects when the record has no id, the request fails or the
 * answer is not a list.
 */
export async function fetchEpisodes(animeId: number | null): Promise<Episode[]> {
  if (animeId === null) throw new Error('the anime has no id');
  const answer = await api.get<unknown>(`episodes/anime/${encodeURIComponent(String(animeId))}`);
  if (!Array.isArray(answer)) throw new Error('the episode list is not a list');
  return recordsOf<Episode>(answer);
}
