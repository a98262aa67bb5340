import { describe, expect, it } from 'vitest';
import type { Episode } from '../../core/records';
import { findNextEpisode } from './episodes';

const ep = (ID: number, number: number, ...titles: string[]): Episode => ({
  ID,
  number,
  translations: titles.map((title) => ({ translation: { title, note: 'voice' } })),
});

const list = [
  ep(1, 1, 'Студия А', 'Студия Б'),
  ep(2, 2, 'Студия Б'),
  ep(3, 3, 'Студия А'),
  ep(4, 3, 'Студия Б'),
];

describe('findNextEpisode', () => {
  it.each([
    ['the next number in the same translation', list[0], 'Студия Б', 2],
    ['the next number exists but lacks the translation', list[0], 'Студия А', null],
    ['of two records of the next number, the one with the translation', list[1], 'Студия Б', 4],
    ['no current episode starts from 0', null, 'Студия А', 1],
    ['the last number has no next', list[3], 'Студия Б', null],
    ['an empty title matches no track', list[0], '', null],
  ])('%s', (_name, current, title, expectedId) => {
    expect(findNextEpisode(current, list, title)?.ID ?? null).toBe(expectedId);
  });

  it('finds nothing in a missing list', () => {
    expect(findNextEpisode(list[0], null, 'Студия Б')).toBeNull();
  });
});
