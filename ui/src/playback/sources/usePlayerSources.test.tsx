import { act, waitFor } from '@testing-library/react';
import { http, HttpResponse } from 'msw';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { settle, withFakeHost, type FakeHost } from '../../test/fakeHost';
import { setupMockServer } from '../../test/msw';
import { API, seedEpisode, voice } from '../../test/service';
import { createRecordingStore, renderRecording } from '../../test/render';
import {
  selectCommonState,
  setCurrentAnime,
  setCurrentEpisode,
  setCurrentTranslation,
  setPageProps,
  type WatchSaveRef,
} from '../../core/store';
import { chooseQuality, chooseTranslation } from './sourceLoading';
import type { PlaybackControllerApi } from '../types';
import { usePlayerSources } from './usePlayerSources';

let host: FakeHost;
withFakeHost((h) => (host = h));
const server = setupMockServer();

const jam = voice('JAM');
const episode = (number: number) => seedEpisode(number, ['JAM', 'AniDUB']);
const episodes = [episode(1), episode(2)];

function fakeController() {
  const calls: string[] = [];
  const controller: PlaybackControllerApi = {
    live: { time: 0, duration: 3599, paused: true, buff: false, bufferedTo: 0 },
    // Takes what the real one takes: a non-empty address other than only_auth.
    attachSource: vi.fn((src) => {
      calls.push(`attach ${src}`);
      return Boolean(src) && src !== 'only_auth';
    }),
    stop: vi.fn(() => void calls.push('stop')),
    play: vi.fn(),
    pause: vi.fn(),
    seekTo: vi.fn((s) => void calls.push(`seek ${s}`)),
    dispose: vi.fn(),
  };
  return { controller, calls };
}

/**
 * Serves episodes and sources. Own uploads answer per episode and
 * translation with one source each; `hold` keeps an answer back until released.
 */
function serve({ empty = false } = {}) {
  const asked: string[] = [];
  const held = new Map<string, () => void>();
  const hold = new Set<string>();
  server.use(
    http.get(`${API}episodes/anime/:id`, () => HttpResponse.json(episodes)),
    http.get(`${API}kodik/additional/:anime/:episode`, async ({ params, request }) => {
      const title = new URL(request.url).searchParams.get('translation');
      const key = `${params.episode}/${title}`;
      asked.push(key);
      if (hold.has(key)) await new Promise<void>((resolve) => held.set(key, resolve));
      if (empty) return HttpResponse.json([]);
      return HttpResponse.json([
        { quality: 480, src: `https://own/${key}/480.m3u8`, uploader: 'u' },
        { quality: 1080, src: `https://own/${key}/1080.m3u8`, uploader: 'u' },
      ]);
    }),
    http.get(`${API}videos/sources/:anime/:episode`, () => HttpResponse.json([])),
  );
  return { asked, hold, release: (key: string) => held.get(key)?.() };
}

function Probe({
  controller,
  panel,
}: {
  controller: PlaybackControllerApi | null;
  panel: (s: string) => void;
}) {
  usePlayerSources(controller, panel);
  return null;
}

/** Opens the player for anime 5; `save` is the page's watch_save. */
function open({
  save = null as WatchSaveRef | null,
  controller = fakeController().controller as PlaybackControllerApi | null,
} = {}) {
  const recording = createRecordingStore();
  recording.store.dispatch(setCurrentAnime({ id: 5, titles: { russian: 'Атака титанов' }, uhd: true }));
  recording.store.dispatch(setPageProps({ id: 5, watch_save: save }));
  const panel = vi.fn();
  const view = renderRecording(<Probe controller={controller} panel={panel} />, recording);
  const state = () => selectCommonState(recording.store.getState());
  return { ...view, panel, state };
}

const presence = () => host.calls.filter((c) => c.cmd === 'update_rich_presence').map((c) => c.args);

describe('loading the sources of the current episode and translation', () => {
  it('chooses the start, then plays the best source with the loading message first', async () => {
    host.on('update_rich_presence', () => 'ok');
    const { asked } = serve();
    const { controller, calls } = fakeController();
    const t = open({ controller });
    await waitFor(() => expect(calls).toContain('attach https://own/1/AniDUB/1080.m3u8'));
    expect(asked).toEqual(['1/AniDUB']);
    expect(calls).toEqual(['stop', 'attach https://own/1/AniDUB/1080.m3u8']);
    expect(t.actions.map((a) => a.type)).toContain('common/setPlayerMessage');
    expect(t.actions.find((a) => a.type === 'common/setPlayerMessage')?.payload).toBe('Загрузка...');
    expect(t.state().currentQualities?.map((s) => s.quality)).toEqual([1080, 480]);
    expect(t.state().currentQuality?.quality).toBe(1080);
    expect(t.panel.mock.calls).toEqual([['']]);
    await settle();
    expect(presence()).toEqual([
      { details: 'Смотрит Атака титанов в 4К', stateText: '1 серия (AniDUB)', largeImage: 'your_image_key' },
    ]);
  });

  it('an empty list opens the no_sources panel, attaches nothing and still sets the activity', async () => {
    host.on('update_rich_presence', () => 'ok');
    serve({ empty: true });
    const { controller, calls } = fakeController();
    const t = open({ controller });
    await waitFor(() => expect(t.panel).toHaveBeenCalled());
    expect(t.panel.mock.calls).toEqual([['no_sources']]);
    expect(calls).toEqual(['stop', 'attach undefined']);
    expect(t.state().currentQualities).toEqual([]);
    expect(t.state().currentQuality).toBeNull();
    await settle();
    expect(presence()).toHaveLength(1);
  });

  it('drops the answer for an episode that is no longer current', async () => {
    const { hold, release } = serve();
    hold.add('1/AniDUB');
    const { controller, calls } = fakeController();
    const t = open({ controller });
    await waitFor(() => expect(t.state().currentEpisode?.number).toBe(1));
    await settle();
    act(() => void t.store.dispatch(setCurrentEpisode(episodes[1])));
    await waitFor(() => expect(calls).toContain('attach https://own/2/AniDUB/1080.m3u8'));
    release('1/AniDUB');
    await settle(20);
    expect(calls.filter((c) => c.startsWith('attach'))).toEqual(['attach https://own/2/AniDUB/1080.m3u8']);
    expect(t.state().currentQuality?.src).toBe('https://own/2/AniDUB/1080.m3u8');
    expect(t.panel).toHaveBeenCalledTimes(1);
  });

  it('drops the answer that arrives after the page has gone', async () => {
    const { hold, release } = serve();
    hold.add('1/AniDUB');
    const { controller, calls } = fakeController();
    const t = open({ controller });
    await waitFor(() => expect(t.state().currentTranslation).not.toBeNull());
    await settle();
    t.unmount();
    release('1/AniDUB');
    await settle(20);
    expect(calls).toEqual(['stop']);
    expect(t.state().currentQualities).toBeNull();
  });

  it('does not load the held episode of another anime while the new list is coming', async () => {
    const { asked } = serve();
    server.use(
      http.get(`${API}episodes/anime/:id`, () =>
        HttpResponse.json([{ ID: 603, number: 3, anime_id: 6, translations: [{ translation: jam }] }]),
      ),
    );
    const recording = createRecordingStore();
    recording.store.dispatch(setCurrentEpisode(episodes[0]));
    recording.store.dispatch(setCurrentTranslation(jam));
    recording.store.dispatch(setCurrentAnime({ id: 6 }));
    const { controller, calls } = fakeController();
    renderRecording(<Probe controller={controller} panel={() => {}} />, recording);
    await waitFor(() => expect(calls).toHaveLength(2));
    expect(asked).toEqual(['3/JAM']);
  });

  it('setting the record already held loads nothing; another record loads again', async () => {
    const { asked } = serve();
    const { controller } = fakeController();
    const t = open({ controller });
    await waitFor(() => expect(asked).toHaveLength(1));
    await settle();
    const held = t.state().currentTranslation;
    act(() => void t.store.dispatch(setCurrentTranslation(held)));
    await settle();
    expect(asked).toHaveLength(1);
    act(() => void t.store.dispatch(setCurrentTranslation({ ...jam })));
    await waitFor(() => expect(asked).toEqual(['1/AniDUB', '1/JAM']));
  });

  it('waits for the controller before loading', async () => {
    const { asked } = serve();
    const { controller, calls } = fakeController();
    function Late({ panel }: { panel: (s: string) => void }) {
      const [ready, setReady] = useState<PlaybackControllerApi | null>(null);
      usePlayerSources(ready, panel);
      return <button onClick={() => setReady(controller)}>ready</button>;
    }
    const recording = createRecordingStore();
    recording.store.dispatch(setCurrentAnime({ id: 5 }));
    const view = renderRecording(<Late panel={() => {}} />, recording);
    await waitFor(() =>
      expect(selectCommonState(recording.store.getState()).currentTranslation).not.toBeNull(),
    );
    await settle();
    expect(asked).toEqual([]);
    act(() => view.getByText('ready').click());
    await waitFor(() => expect(calls).toContain('attach https://own/1/AniDUB/1080.m3u8'));
    expect(asked).toEqual(['1/AniDUB']);
  });

  it('resumes at the saved time for the saved episode, again after a change of translation', async () => {
    serve();
    const { controller, calls } = fakeController();
    const t = open({ controller, save: { animeId: 5, episode: 1, time: 95 } });
    await waitFor(() => expect(calls).toHaveLength(3));
    expect(calls).toEqual(['stop', 'attach https://own/1/AniDUB/1080.m3u8', 'seek 95']);
    act(() => chooseTranslation(t.store.dispatch, t.state().currentEpisode, jam));
    await waitFor(() => expect(calls).toHaveLength(6));
    expect(calls.slice(3)).toEqual(['stop', 'attach https://own/1/JAM/1080.m3u8', 'seek 95']);
  });

  it.each([
    ['no source', []],
    ['only a sign-in-only source', [{ quality: 720, src: 'only_auth', uploader: 'u' }]],
  ])('does not resume the saved episode when it has %s', async (_name, entries) => {
    serve();
    server.use(http.get(`${API}kodik/additional/:anime/:episode`, () => HttpResponse.json(entries)));
    const { controller, calls } = fakeController();
    const t = open({ controller, save: { animeId: 5, episode: 1, time: 95 } });
    await waitFor(() => expect(t.panel).toHaveBeenCalled());
    await settle();
    expect(calls.filter((call) => call.startsWith('seek'))).toEqual([]);
    expect(calls[0]).toBe('stop');
  });

  it('does not resume another episode of the same anime', async () => {
    serve();
    const { controller, calls } = fakeController();
    const t = open({ controller, save: { animeId: 5, episode: 1, time: 95 } });
    await waitFor(() => expect(calls).toHaveLength(3));
    act(() => void t.store.dispatch(setCurrentEpisode(episodes[1])));
    await waitFor(() => expect(calls).toHaveLength(5));
    await settle();
    expect(calls.slice(3)).toEqual(['stop', 'attach https://own/2/AniDUB/1080.m3u8']);
  });
});

describe('the menus’ choices', () => {
  it('a chosen quality becomes current and is attached, with no request', async () => {
    const { asked } = serve();
    const { controller, calls } = fakeController();
    const t = open({ controller });
    await waitFor(() => expect(calls).toHaveLength(2));
    const low = t.state().currentQualities![1];
    act(() => chooseQuality(t.store.dispatch, controller, low));
    expect(t.state().currentQuality).toBe(low);
    expect(calls.slice(2)).toEqual([`attach ${low.src}`]);
    await settle();
    expect(asked).toHaveLength(1);
  });

  it.each([
    ['the episode’s anime', episode(1), 'translation_5'],
    ['anime 0 without an episode', null, 'translation_0'],
  ])('a chosen translation is remembered for %s', async (_name, current, key) => {
    const t = createRecordingStore();
    chooseTranslation(t.store.dispatch, current, jam);
    expect(selectCommonState(t.store.getState()).currentTranslation).toBe(jam);
    expect(localStorage.getItem(key)).toBe('JAM');
  });
});
