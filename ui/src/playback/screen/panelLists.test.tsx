import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { http, HttpResponse } from 'msw';
import { beforeEach, describe, expect, it } from 'vitest';
import { settle, withFakeHost } from '../../test/fakeHost';
import { setupMockServer } from '../../test/msw';
import { API } from '../../test/service';
import { renderRecording } from '../../test/render';
import type { Episode } from '../../core/records';
import { getStoredValue } from '../../core/persistence';
import {
  selectCurrentEpisode,
  selectCurrentTranslation,
  setCurrentAnime,
  setCurrentEpisode,
  setCurrentEpisodes,
  setCurrentTranslation,
  type AppStore,
} from '../../core/store';
import { episodeBadges, translationBadges, type KodikListEntry } from '../sources/availability';
import { EpisodeList } from './EpisodeList';
import { TranslationList } from './TranslationList';

withFakeHost(() => {});
const server = setupMockServer();

const list: KodikListEntry[] = [
  { translation: 'AniDUB', episode: 1, anime_id: 5, quality: 2160 },
  { translation: 'AniDUB', episode: 1, anime_id: 5, quality: 1080 },
  { translation: 'AniDUB', episode: 2, anime_id: 5, quality: 1080 },
  { translation: 'JAM', episode: 2, anime_id: 5, quality: 2160 },
  { translation: 'JAM', episode: 3, anime_id: 9, quality: 1080 },
  { translation: 'Субтитры', episode: 1, anime_id: 5, quality: 720 },
];
const ep = (number: number, anime_id = 5): Episode => ({ ID: anime_id * 100 + number, number, anime_id });
const labels = (badges: { label: string }[]) => badges.map((badge) => badge.label);

describe('quality badges', () => {
  it.each([
    ['both, 4K first', ep(1), 'AniDUB', ['4K', '1080p']],
    ['only the episode and translation asked', ep(2), 'AniDUB', ['1080p']],
    ['another translation of the same episode', ep(2), 'JAM', ['4K']],
    ['an entry of another anime does not count', ep(3), 'JAM', []],
    ['the same number in the entry’s own anime', ep(3, 9), 'JAM', ['1080p']],
    ['qualities other than 2160 and 1080 give none', ep(1), 'Субтитры', []],
    ['no current translation, no badges', ep(1), undefined, []],
    [
      'numbers sent as texts still match',
      { ID: 1, number: '1', anime_id: '5' } as unknown as Episode,
      'AniDUB',
      ['4K', '1080p'],
    ],
  ])('episode row: %s', (_name, episode, title, expected) => {
    expect(labels(episodeBadges(list, episode, title))).toEqual(expected);
  });

  it.each([
    ['any episode of any anime counts', 'JAM', ['4K', '1080p']],
    ['AniDUB', 'AniDUB', ['4K', '1080p']],
    ['a title in another case is another title', 'anidub', []],
    ['720 only', 'Субтитры', []],
  ])('translation row: %s', (_name, title, expected) => {
    expect(labels(translationBadges(list, title))).toEqual(expected);
  });

  it('gives each badge its colour', () => {
    expect(episodeBadges(list, ep(1), 'AniDUB').map(({ label, color }) => [label, color])).toEqual([
      ['4K', '#e80031'],
      ['1080p', '#05ad61'],
    ]);
  });
});

const translation = (title: string, note = 'voice') => ({ translation: { title, note } });
const episodes: Episode[] = [
  {
    ID: 501,
    number: 1,
    season: 1,
    anime_id: 5,
    picture: 'https://media.example/1.jpg',
    translations: [translation('AniDUB')],
  },
  {
    ID: 502,
    number: 2,
    season: 1,
    anime_id: 5,
    picture: 'https://media.example/2.jpg',
    translations: [
      translation('X'),
      translation('JAM'),
      translation('Субтитры', 'subtitles'),
      translation('AniDUB'),
    ],
  },
];

describe('episode and translation lists', () => {
  let requests: string[];
  let answer: (id: string) => Response | Promise<Response>;

  beforeEach(() => {
    requests = [];
    answer = () => HttpResponse.json(list);
    server.use(
      http.get(`${API}kodik/kinora/list/:id`, ({ params }) => {
        requests.push(params.id as string);
        return answer(params.id as string);
      }),
    );
  });

  function storeWith(store: AppStore) {
    store.dispatch(setCurrentAnime({ id: 5 }));
    store.dispatch(setCurrentEpisodes(episodes));
    store.dispatch(setCurrentEpisode(episodes[1]));
    store.dispatch(setCurrentTranslation(episodes[1].translations![0].translation!));
  }

  const TEXT_PARTS =
    '.episode_button_pre, .episode_button_info > span:not(.episode_button_info_title_block), .episode_button_info_title, .episode_button_picked';
  const rows = () =>
    [...document.querySelectorAll('.episode_button')].map((row) => ({
      active: row.classList.contains('active'),
      // In document order: a selector list may come back grouped by selector.
      text: [...row.querySelectorAll('*')]
        .filter((part) => part.matches(TEXT_PARTS))
        .map((part) => part.textContent)
        .join('|'),
      tags: [...row.querySelectorAll('.episode_button_info_tag')].map((tag) => tag.textContent).join(' '),
    }));

  it('lists the episodes with position, number, season, badges and the current one picked', async () => {
    const view = renderRecording(<EpisodeList />);
    act(() => {
      storeWith(view.store);
      view.store.dispatch(setCurrentTranslation({ title: 'AniDUB' }));
    });
    await waitFor(() => expect(rows()[1]?.tags).toBe('1080p'));
    expect(rows()).toEqual([
      { active: false, text: '1|1 эпизод|1 сезон', tags: '4K 1080p' },
      { active: true, text: '2|2 эпизод|1 сезон|Выбрано', tags: '1080p' },
    ]);
    const image = document.querySelector('.episode_button_image') as HTMLElement;
    expect(image.style.backgroundImage).toContain('https://media.example/1.jpg');
    expect(image.querySelector('.episode_button_image_tags .episode_button_info_tag')).not.toBeNull();
    expect(requests).toEqual(['5']);
    // A click only makes it current: the panel stays, nothing else is asked.
    view.actions.length = 0;
    fireEvent.click(screen.getByRole('button', { name: /1 эпизод/ }));
    expect(view.actions).toEqual([setCurrentEpisode(episodes[0])]);
    expect(selectCurrentEpisode(view.store.getState())).toBe(episodes[0]);
    expect(rows().map((row) => row.active)).toEqual([true, false]);
  });

  it('orders the translations, marks the current one and chooses by click', async () => {
    const view = renderRecording(<TranslationList />);
    act(() => storeWith(view.store));
    await waitFor(() => expect(rows()[0]?.tags).toBe('4K 1080p'));
    expect(rows()).toEqual([
      { active: false, text: 'AniDUB|Озвучка', tags: '4K 1080p' },
      { active: false, text: 'JAM|Озвучка', tags: '4K 1080p' },
      { active: true, text: 'X|Озвучка|Выбрано', tags: '' },
      { active: false, text: 'Субтитры|Субтитры', tags: '' },
    ]);
    fireEvent.click(within(document.body).getByRole('button', { name: /^JAM/ }));
    expect(selectCurrentTranslation(view.store.getState())).toEqual({ title: 'JAM', note: 'voice' });
    await settle();
    expect(getStoredValue('translation_5')).toBe('JAM');
    expect(rows().map((row) => row.active)).toEqual([false, true, false, false]);
  });

  it.each([
    ['a server error', () => new HttpResponse(null, { status: 500 })],
    ['an answer that is not a list', () => HttpResponse.json({ error: 'nope' })],
  ])('shows no badges after %s', async (_name, failure) => {
    answer = failure;
    const view = renderRecording(<TranslationList />);
    act(() => storeWith(view.store));
    await waitFor(() => expect(requests).toEqual(['5']));
    await settle();
    expect(rows()).toHaveLength(4);
    expect(document.querySelector('.episode_button_info_tag')).toBeNull();
  });

  it('asks again for another anime and shows no badges until its own list arrives', async () => {
    let release: () => void = () => {};
    const view = renderRecording(<TranslationList />);
    act(() => storeWith(view.store));
    await waitFor(() => expect(document.querySelector('.episode_button_info_tag')).not.toBeNull());
    answer = () => {
      const held = new Promise<void>((resolve) => (release = resolve));
      return held.then(() => HttpResponse.json(list));
    };
    act(() => {
      view.store.dispatch(setCurrentAnime({ id: 9 }));
    });
    await waitFor(() => expect(requests).toEqual(['5', '9']));
    expect(document.querySelector('.episode_button_info_tag')).toBeNull();
    release();
    await waitFor(() => expect(document.querySelector('.episode_button_info_tag')).not.toBeNull());
  });
});
