import { describe, expect, it } from 'vitest';
import {
  animeIdOf,
  asUserRecord,
  episodeAnimeIdOf,
  episodeNumberOf,
  firstRecord,
  isRecord,
  numberOf,
  recordsOf,
  sameEpisode,
  sameNumber,
  translationsOf,
  wholeOr0,
  type Episode,
} from './records';

describe('reading numbers of records', () => {
  it.each<[string, unknown, number | null, number]>([
    ['a number', 12, 12, 12],
    ['a fraction', 12.6, 12.6, 13],
    ['zero', 0, 0, 0],
    ['a negative number', -3, -3, -3],
    ['a numeric text', '42', 42, 42],
    ['a numeric text with spaces', ' 7 ', 7, 7],
    ['an empty text', '', null, 0],
    ['a blank text', '   ', null, 0],
    ['a word', 'seven', null, 0],
    ['null', null, null, 0],
    ['undefined', undefined, null, 0],
    ['NaN', NaN, null, 0],
    ['Infinity', Infinity, null, 0],
    ['a list holding a number', [5], null, 0],
    ['an empty list', [], null, 0],
    ['true', true, null, 0],
    ['an object', { value: 1 }, null, 0],
  ])('%s', (_name, value, number, whole) => {
    expect(numberOf(value)).toBe(number);
    expect(wholeOr0(value)).toBe(whole);
  });

  it.each<[unknown, unknown, boolean]>([
    [5, 5, true],
    [5, '5', true],
    ['5', ' 5', true],
    [5, 6, false],
    [null, null, false],
    [undefined, undefined, false],
    ['', '', false],
    [NaN, NaN, false],
    ['', 0, false],
    [[1], 1, false],
  ])('sameNumber(%j, %j) is %s', (a, b, same) => {
    expect(sameNumber(a, b)).toBe(same);
    expect(sameNumber(b, a)).toBe(same);
  });

  it('typed accessors read the named field and nothing else', () => {
    const episode = { number: '3', anime_id: 'x', season: 3 } as unknown as Episode;
    expect(episodeNumberOf(episode)).toBe(3);
    expect(episodeAnimeIdOf(episode)).toBeNull();
    expect(animeIdOf({ id: '17' as unknown as number })).toBe(17);
    expect(animeIdOf({} as never)).toBeNull();
    expect(animeIdOf(null)).toBeNull();
    expect(episodeNumberOf(undefined)).toBeNull();
  });
});

describe('reading records out of answers', () => {
  it.each<[string, unknown, boolean]>([
    ['an object', { id: 1 }, true],
    ['an empty object', {}, true],
    ['null', null, false],
    ['a list', [{ id: 1 }], false],
    ['a text', '{"id":1}', false],
    ['a number', 1, false],
    ['undefined', undefined, false],
  ])('isRecord: %s → %s', (_name, value, record) => {
    expect(isRecord(value)).toBe(record);
  });

  it('recordsOf keeps the records of a list in order and drops the rest', () => {
    const a = { id: 1 };
    const b = { id: 2 };
    expect(recordsOf([a, null, 'x', [b], 3, b, undefined])).toEqual([a, b]);
    expect(recordsOf({ content: [a] })).toEqual([]);
    expect(recordsOf(null)).toEqual([]);
    expect(recordsOf('[{"id":1}]')).toEqual([]);
  });

  it('firstRecord is the first entry only when it is a record', () => {
    const a = { id: 1 };
    expect(firstRecord([a, { id: 2 }])).toBe(a);
    expect(firstRecord([null, a])).toBeNull();
    expect(firstRecord([[a]])).toBeNull();
    expect(firstRecord([])).toBeNull();
    expect(firstRecord(a)).toBeNull();
    expect(firstRecord(undefined)).toBeNull();
  });

  it('asUserRecord needs a non-empty text user name', () => {
    expect(asUserRecord({ username: 'ann' })).toEqual({ username: 'ann' });
    for (const value of [{ username: '' }, { username: 5 }, {}, [{ username: 'ann' }], null, 'ann']) {
      expect(asUserRecord(value)).toBeNull();
    }
  });
});

describe('reading episodes', () => {
  it('translationsOf skips entries that are not records or hold none', () => {
    const dub = { title: 'Dub' };
    const subs = { title: 'Subs', note: 'subtitles' };
    const episode = {
      translations: [
        { translation: dub },
        null,
        'x',
        { translation: null },
        { translation: [subs] },
        {},
        { translation: subs },
      ],
    } as unknown as Episode;
    expect(translationsOf(episode)).toEqual([dub, subs]);
    expect(translationsOf({ translations: 'none' } as unknown as Episode)).toEqual([]);
    expect(translationsOf({})).toEqual([]);
  });

  it.each<[string, Episode | null, Episode | null, boolean]>([
    ['same identity field', { ID: 'a', number: 1 }, { ID: 'a', number: 2 }, true],
    [
      'different identity fields',
      { ID: 'a', number: 1, anime_id: 5 },
      { ID: 'b', number: 1, anime_id: 5 },
      false,
    ],
    [
      'one side has an identity field',
      { ID: 'a', number: 1, anime_id: 5 },
      { number: 1, anime_id: 5 },
      false,
    ],
    [
      'number and anime, one as text',
      { number: 1, anime_id: 5 },
      { number: '1', anime_id: 5 } as unknown as Episode,
      true,
    ],
    ['another anime', { number: 1, anime_id: 5 }, { number: 1, anime_id: 6 }, false],
    ['neither has a number', { anime_id: 5 }, { anime_id: 5 }, false],
    ['both null', null, null, true],
    ['one null', { number: 1, anime_id: 5 }, null, false],
  ])('sameEpisode: %s', (_name, a, b, same) => {
    expect(sameEpisode(a, b)).toBe(same);
    expect(sameEpisode(b, a)).toBe(same);
  });
});
