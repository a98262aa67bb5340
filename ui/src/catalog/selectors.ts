import type { Anime } from '../core/records';
import { selectHomePageLists, type RootState } from '../core/store';

/** The list of the home block with this title; null until one arrived. */
export const selectHomeBlockAnimes =
  (title: string) =>
  (state: RootState): Anime[] | null =>
    selectHomePageLists(state).find((block) => block.title === title)?.animes ?? null;

/** True once every block of the home page has something to show. */
export const selectAllHomeBlocksFilled =
  (titles: readonly string[]) =>
  (state: RootState): boolean => {
    const lists = selectHomePageLists(state);
    return titles.every((title) => (lists.find((block) => block.title === title)?.animes.length ?? 0) > 0);
  };
