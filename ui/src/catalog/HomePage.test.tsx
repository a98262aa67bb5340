import { act, waitFor } from '@testing-library/react';
import { http, HttpResponse } from 'msw';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { settle, withFakeHost, type FakeHost } from '../test/fakeHost';
import { setupMockServer } from '../test/msw';
import { API } from '../test/service';
import { createRecordingStore, renderRecording } from '../test/render';
import { addHomeBlock } from '../core/store';
import type { Anime } from '../core/records';
import { HomePage } from './HomePage';
import { HOME_BLOCKS } from './homeBlocks';

let host: FakeHost;
withFakeHost((h) => (host = h));
const server = setupMockServer();

const animes = (prefix: string, n = 15): Anime[] =>
  Array.from({ length: n }, (_, i) => ({ id: i + 1, titles: { russian: `${prefix} ${i + 1}` } }));

/** Answers each block's request with its own list; `hold` keeps the answers back until released. */
function answerBlocks({ fail = false } = {}) {
  const seen: string[] = [];
  let release = () => {};
  const held = new Promise<void>((resolve) => (release = resolve));
  server.use(
    http.get(`${API}anime/filter`, async ({ request }) => {
      const url = new URL(request.url);
      const path = url.href.slice(API.length);
      seen.push(path);
      await held;
      if (fail) return new HttpResponse(null, { status: 503 });
      const index = HOME_BLOCKS.findIndex((block) => block.request === path);
      return HttpResponse.json(animes(`fresh${index}`));
    }),
  );
  return { seen, release };
}

const blockTitles = () => [...document.querySelectorAll('.index-page-block-title')].map((t) => t.textContent);
const cardsOf = (i: number) => {
  const block = document.querySelectorAll('.index-page-block').item(i);
  return [...block.querySelectorAll('.index-block-content-element-title')].map((t) => t.textContent);
};
const spinners = () => document.querySelectorAll('.index-page-block-title .loader').length;

const originalWidth = window.innerWidth;
afterEach(() => {
  window.innerWidth = originalWidth;
});

describe('home page', () => {
  it('sends the four requests of the table and shows each answer under its title', async () => {
    const { seen, release } = answerBlocks();
    renderRecording(<HomePage />);
    await waitFor(() => expect(seen).toHaveLength(4));
    expect([...seen].sort()).toEqual(HOME_BLOCKS.map((b) => b.request).sort());
    expect(HOME_BLOCKS.map((b) => b.title)).toEqual([
      'Сейчас смотрят',
      'Доступно в 4К',
      'Онгоинги',
      'Лучшее',
    ]);
    expect(spinners()).toBe(4);
    release();
    await waitFor(() => expect(spinners()).toBe(0));
    expect(blockTitles()).toEqual(HOME_BLOCKS.map((b) => b.title));
    expect(cardsOf(2)).toEqual(['fresh2 1', 'fresh2 2', 'fresh2 3', 'fresh2 4', 'fresh2 5', 'fresh2 6']);
    await settle();
    // Each answer is cached under its block number, and its records in the anime cache.
    expect(JSON.parse(host.files.get('home_3.json')!)).toEqual(animes('fresh3'));
    expect(JSON.parse(host.files.get('animes.json')!).length).toBeGreaterThan(0);
  });

  it('shows the cached lists before the answers, and keeps them with the spinner when requests fail', async () => {
    host.files.set('home_0.json', JSON.stringify(animes('cached0')));
    host.files.set('home_3.json', JSON.stringify(animes('cached3')));
    const { release } = answerBlocks({ fail: true });
    renderRecording(<HomePage />);
    await waitFor(() => expect(cardsOf(0)).toHaveLength(6));
    expect(cardsOf(0)[0]).toBe('cached0 1');
    expect(cardsOf(3)[0]).toBe('cached3 1');
    expect(cardsOf(1)).toEqual([]);
    release();
    await settle();
    expect(spinners()).toBe(4);
    expect(cardsOf(0)[0]).toBe('cached0 1');
    expect(host.files.has('home_1.json')).toBe(false);
  });

  it('marks the first render with cards in every block, once per visit', async () => {
    const mark = vi.spyOn(performance, 'mark');
    host.files.set('home_0.json', JSON.stringify(animes('cached0')));
    const { release } = answerBlocks();
    renderRecording(<HomePage />);
    await waitFor(() => expect(cardsOf(0)).toHaveLength(6));
    // One block from its cache is not the home page yet.
    expect(mark).not.toHaveBeenCalledWith('kinora:home-ready');
    release();
    await waitFor(() => expect(cardsOf(3)).toHaveLength(6));
    await settle();
    expect(mark.mock.calls.filter(([name]) => name === 'kinora:home-ready')).toHaveLength(1);
    mark.mockRestore();
  });

  it('blocks the store holds already show in the first render and are not read from their files', async () => {
    const mark = vi.spyOn(performance, 'mark');
    const given = createRecordingStore();
    HOME_BLOCKS.forEach((b, i) =>
      given.store.dispatch(addHomeBlock({ title: b.title, animes: animes(`held${i}`) })),
    );
    for (let i = 0; i < 4; i++) host.files.set(`home_${i}.json`, JSON.stringify(animes(`file${i}`)));
    const { seen } = answerBlocks();
    renderRecording(<HomePage />, given);
    expect([0, 1, 2, 3].map((i) => cardsOf(i)[0])).toEqual(['held0 1', 'held1 1', 'held2 1', 'held3 1']);
    expect(mark).toHaveBeenCalledWith('kinora:home-ready');
    // The answers are still asked for; the files never replace what is shown.
    await waitFor(() => expect(seen).toHaveLength(4));
    await settle();
    expect(cardsOf(0)[0]).toBe('held0 1');
    expect(host.calls.filter((c) => c.cmd === 'read_json')).toEqual([]);
    mark.mockRestore();
  });

  it('first start offline: four titles with spinners and no cards', async () => {
    server.use(http.get(`${API}anime/filter`, () => HttpResponse.error()));
    renderRecording(<HomePage />);
    await waitFor(() => expect(spinners()).toBe(4));
    await settle();
    expect(blockTitles()).toEqual(HOME_BLOCKS.map((b) => b.title));
    expect(document.querySelectorAll('.index-block-content-element')).toHaveLength(0);
  });

  it.each([
    [500, 2],
    [800, 4],
    [1024, 6],
    [1600, 8],
    [1920, 10],
  ])('a window %i px wide draws %i cards a block and follows resizes', async (width, cards) => {
    for (let i = 0; i < 4; i++) host.files.set(`home_${i}.json`, JSON.stringify(animes(`c${i}`)));
    answerBlocks();
    const { unmount } = renderRecording(<HomePage />);
    await waitFor(() => expect(cardsOf(0)).toHaveLength(6));
    act(() => {
      window.innerWidth = width;
      window.dispatchEvent(new Event('resize'));
    });
    expect([0, 1, 2, 3].map((i) => cardsOf(i).length)).toEqual([cards, cards, cards, cards]);
    const removed = vi.spyOn(window, 'removeEventListener');
    unmount();
    expect(removed).toHaveBeenCalledWith('resize', expect.any(Function));
  });

  it('sets the browsing activity each time it is shown', async () => {
    answerBlocks();
    const { unmount } = renderRecording(<HomePage />);
    unmount();
    renderRecording(<HomePage />);
    await settle();
    const calls = host.calls.filter((c) => c.cmd === 'update_rich_presence');
    expect(calls.map((c) => c.args)).toEqual([
      { details: 'Смотрит аниме в 4К', stateText: 'на kinora.example', largeImage: 'your_image_key' },
      { details: 'Смотрит аниме в 4К', stateText: 'на kinora.example', largeImage: 'your_image_key' },
    ]);
  });
});
