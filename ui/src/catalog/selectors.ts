import type { Anime } from '../core/records';
import type { RootState } from '../core/store';

/** The list of the home block with this title; null until one arrived. */
export const selectHomeBlockAnimes =
  (title: string) =>
  (state: RootState): Anime[] | null =>
    state.common.common.homePageLists.find((block) => block.title === title)?.animes ?? null;
