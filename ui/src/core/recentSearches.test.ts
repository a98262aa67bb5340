import { describe, expect, it } from 'vitest';
import { settle, withFakeHost, type FakeHost } from '../test/fakeHost';
import { addRecentSearch, readRecentSearches, removeRecentSearch } from './recentSearches';

let host: FakeHost;
withFakeHost((h) => (host = h));

const file = (name: string) => JSON.parse(host.files.get(name) ?? 'null');

describe('recent searches', () => {
  const ids = () => readRecentSearches().map((entry) => entry.anime_id);
  const add = (...list: number[]) => list.forEach((id) => addRecentSearch(id, `t${id}`, `p${id}`));

  it.each([
    { name: 'the first again leaves the list unchanged', start: [1, 2, 3], add: 3, want: [3, 2, 1] },
    { name: 'the third moves to the front', start: [1, 2, 3], add: 1, want: [1, 3, 2] },
    {
      name: 'a sixth distinct anime drops the oldest',
      start: [1, 2, 3, 4, 5],
      add: 6,
      want: [6, 5, 4, 3, 2],
    },
  ])('$name', ({ start, add: id, want }) => {
    add(...start);
    add(id);
    expect(ids()).toEqual(want);
  });

  it('stores entries with the fields the search page reads, and removes by id', async () => {
    addRecentSearch(7, 'Тетрадь', 'https://p/7.jpg');
    expect(readRecentSearches()).toEqual([{ anime_id: 7, title: 'Тетрадь', pic: 'https://p/7.jpg' }]);
    add(8);
    removeRecentSearch(99);
    expect(ids()).toEqual([8, 7]);
    removeRecentSearch(7);
    expect(ids()).toEqual([8]);
    await settle();
    expect(JSON.parse(file('local-storage.json').search_recent)).toHaveLength(1);
  });

  it('an unparsable value reads as the empty list', () => {
    localStorage.setItem('search_recent', '[{');
    expect(readRecentSearches()).toEqual([]);
    expect(console.error).toHaveBeenCalled();
  });
});
