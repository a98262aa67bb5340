import { act } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MEDIA_CONTROLS_DISABLED_KEY } from '../../core/preferences';
import type { Episode } from '../../core/records';
import {
  selectCurrentEpisode,
  setCurrentAnime,
  setCurrentEpisode,
  setCurrentEpisodes,
  setCurrentTranslation,
} from '../../core/store';
import { fakePlayer } from '../../test/fakePlayer';
import { withFakeHost, type FakeHost } from '../../test/fakeHost';
import { setupMockServer } from '../../test/msw';
import { createRecordingStore, renderWithProviders } from '../../test/render';
import { PlayerScreen } from './PlayerScreen';

vi.mock('../sources/sources', () => ({ qualityName: (quality: number) => `${quality}p` }));
setupMockServer();

const DUB = { title: 'Студия' };
const episodeOf = (number: number): Episode => ({
  ID: number,
  number,
  anime_id: 7,
  translations: [{ translation: DUB }],
});
const EPISODES = [episodeOf(1), episodeOf(2), episodeOf(3)];
const POSTER = 'https://media.example/posters/7.webp';

let host: FakeHost;
withFakeHost((fake) => {
  host = fake;
  for (const cmd of [
    'plugin:media-controls|set_metadata',
    'plugin:media-controls|set_playback',
    'plugin:media-controls|clear',
    'plugin:screen-saver|keep_awake',
    'plugin:event|unlisten',
  ]) {
    fake.on(cmd, () => null);
  }
});

let now = 1_000_000;
beforeEach(() => {
  now = 1_000_000;
  vi.spyOn(Date, 'now').mockImplementation(() => now);
});
afterEach(() => localStorage.clear());

const settle = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  });

/** The player on episode `number` of a three-episode anime, its host calls cleared. */
async function openPlayer(number = 2) {
  const { store } = createRecordingStore();
  store.dispatch(setCurrentAnime({ id: 7, titles: { russian: 'Тайтл 0-2' }, poster: POSTER }));
  store.dispatch(setCurrentEpisodes(EPISODES));
  store.dispatch(setCurrentTranslation(DUB));
  store.dispatch(setCurrentEpisode(EPISODES[number - 1]));
  const player = fakePlayer();
  const view = renderWithProviders(<PlayerScreen wiring={player.wiring} wsRef={{ current: null }} />, {
    store,
  });
  await settle();
  return { ...player, ...view, store };
}

const callsOf = (cmd: string) => host.calls.filter((call) => call.cmd === cmd).map((call) => call.args);
const mediaCalls = () =>
  host.calls
    .filter((call) => call.cmd.startsWith('plugin:media-controls|'))
    .map((call): [string, Record<string, unknown>] => [call.cmd.split('|')[1], call.args]);
const awakeWishes = () => callsOf('plugin:screen-saver|keep_awake').map((args) => args.awake);

describe('desktop media controls', () => {
  it('show the anime, the episode and the poster, then the playback state', async () => {
    const player = await openPlayer(2);
    expect(mediaCalls()).toEqual([
      ['set_metadata', { title: 'Тайтл 0-2', episode: '2 серия', artUrl: POSTER }],
      ['set_playback', { state: 'paused', position: 0, duration: 3599, rate: 1, canGoNext: true }],
    ]);
    host.calls.length = 0;
    player.report({ paused: false, time: 0.2, duration: 1440 });
    expect(mediaCalls()).toEqual([
      ['set_playback', { state: 'playing', position: 0.2, duration: 1440, rate: 1, canGoNext: true }],
    ]);
  });

  it('report jumps and state changes, not every tick of steady playback', async () => {
    const player = await openPlayer();
    player.report({ paused: false, time: 10, duration: 1440 });
    host.calls.length = 0;

    for (let second = 1; second <= 5; second++) {
      now += 1000;
      player.report({ time: 10 + second });
    }
    // Timing jitter within the host's tolerance is no jump either.
    now += 1000;
    player.report({ time: 17.2 });
    expect(mediaCalls()).toEqual([]);

    now += 250;
    player.report({ time: 120 });
    now += 250;
    player.report({ time: 40 });
    player.report({ paused: true });
    now += 60_000;
    player.report({ time: 40 });
    expect(mediaCalls().map(([, args]) => [args.state, args.position])).toEqual([
      ['playing', 120],
      ['playing', 40],
      ['paused', 40],
    ]);
  });

  it('follow the next episode with new metadata and say when the last one plays', async () => {
    const player = await openPlayer(2);
    player.report({ paused: false, time: 30, duration: 1440 });
    host.calls.length = 0;
    act(() => void player.store.dispatch(setCurrentEpisode(EPISODES[2])));
    await settle();
    expect(mediaCalls()[0]).toEqual([
      'set_metadata',
      { title: 'Тайтл 0-2', episode: '3 серия', artUrl: POSTER },
    ]);
    expect(mediaCalls()[1][1]).toMatchObject({ canGoNext: false });
  });

  it('are cleared when the player closes, and the screen may sleep again', async () => {
    const player = await openPlayer();
    player.report({ paused: false, time: 5, duration: 1440 });
    host.calls.length = 0;
    player.unmount();
    await settle();
    expect(mediaCalls()).toEqual([['clear', {}]]);
    expect(awakeWishes()).toEqual([false]);
  });

  it('with the setting off: nothing is shown, nothing is listened to, the screen still stays awake', async () => {
    localStorage.setItem(MEDIA_CONTROLS_DISABLED_KEY, 'true');
    const player = await openPlayer();
    player.report({ paused: false, time: 5, duration: 1440 });
    player.report({ paused: true });
    player.unmount();
    await settle();
    expect(mediaCalls()).toEqual([]);
    expect(callsOf('plugin:event|listen').map((args) => args.event)).not.toContain('media-controls://action');
    expect(awakeWishes()).toEqual([true, false]);
  });
});

describe('screen kept awake', () => {
  it('once when playback starts, released once on pause, whatever else is reported', async () => {
    const player = await openPlayer();
    expect(awakeWishes()).toEqual([]);
    player.report({ paused: false, time: 1, duration: 1440 });
    for (let i = 0; i < 5; i++) player.report({ time: 2 + i, buff: i % 2 === 0 });
    expect(awakeWishes()).toEqual([true]);
    player.report({ paused: true });
    player.report({ time: 8 });
    player.unmount();
    await settle();
    expect(awakeWishes()).toEqual([true, false]);
  });
});

describe('desktop requests', () => {
  it.each([
    ['play', {}, 'play', []],
    ['pause', {}, 'pause', []],
    // The jsdom element is paused, so play-pause starts playback.
    ['play-pause', {}, 'play', []],
    ['seek', { offset: -10 }, 'seekTo', [40]],
    ['seek', { offset: 15.5 }, 'seekTo', [65.5]],
    ['set-position', { position: 300 }, 'seekTo', [300]],
  ] as const)('"%s" %j reaches the player', async (action, extra, method, args) => {
    const player = await openPlayer();
    player.report({ time: 50, duration: 1440 });
    act(() => host.emit('media-controls://action', { action, ...extra }));
    expect(player.controller[method]).toHaveBeenCalledTimes(1);
    expect(player.controller[method]).toHaveBeenCalledWith(...args);
  });

  it('"next" opens the next episode, and does nothing on the last one', async () => {
    const middle = await openPlayer(2);
    act(() => host.emit('media-controls://action', { action: 'next' }));
    expect(selectCurrentEpisode(middle.store.getState())).toEqual(EPISODES[2]);
    middle.unmount();
    await settle();

    const last = await openPlayer(3);
    act(() => host.emit('media-controls://action', { action: 'next' }));
    expect(selectCurrentEpisode(last.store.getState())).toEqual(EPISODES[2]);
  });

  it('stop reaching the player once it has closed', async () => {
    const player = await openPlayer();
    player.unmount();
    await settle();
    expect(callsOf('plugin:event|unlisten').length).toBe(1);
    act(() => host.emit('media-controls://action', { action: 'play' }));
    expect(player.controller.play).not.toHaveBeenCalled();
  });
});
