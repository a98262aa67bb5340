import { takeHandedOverJson } from '../core/persistence';
import type { Anime } from '../core/records';
import { addHomeBlock, type AppDispatch } from '../core/store';

/** The home page's blocks, in the order shown; block n is cached in "home_n.json". */
export const HOME_BLOCKS = [
  { title: 'Сейчас смотрят', request: 'anime/filter?size=15&page=0&in_rotate=true' },
  { title: 'Доступно в 4К', request: 'anime/filter?size=15&page=0&uhd=true' },
  { title: 'Онгоинги', request: 'anime/filter?size=15&page=0&score_start=7&status=ongoing&kind=tv' },
  { title: 'Лучшее', request: 'anime/filter?size=15&page=0&score_start=9' },
] as const;

export const homeBlockFile = (index: number) => `home_${index}.json`;

/**
 * Puts the blocks whose files the host handed over with the page into the
 * store, so that the first render already shows their cards. Returns the
 * files of the other blocks, still to be read.
 */
export function showHandedOverBlocks(dispatch: AppDispatch): string[] {
  const unread: string[] = [];
  HOME_BLOCKS.forEach((block, index) => {
    const animes = takeHandedOverJson(homeBlockFile(index));
    if (Array.isArray(animes)) dispatch(addHomeBlock({ title: block.title, animes: animes as Anime[] }));
    else unread.push(homeBlockFile(index));
  });
  return unread;
}
