import { api } from '../core/api';
import { findCachedAnime, storeCachedAnime } from '../core/animeCache';
import type { Anime, Episode, WatchSave } from '../core/records';
import {
  selectCurrentAnime,
  setCurrentAnime,
  type AppDispatch,
  type PageProps,
  type RootState,
} from '../core/store';
import { describeError } from '../core/errors';

const isRecord = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value);

/**
 * Shows the anime of `pageProps`: the cached record first, then the fresh
 * one. Nothing is fetched when that anime is already current.
 */
export async function loadAnime(
  pageProps: PageProps | null,
  getState: () => RootState,
  dispatch: AppDispatch,
): Promise<void> {
  const raw = pageProps?.id;
  if (raw === undefined || raw === null) return;
  const id = Number(raw);
  if (!Number.isFinite(id)) return;
  const current = selectCurrentAnime(getState());
  if (current && Number(current.id) === id) return;

  const cached = await findCachedAnime(id);
  if (cached) dispatch(setCurrentAnime(cached));
  try {
    const answer = await api.get<unknown>(`anime/ids?ids=${encodeURIComponent(String(id))}`);
    const first = Array.isArray(answer) ? answer[0] : undefined;
    if (!isRecord(first)) return;
    dispatch(setCurrentAnime(first as Anime));
    void storeCachedAnime(first as Anime);
  } catch (error) {
    console.error('Ошибка загрузки:', describeError(error));
  }
}

export async function fetchEpisodes(animeId: number): Promise<Episode[]> {
  const answer = await api.get<unknown>(`episodes/anime/${encodeURIComponent(String(animeId))}`);
  if (!Array.isArray(answer)) throw new Error('the episode list is not a list');
  return answer.filter(isRecord) as Episode[];
}

/** The newest save of an anime, or null. */
export async function fetchLatestSave(animeId: number): Promise<WatchSave | null> {
  const answer = await api.get<unknown>(`episodes/saves/anime/${encodeURIComponent(String(animeId))}?size=1`);
  const first = Array.isArray(answer) ? answer[0] : undefined;
  return isRecord(first) ? (first as WatchSave) : null;
}
