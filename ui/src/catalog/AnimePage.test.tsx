import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { settle, withFakeHost, type FakeHost } from '../test/fakeHost';
import { setupMockServer } from '../test/msw';
import { createRecordingStore, renderRecording } from '../test/render';
import type { WatchSave } from '../core/records';
import { asked, installService, seedAnime } from '../test/service';
import { setCurrentAnime, setInternetInfo, setPage, setPageProps, type AppStore } from '../core/store';
import { AnimePage } from './AnimePage';

let host: FakeHost;
withFakeHost((h) => (host = h));
const server = setupMockServer();
const record = seedAnime;

const episodes = [
  { ID: 51, number: 1, anime_id: 5, translations: [{}, {}, {}] },
  { ID: 52, number: 2, anime_id: 5, translations: [{}] },
];

/** Serves the anime, its episodes and its saves; counts the requests by kind. */
function serve({ anime = record(), save = null as unknown, animeStatus = 200 } = {}) {
  const world = installService(server, {
    animes: [anime],
    episodes: { [anime.id]: episodes },
    saves: save ? { [anime.id]: [save as WatchSave] } : {},
    failing: animeStatus === 200 ? [] : ['GET anime/ids'],
  });
  return {
    get anime() {
      return asked(world, `GET anime/ids?ids=${anime.id}`);
    },
    get episodes() {
      return asked(world, 'GET episodes/anime/');
    },
    get saves() {
      return asked(world, 'GET episodes/saves/anime/');
    },
  };
}

function storeFor(id: number, setup: (store: AppStore) => void = () => {}) {
  const recording = createRecordingStore();
  recording.store.dispatch(setPageProps({ id }));
  setup(recording.store);
  recording.actions.length = 0;
  return recording;
}

const text = (cls: string) => document.querySelector(`.${cls}`)?.textContent;
const rows = () =>
  [...document.querySelectorAll('.immersive-list-anime-page-episodes-episode')].map((row) =>
    [...row.children].map((cell) => cell.textContent),
  );

describe('anime page', () => {
  it('shows the cached record first, then the fresh one, and caches it', async () => {
    host.files.set('animes.json', JSON.stringify([record({ titles: { russian: 'Из кэша' } })]));
    const count = serve();
    renderRecording(<AnimePage />, storeFor(5));
    expect(document.querySelector('.loading-interstitial')).not.toBeNull();
    await screen.findByText('Из кэша');
    await screen.findByText('Свежая запись');
    expect(count.anime).toBe(1);
    await settle();
    expect(JSON.parse(host.files.get('animes.json')!)).toEqual([record()]);
    // A cached then a fresh record: the episode list is asked for twice.
    await waitFor(() => expect(count.episodes).toBe(2));
  });

  it('draws the head: tags, title, cleaned description, resume label', async () => {
    serve({ save: { episode: { anime_id: 5, number: 3 }, time: 3725 } });
    renderRecording(<AnimePage />, storeFor(5));
    await screen.findByText('3 эп. (01:02:05)');
    expect([...document.querySelectorAll('.title-content-tags span')].map((t) => t.textContent)).toEqual([
      '4K',
      'Экшен/Драма',
      '2025',
    ]);
    expect(text('title-content-title')).toBe('Свежая запись');
    expect(text('title-content-desc')).toBe('Описание');
    const poster = document.querySelector('.immersive-list-anime-poster img')!;
    expect(poster.getAttribute('src')).toBe('https://proxy.kinora.example/media.example/posters/5.png');
    expect(poster.getAttribute('crossorigin')).toBe('anonymous');
  });

  it('does not fetch the anime again when it is current; episodes and save are fetched each visit', async () => {
    const count = serve();
    const store = storeFor(5, (s) => s.dispatch(setCurrentAnime(record({ id: '5' as unknown as number }))));
    renderRecording(<AnimePage />, store);
    await waitFor(() => expect(rows()).toHaveLength(2));
    expect(count).toEqual({ anime: 0, episodes: 1, saves: 1 });
  });

  it('lists the episodes; a row opens the player at time 0', async () => {
    serve();
    const { actions } = renderRecording(<AnimePage />, storeFor(5));
    await waitFor(() => expect(rows()).toHaveLength(2));
    expect(rows()).toEqual([
      ['1', '1 эпизод', '3 озвучек'],
      ['2', '2 эпизод', '1 озвучек'],
    ]);
    actions.length = 0;
    fireEvent.keyDown(screen.getByRole('button', { name: /^2 эпизод/ }), { key: 'Enter' });
    expect(actions).toEqual([
      setPageProps({ id: 5, watch_save: { animeId: 5, episode: 2, time: 0 } }),
      setPage('player'),
    ]);
  });

  it.each([
    [
      'with a save',
      { episode: { anime_id: 5, number: 4 }, time: 65.5 },
      { animeId: 5, episode: 4, time: 65.5 },
    ],
    ['without a save', null, null],
  ])('the watch button opens the player %s', async (_, save, ref) => {
    serve({ save });
    const { actions } = renderRecording(<AnimePage />, storeFor(5));
    await screen.findByText(save ? '4 эп. (01:05)' : 'Смотреть');
    await settle();
    actions.length = 0;
    fireEvent.click(document.querySelector('.watch_button')!);
    expect(actions).toEqual([setPageProps({ id: 5, watch_save: ref }), setPage('player')]);
  });

  it.each([
    ['banned, country "ru"', true, 'ru', true],
    ['banned, no connection information', true, undefined, true],
    ['banned, country "DE"', true, 'DE', false],
    ['not banned, country "ru"', false, 'ru', false],
  ])('%s → region notice %s', async (_, banned, country, notice) => {
    serve({ anime: record({ banned }) });
    const store = storeFor(5, (s) => {
      if (country) s.dispatch(setInternetInfo({ country }));
    });
    renderRecording(<AnimePage />, store);
    await waitFor(() => expect(rows()).toHaveLength(2));
    expect(text('ban_alert') ?? null).toBe(
      notice ? 'Данное аниме недоступно для просмотра в России и странах СНГ' : null,
    );
    expect(document.querySelector('.watch_button') === null).toBe(notice);
  });

  it('"Открыть на сайте" opens the short site address', async () => {
    serve();
    renderRecording(<AnimePage />, storeFor(5));
    fireEvent.click(await screen.findByText('Открыть на сайте'));
    await settle();
    expect(host.calls.filter((c) => c.cmd === 'plugin:opener|open_path').map((c) => c.args)).toEqual([
      { path: 'https://knra.kinora.example/anime/5' },
    ]);
  });

  it('the poster opens the full-size view; a click on it closes it', async () => {
    serve();
    renderRecording(<AnimePage />, storeFor(5));
    await screen.findByText('Свежая запись');
    const veil = document.querySelector('.immersive-list-anime-poster-full-view-cont')!;
    expect(veil.classList.contains('hidden')).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Открыть постер' }));
    expect(veil.classList.contains('hidden')).toBe(false);
    fireEvent.click(document.querySelector('.immersive-list-anime-poster-full-view')!);
    expect(veil.classList.contains('hidden')).toBe(true);
  });

  it('stays on its spinner when the anime request fails without a cached record', async () => {
    const count = serve({ animeStatus: 500 });
    renderRecording(<AnimePage />, storeFor(5));
    await waitFor(() => expect(count.anime).toBe(1));
    await settle();
    expect(document.querySelector('.loading-interstitial')).not.toBeNull();
    expect(count.episodes).toBe(0);
  });

  it('loads again when pageProps names another anime', async () => {
    const count = serve();
    const { store } = renderRecording(<AnimePage />, storeFor(5));
    await screen.findByText('Свежая запись');
    serve({ anime: record({ id: 6, titles: { russian: 'Другое' } }) });
    act(() => void store.dispatch(setPageProps({ id: 6 })));
    await screen.findByText('Другое');
    expect(count.anime).toBe(1);
  });
});

describe('the poster address', () => {
  it.each([
    ['javascript', 'javascript:alert(1)'],
    ['javascript, mixed case', 'JaVaScRiPt:alert(1)'],
    ['javascript, leading spaces', '   javascript:alert(1)'],
    ['javascript, control characters', '\u0001java\tscript:alert(1)'],
    ['data', 'data:image/svg+xml,<svg onload="alert(1)"/>'],
    ['file', 'file:///etc/passwd'],
    ['the app', 'kinora://app/index.html'],
    ['blob', 'blob:kinora://app/8f1e0000-0000-4000-8000-000000000000'],
  ])('of %s gives no poster picture', async (_name, poster) => {
    serve({ anime: record({ poster }) });
    renderRecording(<AnimePage />, storeFor(5));
    await screen.findByText('Свежая запись');
    await settle();
    expect(document.querySelector('.immersive-list-anime-poster img')).toBeNull();
  });
});
