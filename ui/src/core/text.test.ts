import { describe, expect, it } from 'vitest';
import { stripDescriptionMarkup } from './description';
import { formatPlayTime } from './playTime';
import { browsingPresence, watchingPresence } from './presenceTexts';

describe('stripDescriptionMarkup', () => {
  it.each([
    ['tag pair around a word', '[b]Naruto[/b] returns', 'Naruto returns'],
    [
      'name in double brackets',
      'With [[Sasuke]] and [character=17]Sakura[/character]',
      'With Sasuke and Sakura',
    ],
    ['double form tried first', '[[a]] [x[y] z', 'a  z'],
    ['unclosed double falls back to single', '[[a] b', ' b'],
    ['stray brackets', 'a ] b [ c', 'a  b  c'],
    ['only markup', '[i][/i]', ''],
    ['plain text untouched', 'Обычный текст.', 'Обычный текст.'],
    ['missing text', undefined, ''],
    ['null text', null, ''],
  ])('%s', (_, input, expected) => {
    expect(stripDescriptionMarkup(input)).toBe(expected);
  });
});

describe('formatPlayTime', () => {
  it.each([
    [59, '00:59'],
    [65, '01:05'],
    [3600, '01:00:00'],
    [3725, '01:02:05'],
    [0, '00:00'],
    [123.9, '02:03'],
    [-1, '~'],
    [NaN, '~'],
    [Infinity, '~'],
    [undefined, '~'],
    [null, '~'],
  ])('%s gives %s', (seconds, expected) => {
    expect(formatPlayTime(seconds)).toBe(expected);
  });
});

describe('presence texts', () => {
  it('browsing names the site host with a Cyrillic Ka', () => {
    const texts = browsingPresence('https://kinora.example:8443/path');
    expect(texts).toEqual({ details: 'Смотрит аниме в 4\u041a', stateText: 'на kinora.example' });
  });

  it('cuts a 40-character title to 32 characters and marks 4K', () => {
    const title = 'Очень длинное название аниме для теста'.padEnd(40, 'я');
    expect(Array.from(title)).toHaveLength(40);
    const texts = watchingPresence(title, true, 3, 'AniDUB');
    expect(texts.details).toBe(`Смотрит ${title.slice(0, 32)} в 4\u041a`);
    expect(texts.stateText).toBe('3 серия (AniDUB)');
  });

  it('cuts by characters, not UTF-16 units', () => {
    const title = '😀'.repeat(40);
    expect(watchingPresence(title, false, 1, 'x').details).toBe('Смотрит ' + '😀'.repeat(32));
  });
});
