import { http, HttpResponse } from 'msw';
import { describe, expect, it, vi } from 'vitest';
import { withFakeHost } from '../../test/fakeHost';
import { setupMockServer } from '../../test/msw';
import { API } from '../../test/service';
import type { SkipSegment } from '../../core/records';
import {
  choiceSequence,
  filterSkips,
  findSkipAt,
  learnedAction,
  loadSkips,
  readLastActions,
  segmentAt,
} from './skips';
import { readSkipsCategory, readSkipTime } from '../../core/preferences';

withFakeHost(() => {});
const server = setupMockServer();

const opening: SkipSegment = {
  id: 1,
  from: 90,
  to: 180,
  translation: 'AniDUB',
  moderated: true,
  momentType: 'Опенинг',
};
const ending: SkipSegment = { id: 2, from: 1300, to: 1390, translation: 'AniDUB', moderated: false };

describe('finding the segment at a time', () => {
  it.each([
    { time: 87.9, tolerance: 2, found: null },
    { time: 88, tolerance: 2, found: opening },
    { time: 150, tolerance: 2, found: opening },
    { time: 180, tolerance: 2, found: opening },
    { time: 180.01, tolerance: 2, found: null },
    { time: 181, tolerance: 2, found: null },
    // Without tolerance (the hover label) the segment starts at its own start.
    { time: 89, tolerance: 0, found: null },
    { time: 90, tolerance: 0, found: opening },
    { time: 1299, tolerance: 2, found: ending },
  ])('at $time s with tolerance $tolerance', ({ time, tolerance, found }) => {
    expect(findSkipAt(time, [opening, ending], tolerance)).toBe(found);
  });

  it('takes the first of overlapping segments in list order', () => {
    const inner: SkipSegment = { id: 3, from: 100, to: 120 };
    expect(findSkipAt(110, [inner, opening])).toBe(inner);
    expect(findSkipAt(110, [opening, inner])).toBe(opening);
  });

  it('names the moment under the pointer only inside the segment', () => {
    expect(segmentAt(89, [opening])).toBeNull();
    expect(segmentAt(90, [opening])?.momentType).toBe('Опенинг');
  });

  it.each([
    { name: 'missing bounds', segment: { id: 4 } },
    { name: 'text that is no number', segment: { id: 4, from: 'start', to: 'end' } },
    { name: 'null bounds', segment: { id: 4, from: null, to: null } },
  ])('never matches a segment with $name', ({ segment }) => {
    expect(findSkipAt(0, [segment as SkipSegment], 2)).toBeNull();
    expect(findSkipAt(100, [segment as SkipSegment], 2)).toBeNull();
  });

  it('reads bounds sent as decimal text', () => {
    expect(findSkipAt(89, [{ id: 5, from: '90', to: '180' } as unknown as SkipSegment], 2)?.id).toBe(5);
  });

  it('finds nothing without a list', () => {
    expect(findSkipAt(100, null, 2)).toBeNull();
  });
});

describe('which segments are used', () => {
  const answer = [
    opening,
    ending,
    { id: 6, from: 10, to: 20, translation: 'Другая', moderated: true },
    'not a segment',
    null,
  ];

  it.each([
    { stored: null, category: 'verified', ids: [1] },
    { stored: '', category: 'verified', ids: [1] },
    { stored: 'x', category: 'verified', ids: [1] },
    { stored: 'verified', category: 'verified', ids: [1] },
    { stored: 'all', category: 'all', ids: [1, 2] },
    { stored: 'something else', category: 'all', ids: [1, 2] },
    { stored: 'none', category: 'none', ids: [] },
  ])('stored category $stored counts as $category', ({ stored, category, ids }) => {
    if (stored !== null) localStorage.setItem('skips_category', stored);
    expect(readSkipsCategory()).toBe(category);
    expect(filterSkips(answer, 'AniDUB', readSkipsCategory()).map((segment) => segment.id)).toEqual(ids);
  });

  it('keeps only the current translation, compared exactly', () => {
    expect(filterSkips(answer, 'Другая', 'all').map((segment) => segment.id)).toEqual([6]);
    expect(filterSkips(answer, 'anidub', 'all')).toEqual([]);
  });

  it('asks for one episode and keeps what the filters allow', async () => {
    const paths: string[] = [];
    server.use(
      http.get(`${API}skips/find/:anime/:episode`, ({ request }) => {
        paths.push(new URL(request.url).pathname);
        return HttpResponse.json(answer);
      }),
    );
    await expect(loadSkips(5, 3, 'AniDUB')).resolves.toEqual([opening]);
    expect(paths).toEqual(['/skips/find/5/3']);
  });

  it.each([
    { name: 'a server error', reply: () => new HttpResponse(null, { status: 500 }) },
    { name: 'an answer that is not a list', reply: () => HttpResponse.json({ content: [opening] }) },
  ])('rejects on $name', async ({ reply }) => {
    server.use(http.get(`${API}skips/find/:anime/:episode`, reply));
    await expect(loadSkips(5, 3, 'AniDUB')).rejects.toThrow();
  });
});

describe('the skip length', () => {
  it.each([
    { stored: null, seconds: 80 },
    { stored: '5', seconds: 80 },
    { stored: '9.9', seconds: 80 },
    { stored: '10', seconds: 10 },
    { stored: '85', seconds: 85 },
    { stored: '92.5', seconds: 92.5 },
    { stored: '300', seconds: 300 },
    { stored: '301', seconds: 80 },
    { stored: '0', seconds: 80 },
    { stored: '', seconds: 80 },
    { stored: 'abc', seconds: 80 },
  ])('stored $stored gives $seconds s', ({ stored, seconds }) => {
    if (stored !== null) localStorage.setItem('skipTime', stored);
    expect(readSkipTime()).toBe(seconds);
  });

  it('falls back to 80 with a console line when the value cannot be read', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('storage is gone');
    });
    expect(readSkipTime()).toBe(80);
    expect(console.error).toHaveBeenCalled();
  });
});

describe('the stored choices', () => {
  it.each([
    { stored: null, read: [], learned: '' },
    { stored: 'skip', read: ['skip'], learned: '' },
    { stored: 'skip,skip', read: ['skip', 'skip'], learned: 'skip' },
    { stored: 'no_skip,no_skip,skip', read: ['no_skip', 'no_skip', 'skip'], learned: 'no_skip' },
    { stored: 'no_skip,skip', read: ['no_skip', 'skip'], learned: '' },
    { stored: 'skip,no_skip,no_skip', read: ['skip', 'no_skip', 'no_skip'], learned: '' },
    { stored: ',skip,,skip', read: ['skip', 'skip'], learned: 'skip' },
    { stored: 'jump,jump', read: ['jump', 'jump'], learned: '' },
  ])('$stored is read as $read and learns "$learned"', ({ stored, read, learned }) => {
    if (stored !== null) localStorage.setItem('skip_module_last_actions', stored);
    expect(readLastActions()).toEqual(read);
    expect(learnedAction(readLastActions())).toBe(learned);
  });

  it.each([
    { choice: 'skip' as const, found: ['no_skip', 'skip'], stored: 'skip,no_skip,skip' },
    { choice: 'no_skip' as const, found: [], stored: 'no_skip' },
    { choice: 'skip' as const, found: ['skip', 'no_skip', 'no_skip'], stored: 'skip,skip,no_skip' },
  ])('$choice in front of $found stores $stored', ({ choice, found, stored }) => {
    expect(choiceSequence(choice, found)).toBe(stored);
  });
});
