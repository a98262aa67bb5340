import { watchingPresence } from '../../core/presenceTexts';
import {
  animeIdOf,
  episodeAnimeIdOf,
  episodeNumberOf,
  numberOf,
  sameNumber,
  type Episode,
  type Translation,
  type VideoSource,
} from '../../core/records';
import { setRichPresence } from '../../core/richPresence';
import {
  selectCurrentAnime,
  selectCurrentEpisode,
  selectCurrentTranslation,
  selectPageProps,
  setCurrentQualities,
  setCurrentQuality,
  setCurrentTranslation,
  setPlayerMessage,
  type AppDispatch,
  type RootState,
} from '../../core/store';
import { orderSources, resolveSources, storePreferredTranslation } from './sources';
import type { PlaybackControllerApi } from '../types';

export const LOADING_MESSAGE = 'Загрузка...';

export interface SourceLoad {
  getState: () => RootState;
  dispatch: AppDispatch;
  controller: PlaybackControllerApi;
  setPanelState: (state: string) => void;
  /** False once a newer load has started (or the page has gone): the answer is dropped. */
  isCurrent: () => boolean;
}

/** Builds and plays the source list of the current episode and translation. */
export async function loadSources({ getState, dispatch, controller, setPanelState, isCurrent }: SourceLoad) {
  const state = getState();
  const anime = selectCurrentAnime(state);
  const episode = selectCurrentEpisode(state);
  const translation = selectCurrentTranslation(state);
  if (!anime || !episode || !translation) return;
  const animeId = animeIdOf(anime);
  const episodeNumber = episodeNumberOf(episode);

  dispatch(setPlayerMessage(LOADING_MESSAGE));
  // The previous video must not play on, nor be saved under this episode
  // and translation, while their sources are looked up or if none is found.
  controller.stop();
  // Records without an anime id or episode number have nothing to look up.
  const list =
    animeId === null || episodeNumber === null
      ? []
      : await resolveSources(animeId, episodeNumber, translation.title ?? '', '');
  if (!isCurrent()) return;

  setPanelState(list.length === 0 ? 'no_sources' : '');
  const ordered = orderSources(list);
  dispatch(setCurrentQualities(ordered));
  const first = ordered[0] ?? null;
  dispatch(setCurrentQuality(first));
  const playing = controller.attachSource(first?.src);

  const save = selectPageProps(getState())?.watch_save;
  if (playing && save && sameNumber(save.animeId, animeId) && sameNumber(save.episode, episodeNumber)) {
    controller.seekTo(numberOf(save.time) ?? 0);
  }
  void setRichPresence(watchingPresence(anime.titles?.russian, anime.uhd, episode.number, translation.title));
}

/** The quality menu's choice: plays that source from its own beginning. */
export function chooseQuality(
  dispatch: AppDispatch,
  controller: PlaybackControllerApi | null,
  source: VideoSource,
): void {
  dispatch(setCurrentQuality(source));
  controller?.attachSource(source.src);
}

/** The translations list's choice, remembered for the episode's anime. */
export function chooseTranslation(
  dispatch: AppDispatch,
  episode: Episode | null,
  translation: Translation,
): void {
  dispatch(setCurrentTranslation(translation));
  storePreferredTranslation(episodeAnimeIdOf(episode) ?? 0, translation.title ?? '');
}
