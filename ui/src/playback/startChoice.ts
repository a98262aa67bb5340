import { api } from '../core/api';
import { describeError } from '../core/errors';
import type { Episode, Translation } from '../core/records';
import {
  selectCurrentAnime,
  selectCurrentEpisode,
  selectCurrentEpisodes,
  selectPageProps,
  setCurrentEpisode,
  setCurrentEpisodes,
  setCurrentTranslation,
  type AppDispatch,
  type RootState,
} from '../core/store';
import { orderTranslations, readPreferredTranslation } from './sources';

const isRecord = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value);

/** The translations an episode offers, in display order. */
export function episodeTranslations(episode: Episode): Translation[] {
  const entries = Array.isArray(episode.translations) ? episode.translations : [];
  return orderTranslations(
    entries.map((entry) => entry?.translation).filter((t): t is Translation => isRecord(t)),
  );
}

/** The stored preference by exact title, else the first in display order. */
export function startTranslation(episode: Episode): Translation | null {
  const ordered = episodeTranslations(episode);
  const wanted = readPreferredTranslation(Number(episode.anime_id));
  return ordered.find((translation) => translation.title === wanted) ?? ordered[0] ?? null;
}

/** The episode a `watch_save` of this anime names, if the list holds it. */
function savedEpisode(state: RootState, animeId: number, episodes: Episode[]): Episode | null {
  const save = selectPageProps(state)?.watch_save;
  if (!save || Number(save.animeId) !== animeId) return null;
  return (
    episodes.find(
      (episode) => Number(episode.number) === Number(save.episode) && Number(episode.anime_id) === animeId,
    ) ?? null
  );
}

/** Records of the service are compared by identity field, not by object. */
function sameEpisode(a: Episode | null, b: Episode | null): boolean {
  if (!a || !b) return a === b;
  if (a.ID !== undefined || b.ID !== undefined) return a.ID === b.ID;
  return Number(a.number) === Number(b.number) && Number(a.anime_id) === Number(b.anime_id);
}

function choose(dispatch: AppDispatch, episode: Episode) {
  dispatch(setCurrentEpisode(episode));
  dispatch(setCurrentTranslation(startTranslation(episode)));
}

/**
 * Picks the episode and translation the player starts with. Held episodes of
 * the same anime are not fetched again; then only a `watch_save` naming
 * another held episode changes the choice.
 */
export async function chooseStart(getState: () => RootState, dispatch: AppDispatch): Promise<void> {
  const anime = selectCurrentAnime(getState());
  if (!anime) return;
  const animeId = Number(anime.id);

  const held = selectCurrentEpisodes(getState());
  if (held && held.length > 0 && Number(held[0].anime_id) === animeId) {
    const saved = savedEpisode(getState(), animeId, held);
    const current = selectCurrentEpisode(getState());
    if (saved && !sameEpisode(saved, current)) choose(dispatch, saved);
    return;
  }

  let episodes: Episode[];
  try {
    const answer = await api.get<unknown>(`episodes/anime/${animeId}`);
    if (!Array.isArray(answer)) throw new Error('the episode list is not a list');
    episodes = answer.filter(isRecord) as Episode[];
  } catch (error) {
    console.error('Ошибка загрузки:', describeError(error));
    return;
  }
  // The page may have moved on to another anime meanwhile.
  if (Number(selectCurrentAnime(getState())?.id) !== animeId) return;
  dispatch(setCurrentEpisodes(episodes));
  if (episodes.length === 0) return;
  choose(dispatch, savedEpisode(getState(), animeId, episodes) ?? episodes[0]);
}
