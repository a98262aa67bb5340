import { describeError } from '../../core/errors';
import { fetchEpisodes } from '../../core/episodeList';
import {
  animeIdOf,
  episodeAnimeIdOf,
  sameEpisode,
  sameNumber,
  translationsOf,
  type Episode,
  type Translation,
} from '../../core/records';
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
} from '../../core/store';
import { orderTranslations, readPreferredTranslation } from './sources';

/** The translations an episode offers, in display order. */
export function episodeTranslations(episode: Episode): Translation[] {
  return orderTranslations(translationsOf(episode));
}

/** The stored preference by exact title, else the first in display order. */
export function startTranslation(episode: Episode): Translation | null {
  const ordered = episodeTranslations(episode);
  const wanted = readPreferredTranslation(episodeAnimeIdOf(episode) ?? 0);
  return ordered.find((translation) => translation.title === wanted) ?? ordered[0] ?? null;
}

/** The episode a `watch_save` of this anime names, if the list holds it. */
function savedEpisode(state: RootState, animeId: number, episodes: Episode[]): Episode | null {
  const save = selectPageProps(state)?.watch_save;
  if (!save || !sameNumber(save.animeId, animeId)) return null;
  return (
    episodes.find(
      (episode) => sameNumber(episode.number, save.episode) && episodeAnimeIdOf(episode) === animeId,
    ) ?? null
  );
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
  const animeId = animeIdOf(anime);
  // An anime without an id has no episodes to ask for.
  if (animeId === null) return;

  const held = selectCurrentEpisodes(getState());
  if (held && held.length > 0 && episodeAnimeIdOf(held[0]) === animeId) {
    const saved = savedEpisode(getState(), animeId, held);
    const current = selectCurrentEpisode(getState());
    if (saved && !sameEpisode(saved, current)) choose(dispatch, saved);
    return;
  }

  let episodes: Episode[];
  try {
    episodes = await fetchEpisodes(animeId);
  } catch (error) {
    console.error('Ошибка загрузки:', describeError(error));
    return;
  }
  // The page may have moved on to another anime meanwhile.
  if (animeIdOf(selectCurrentAnime(getState())) !== animeId) return;
  dispatch(setCurrentEpisodes(episodes));
  if (episodes.length === 0) return;
  choose(dispatch, savedEpisode(getState(), animeId, episodes) ?? episodes[0]);
}
