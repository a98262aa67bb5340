import { api } from '../core/api';
import { findCachedAnime, storeCachedAnime } from '../core/animeCache';
import { animeIdOf, firstRecord, numberOf, type Anime, type WatchSave } from '../core/records';
import {
  selectCurrentAnime,
  setCurrentAnime,
  type AppDispatch,
  type PageProps,
  type RootState,
} from '../core/store';
import { describeError } from '../core/errors';

/**
 * Shows the anime of `pageProps`: the cached record first, then the fresh
 * one. Nothing is fetched when that anime is already current.
 */
export async function loadAnime(
  pageProps: PageProps | null,
  getState: () => RootState,
  dispatch: AppDispatch,
): Promise<void> {
  const id = numberOf(pageProps?.id);
  if (id === null) return;
  if (animeIdOf(selectCurrentAnime(getState())) === id) return;

  const cached = await findCachedAnime(id);
  if (cached) dispatch(setCurrentAnime(cached));
  try {
    const answer = await api.get<unknown>(`anime/ids?ids=${encodeURIComponent(String(id))}`);
    const first = firstRecord<Anime>(answer);
    if (!first) return;
    dispatch(setCurrentAnime(first));
    void storeCachedAnime(first);
  } catch (error) {
    console.error('Ошибка загрузки:', describeError(error));
  }
}

/** The newest save of an anime, or null; an anime without an id has none. */
export async function fetchLatestSave(animeId: number | null): Promise<WatchSave | null> {
  if (animeId === null) return null;
  const answer = await api.get<unknown>(`episodes/saves/anime/${encodeURIComponent(String(animeId))}?size=1`);
  return firstRecord<WatchSave>(answer);
}
