import { useEffect, useRef } from 'react';
import {
  selectCurrentAnime,
  selectCurrentEpisode,
  selectCurrentTranslation,
  useAppDispatch,
  useAppSelector,
  useAppStore,
} from '../../core/store';
import { sameNumber } from '../../core/records';
import { loadSources } from './sourceLoading';
import { chooseStart } from './startChoice';
import type { PlaybackControllerApi } from '../types';

/**
 * Runs the start choice once per opening of the player and loads the
 * sources on open and whenever the episode or translation becomes another
 * record. An answer for a pair that is no longer current is dropped.
 */
export function usePlayerSources(
  controller: PlaybackControllerApi | null,
  setPanelState: (state: string) => void,
): void {
  const store = useAppStore();
  const dispatch = useAppDispatch();
  const animeId = useAppSelector(selectCurrentAnime)?.id;
  const episode = useAppSelector(selectCurrentEpisode);
  const translation = useAppSelector(selectCurrentTranslation);
  const panel = useRef(setPanelState);
  useEffect(() => {
    panel.current = setPanelState;
  });
  const generation = useRef(0);

  useEffect(() => {
    void chooseStart(store.getState, dispatch);
  }, [store, dispatch]);

  useEffect(() => {
    if (!controller) return;
    // Held choices of another anime wait for the start choice to replace them.
    if (animeId === undefined || !episode) return;
    if (episode.anime_id !== undefined && !sameNumber(episode.anime_id, animeId)) return;
    const mine = ++generation.current;
    void loadSources({
      getState: store.getState,
      dispatch,
      controller,
      setPanelState: (state) => panel.current(state),
      isCurrent: () => generation.current === mine,
    });
    return () => {
      // A newer load or leaving the page makes this one stale.
      if (generation.current === mine) generation.current += 1;
    };
  }, [controller, store, dispatch, animeId, episode, translation]);
}
