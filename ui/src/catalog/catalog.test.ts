import { describe, expect, it } from 'vitest';
import { darkenColor, isRegionRestricted } from './animeFacts';
import { columnsForWidth } from './layout';

describe('columnsForWidth', () => {
  it.each([
    [320, 1],
    [500, 1],
    [501, 2],
    [900, 2],
    [901, 3],
    [1024, 3],
    [1500, 3],
    [1501, 4],
    [1900, 4],
    [1901, 5],
    [3840, 5],
  ])('%i px gives %i', (width, columns) => {
    expect(columnsForWidth(width)).toBe(columns);
  });
});

describe('darkenColor', () => {
  it.each([
    ['#3a6b9c', 30, 'rgb(0, 30, 79)'],
    ['#ffffff', 30, 'rgb(178, 178, 178)'],
    ['#ffffff', 33, 'rgb(171, 171, 171)'],
    ['#000000', 30, 'rgb(0, 0, 0)'],
    ['#ABCDEF', 0, 'rgb(171, 205, 239)'],
    ['', 30, ''],
    [undefined, 30, ''],
    ['#3a6b9c', undefined, ''],
    ['#3a6b9c', null, ''],
    ['#zzzzzz', 30, ''],
  ])('%s by %s gives "%s"', (color, percent, expected) => {
    expect(darkenColor(color, percent)).toBe(expected);
  });
});

describe('isRegionRestricted', () => {
  it.each([
    [undefined, true],
    [null, true],
    ['', true],
    ['ru', true],
    ['RU', true],
    ['Kz', true],
    ['DE', false],
    ['us', false],
  ])('%s → %s', (country, restricted) => {
    expect(isRegionRestricted(country)).toBe(restricted);
  });
});
