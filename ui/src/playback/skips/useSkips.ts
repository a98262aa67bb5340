import { useEffect } from 'react';
import { describeError } from '../../core/errors';
import {
  selectCurrentAnime,
  selectCurrentEpisode,
  selectCurrentTranslation,
  selectPageProps,
  setSkips,
  useAppDispatch,
  useAppSelector,
} from '../../core/store';
import { animeIdOf, episodeAnimeIdOf, episodeNumberOf, numberOf } from '../../core/records';
import { loadSkips } from './skips';

/**
 * Keeps the store's `skips` for the player's anime (the current anime, else
 * the page's id), episode and translation.
 * Loads when the player opens and again whenever one of the three changes;
 * an answer for an earlier choice is dropped. A failed load keeps the list.
 */
export function useSkips(): void {
  const dispatch = useAppDispatch();
  const animeId = useAppSelector(
    (state) => animeIdOf(selectCurrentAnime(state)) ?? numberOf(selectPageProps(state)?.id),
  );
  const episodeAnimeId = useAppSelector((state) => episodeAnimeIdOf(selectCurrentEpisode(state)));
  const episodeNumber = useAppSelector((state) => episodeNumberOf(selectCurrentEpisode(state)));
  const translationTitle = useAppSelector((state) => selectCurrentTranslation(state)?.title);

  useEffect(() => {
    if (animeId === null || episodeNumber === null) return;
    // An episode still held from another anime waits for the start choice to replace it.
    if (episodeAnimeId !== null && episodeAnimeId !== animeId) return;
    let current = true;
    loadSkips(animeId, episodeNumber, translationTitle).then(
      (segments) => {
        if (current) dispatch(setSkips(segments));
      },
      (error: unknown) => {
        console.error('Ошибка загрузки:', describeError(error));
      },
    );
    return () => {
      current = false;
    };
  }, [dispatch, animeId, episodeAnimeId, episodeNumber, translationTitle]);
}
