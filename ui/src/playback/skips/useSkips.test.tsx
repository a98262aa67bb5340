import { act, waitFor } from '@testing-library/react';
import { http, HttpResponse } from 'msw';
import { describe, expect, it } from 'vitest';
import { settle, withFakeHost } from '../../test/fakeHost';
import { setupMockServer } from '../../test/msw';
import { API } from '../../test/service';
import { createRecordingStore, renderRecording } from '../../test/render';
import type { SkipSegment } from '../../core/records';
import {
  selectSkips,
  setCurrentAnime,
  setCurrentEpisode,
  setCurrentTranslation,
  setPageProps,
  setSkips,
  type AppStore,
} from '../../core/store';
import { useSkips } from './useSkips';

withFakeHost(() => {});
const server = setupMockServer();

function Loader() {
  useSkips();
  return null;
}

/** Segments of one episode, for two translations, moderated and not. */
const segmentsOf = (episode: number): SkipSegment[] => [
  { id: `${episode}-a`, from: 90, to: 180, translation: 'AniDUB', moderated: true },
  { id: `${episode}-b`, from: 1300, to: 1390, translation: 'AniDUB', moderated: false },
  { id: `${episode}-c`, from: 95, to: 185, translation: 'Субтитры', moderated: true },
];

interface Gate {
  open(): void;
  wait: Promise<void>;
}
const gate = (): Gate => {
  let open = () => {};
  const wait = new Promise<void>((resolve) => (open = resolve));
  return { open, wait };
};

/** Serves every episode; an episode with a gate answers once the test opens it. */
function serve({ gates = {} as Record<string, Gate>, status = 200 } = {}) {
  const asked: string[] = [];
  server.use(
    http.get(`${API}skips/find/:anime/:episode`, async ({ params }) => {
      const key = `${params.anime}/${params.episode}`;
      asked.push(key);
      await gates[key]?.wait;
      if (status !== 200) return new HttpResponse(null, { status });
      return HttpResponse.json(segmentsOf(Number(params.episode)));
    }),
  );
  return asked;
}

function open(setup: (store: AppStore) => void) {
  const recording = createRecordingStore();
  setup(recording.store);
  return renderRecording(<Loader />, recording);
}

const playerAt =
  (episode: number | null, translation: string | null, id: number | null = 5) =>
  (store: AppStore) => {
    store.dispatch(setPageProps(id === null ? {} : { id }));
    if (episode !== null) store.dispatch(setCurrentEpisode({ ID: episode, number: episode, anime_id: 5 }));
    if (translation !== null) store.dispatch(setCurrentTranslation({ title: translation }));
  };

const ids = (store: AppStore) => selectSkips(store.getState())?.map((segment) => segment.id) ?? null;

describe('skip segments of the player', () => {
  it.each([
    { category: null, translation: 'AniDUB', expected: ['1-a'] },
    { category: 'all', translation: 'AniDUB', expected: ['1-a', '1-b'] },
    { category: 'verified', translation: 'Субтитры', expected: ['1-c'] },
    { category: 'none', translation: 'AniDUB', expected: [] },
  ])(
    'loads on opening: category $category, translation $translation',
    async ({ category, translation, expected }) => {
      if (category !== null) localStorage.setItem('skips_category', category);
      const asked = serve();
      const { store } = open(playerAt(1, translation));
      await waitFor(() => expect(ids(store)).toEqual(expected));
      expect(asked).toEqual(['5/1']);
    },
  );

  it('reloads when the episode or the translation changes, not when the same ones are set again', async () => {
    const asked = serve();
    const { store } = open(playerAt(1, 'AniDUB'));
    await waitFor(() => expect(ids(store)).toEqual(['1-a']));
    act(() => {
      store.dispatch(setCurrentEpisode({ ID: 2, number: 2, anime_id: 5 }));
    });
    await waitFor(() => expect(ids(store)).toEqual(['2-a']));
    act(() => {
      store.dispatch(setCurrentTranslation({ title: 'Субтитры' }));
    });
    await waitFor(() => expect(ids(store)).toEqual(['2-c']));
    act(() => {
      store.dispatch(setCurrentTranslation({ title: 'Субтитры', note: 'subtitles' }));
      store.dispatch(setCurrentEpisode({ ID: 2, number: 2, anime_id: 5 }));
    });
    await settle();
    expect(asked).toEqual(['5/1', '5/2', '5/2']);
  });

  it('drops the answer for an episode that is no longer current', async () => {
    const first = gate();
    serve({ gates: { '5/1': first } });
    const { store } = open(playerAt(1, 'AniDUB'));
    await settle();
    act(() => {
      store.dispatch(setCurrentEpisode({ ID: 2, number: 2, anime_id: 5 }));
    });
    await waitFor(() => expect(ids(store)).toEqual(['2-a']));
    first.open();
    await settle();
    expect(ids(store)).toEqual(['2-a']);
  });

  it('drops an answer that arrives after the player closed', async () => {
    const first = gate();
    serve({ gates: { '5/1': first } });
    const { store, unmount } = open(playerAt(1, 'AniDUB'));
    await settle();
    unmount();
    first.open();
    await settle();
    expect(ids(store)).toBeNull();
  });

  it('keeps the list it has when a load fails', async () => {
    const asked = serve({ status: 500 });
    const kept: SkipSegment[] = [{ id: 'kept', from: 1, to: 2, translation: 'AniDUB', moderated: true }];
    const { store } = open((s) => {
      s.dispatch(setSkips(kept));
      playerAt(1, 'AniDUB')(s);
    });
    await waitFor(() => expect(asked).toEqual(['5/1']));
    await settle();
    expect(selectSkips(store.getState())).toBe(kept);
  });

  it.each([
    { name: 'no episode yet', anime: 5, props: { id: 5 }, episode: null, asked: [] },
    { name: 'no anime id', anime: null, props: {}, episode: { number: 1, anime_id: 5 }, asked: [] },
    { name: 'an episode without a number', anime: 5, props: {}, episode: { anime_id: 5 }, asked: [] },
    {
      name: 'an episode held from another anime',
      anime: 5,
      props: {},
      episode: { number: 4, anime_id: 3 },
      asked: [],
    },
    {
      name: 'the current anime',
      anime: 5,
      props: { id: 9 },
      episode: { number: 2, anime_id: 5 },
      asked: ['5/2'],
    },
    { name: "only the page's id", anime: null, props: { id: 7 }, episode: { number: 1 }, asked: ['7/1'] },
  ])(
    'asks only once anime and episode are known: $name',
    async ({ anime, props, episode, asked: expected }) => {
      const asked = serve();
      open((store) => {
        if (anime !== null) store.dispatch(setCurrentAnime({ id: anime }));
        store.dispatch(setPageProps(props));
        store.dispatch(setCurrentEpisode(episode));
        store.dispatch(setCurrentTranslation({ title: 'AniDUB' }));
      });
      await settle();
      expect(asked).toEqual(expected);
    },
  );

  it('loads once the start choice replaces an episode of another anime', async () => {
    const asked = serve();
    const { store } = open((s) => {
      s.dispatch(setCurrentAnime({ id: 5 }));
      s.dispatch(setCurrentEpisode({ ID: 31, number: 4, anime_id: 3 }));
      s.dispatch(setCurrentTranslation({ title: 'AniDUB' }));
    });
    await settle();
    act(() => {
      store.dispatch(setCurrentEpisode({ ID: 51, number: 1, anime_id: 5 }));
    });
    await waitFor(() => expect(ids(store)).toEqual(['1-a']));
    expect(asked).toEqual(['5/1']);
  });
});
