import { http, HttpResponse } from 'msw';
import { describe, expect, it } from 'vitest';
import { withFakeHost } from '../../test/fakeHost';
import { setupMockServer } from '../../test/msw';
import { API, seedEpisode } from '../../test/service';
import { createRecordingStore } from '../../test/render';
import type { Episode } from '../../core/records';
import {
  selectCommonState,
  setCurrentAnime,
  setCurrentEpisode,
  setCurrentEpisodes,
  setCurrentTranslation,
  setPageProps,
  type WatchSaveRef,
} from '../../core/store';
import { chooseStart } from './startChoice';

withFakeHost(() => {});
const server = setupMockServer();

const episode = seedEpisode;
const list = [episode(1, ['X', 'JAM', 'AniDUB']), episode(2, ['Y', 'JAM']), episode(3, [])];

function serveEpisodes(answer: Episode[] | number = list) {
  const asked: string[] = [];
  server.use(
    http.get(`${API}episodes/anime/:id`, ({ params }) => {
      asked.push(String(params.id));
      return typeof answer === 'number'
        ? new HttpResponse(null, { status: answer })
        : HttpResponse.json(answer);
    }),
  );
  return asked;
}

function storeWith({
  anime = 5,
  save = null as Partial<WatchSaveRef> | null,
  held = null as Episode[] | null,
} = {}) {
  const recording = createRecordingStore();
  const { store } = recording;
  store.dispatch(setCurrentAnime({ id: anime }));
  store.dispatch(setPageProps({ id: anime, watch_save: save as WatchSaveRef | null }));
  if (held) {
    store.dispatch(setCurrentEpisodes(held));
    store.dispatch(setCurrentEpisode(held[0]));
    store.dispatch(setCurrentTranslation({ title: 'held' }));
  }
  recording.actions.length = 0;
  const choice = () => {
    const state = selectCommonState(store.getState());
    return {
      episode: state.currentEpisode?.number ?? null,
      translation: state.currentTranslation?.title ?? null,
    };
  };
  return { ...recording, choice, run: () => chooseStart(store.getState, store.dispatch) };
}

describe('choosing the start episode', () => {
  it.each([
    ['no watch_save → the first', null, 1],
    ['a watch_save of this anime → its episode', { animeId: 5, episode: 2, time: 30 }, 2],
    ['an anime id given as text still matches', { animeId: '5' as unknown as number, episode: 2 }, 2],
    ['a watch_save of another anime is ignored', { animeId: 6, episode: 2, time: 30 }, 1],
    ['a missing episode number leaves the first', { animeId: 5, episode: 9, time: 30 }, 1],
  ])('%s', async (_name, save, expected) => {
    const asked = serveEpisodes();
    const t = storeWith({ save });
    await t.run();
    expect(asked).toEqual(['5']);
    expect(selectCommonState(t.store.getState()).currentEpisodes).toEqual(list);
    expect(t.choice().episode).toBe(expected);
  });

  it('does nothing without a current anime', async () => {
    const asked = serveEpisodes();
    const t = createRecordingStore();
    await chooseStart(t.store.getState, t.store.dispatch);
    expect(asked).toEqual([]);
    expect(t.actions).toEqual([]);
  });

  it('keeps the held choice when the held episodes are this anime’s', async () => {
    const asked = serveEpisodes();
    const t = storeWith({ held: list });
    await t.run();
    expect(asked).toEqual([]);
    expect(t.actions).toEqual([]);
  });

  it('selects the held episode a watch_save names, with its start translation', async () => {
    const asked = serveEpisodes();
    localStorage.setItem('translation_5', 'JAM');
    const t = storeWith({ held: list, save: { animeId: 5, episode: 2, time: 10 } });
    await t.run();
    expect(asked).toEqual([]);
    expect(t.choice()).toEqual({ episode: 2, translation: 'JAM' });
  });

  it.each([
    ['the episode already current', { animeId: 5, episode: 1 }],
    ['an episode not held', { animeId: 5, episode: 9 }],
  ])('leaves the held choice alone for a watch_save naming %s', async (_name, save) => {
    serveEpisodes();
    const t = storeWith({ held: list, save });
    await t.run();
    expect(t.actions).toEqual([]);
  });

  it('fetches again when the held episodes are another anime’s', async () => {
    const asked = serveEpisodes();
    const t = storeWith({ held: [episode(1, ['Z'], 6)] });
    await t.run();
    expect(asked).toEqual(['5']);
    expect(t.choice()).toEqual({ episode: 1, translation: 'AniDUB' });
  });

  it('stores an empty list and chooses nothing', async () => {
    serveEpisodes([]);
    const t = storeWith();
    await t.run();
    expect(t.actions.map((a) => a.type)).toEqual(['common/setCurrentEpisodes']);
  });

  it('logs a failed fetch and chooses nothing', async () => {
    serveEpisodes(500);
    const t = storeWith();
    await t.run();
    expect(t.actions).toEqual([]);
    expect(console.error).toHaveBeenCalled();
  });
});

describe('choosing the start translation', () => {
  it.each([
    ['the stored choice for the anime', { translation_5: 'X', fav_trans: 'JAM' }, 'X'],
    ['the favourite dub', { fav_trans: 'JAM' }, 'JAM'],
    [
      'the first preferred team, from the end of the list, when nothing matches',
      { fav_trans: 'Nobody' },
      'AniDUB',
    ],
    ['a favourite differing in case only does not match', { fav_trans: 'jam' }, 'AniDUB'],
    ['a favourite differing in spaces does not match', { fav_trans: ' JAM' }, 'AniDUB'],
  ])('%s', async (_name, stored: Record<string, string>, expected) => {
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
    serveEpisodes();
    const t = storeWith();
    await t.run();
    expect(t.choice()).toEqual({ episode: 1, translation: expected });
  });

  it('is absent for an episode without translations', async () => {
    serveEpisodes([episode(3, [])]);
    const t = storeWith();
    await t.run();
    expect(t.choice()).toEqual({ episode: 3, translation: null });
    expect(t.actions.map((a) => a.type)).toContain('common/setCurrentTranslation');
  });
});
