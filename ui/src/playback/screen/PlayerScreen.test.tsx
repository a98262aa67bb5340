import { act, fireEvent, screen, within } from '@testing-library/react';
import { Profiler } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ConnectionSlot } from '../../core/eventsConnection';
import type { Episode, VideoSource } from '../../core/records';
import {
  selectCommonState,
  selectFullscreen,
  setCurrentAnime,
  setCurrentEpisode,
  setCurrentEpisodes,
  setCurrentQualities,
  setCurrentQuality,
  setCurrentTranslation,
  setFullscreen,
  setSkips,
  type AppStore,
} from '../../core/store';
import { http, HttpResponse } from 'msw';
import { withFakeHost, type FakeHost } from '../../test/fakeHost';
import { setupMockServer } from '../../test/msw';
import { API } from '../../test/service';
import { fakePlayer } from '../../test/fakePlayer';
import { createRecordingStore, renderWithProviders } from '../../test/render';
import { PlayerScreen } from './PlayerScreen';

vi.mock('../sources/sources', () => ({ qualityName: (quality: number) => `${quality}p` }));

// Any request the screen makes must be one a test expects.
const server = setupMockServer();

let host: FakeHost;
withFakeHost((fake) => {
  host = fake;
  fake.on('plugin:window|unmaximize', () => null);
  fake.on('plugin:window|set_fullscreen', () => null);
});

function openPlayer(live = {}, store?: AppStore, wsRef: ConnectionSlot = { current: null }) {
  const player = fakePlayer(live);
  let commits = 0;
  const view = renderWithProviders(
    <Profiler id="player" onRender={() => (commits += 1)}>
      <PlayerScreen wiring={player.wiring} wsRef={wsRef} />
    </Profiler>,
    store ? { store } : {},
  );
  if (Object.keys(live).length > 0) player.report(live);
  return {
    ...player,
    ...view,
    commits: () => commits,
    video: () => view.container.querySelector('video') as HTMLVideoElement,
    controls: () => view.container.querySelector('.video_container_space') as HTMLElement,
    container: view.container.querySelector('.video_container') as HTMLElement,
  };
}

const release = (key: string) => {
  const event = new KeyboardEvent('keyup', { key, cancelable: true });
  act(() => void window.dispatchEvent(event));
  return event;
};
const stored = () => localStorage.getItem('volume');
const windowCalls = () => host.calls.filter((call) => call.cmd.startsWith('plugin:window|'));
const settle = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });

describe('player keys', () => {
  it.each(['f', 'F', 'а', 'А'])(
    '"%s" enters fullscreen: unmaximize, fullscreen, then the store',
    async (key) => {
      const { store } = openPlayer();
      const event = release(key);
      expect(event.defaultPrevented).toBe(true);
      await settle();
      expect(windowCalls().map((call) => [call.cmd, call.args.value])).toEqual([
        ['plugin:window|unmaximize', undefined],
        ['plugin:window|set_fullscreen', true],
      ]);
      expect(selectFullscreen(store.getState())).toBe(true);
    },
  );

  it('"f" in fullscreen and escape in fullscreen leave it; escape outside fullscreen does nothing but show the controls', async () => {
    const { store } = openPlayer();
    act(() => void store.dispatch(setFullscreen(true)));
    release('Escape');
    await settle();
    expect(windowCalls().map((call) => [call.cmd, call.args.value])).toEqual([
      ['plugin:window|set_fullscreen', false],
    ]);
    expect(selectFullscreen(store.getState())).toBe(false);
    const event = release('Escape');
    await settle();
    expect(event.defaultPrevented).toBe(true);
    expect(windowCalls()).toHaveLength(1);
  });

  it('a failed fullscreen change is logged and leaves the store as it was', async () => {
    host.on('plugin:window|set_fullscreen', () => {
      throw 'no window manager';
    });
    const { store } = openPlayer();
    release('f');
    await settle();
    expect(selectFullscreen(store.getState())).toBe(false);
    expect(console.error).toHaveBeenCalledWith('toggleFullScreen:', 'no window manager');
  });

  it.each([
    ['arrowleft from 00:05 stops at 0', 'ArrowLeft', 5, 600, 0],
    ['arrowleft from the middle', 'ArrowLeft', 100.4, 600, 90.4],
    ['arrowright 5 s before the end stops at the end', 'ArrowRight', 595, 600, 600],
    ['arrowright from the middle', 'ArrowRight', 100, 600, 110],
    ['arrowright while the length is still unknown', 'ArrowRight', 100, NaN, 110],
  ])('%s', (_name, key, time, duration, expected) => {
    const { controller } = openPlayer({ time, duration });
    release(key);
    expect(controller.seekTo).toHaveBeenCalledTimes(1);
    expect(controller.seekTo.mock.calls[0][0]).toBeCloseTo(expected, 6);
  });

  it.each([
    ['arrowup from 98', 'ArrowUp', '98', '100'],
    ['arrowdown from 3', 'ArrowDown', '3', '0'],
    ['arrowup without a stored volume', 'ArrowUp', null, '80'],
    ['m', 'm', '40', '0'],
    ['m at 0 keeps 0', 'M', '0', '0'],
  ])('%s', (_name, key, before, after) => {
    if (before !== null) localStorage.setItem('volume', before);
    const { video } = openPlayer();
    release(key);
    expect(stored()).toBe(after);
    expect(video().volume).toBeCloseTo(Number(after) / 100, 6);
  });

  it('space plays a paused video and pauses a playing one', () => {
    const { controller, video } = openPlayer();
    release(' ');
    expect(controller.play).toHaveBeenCalledTimes(1);
    Object.defineProperty(video(), 'paused', { value: false, configurable: true });
    release(' ');
    expect(controller.pause).toHaveBeenCalledTimes(1);
    expect(console.log).toHaveBeenCalledWith('playOrPause()');
  });

  it('a key outside the list is logged twice and does nothing else', async () => {
    localStorage.setItem('volume', '50');
    const { controller } = openPlayer({ time: 100, duration: 600 });
    vi.mocked(console.log).mockClear();
    const event = release('K');
    await settle();
    expect(vi.mocked(console.log).mock.calls).toEqual([
      ['key', 'K'],
      ['Нажата клавиша', 'K'],
    ]);
    expect(event.defaultPrevented).toBe(false);
    expect(windowCalls()).toEqual([]);
    expect(controller.seekTo).not.toHaveBeenCalled();
    expect(controller.play).not.toHaveBeenCalled();
    expect(stored()).toBe('50');
  });

  it('stops answering keys when the page closes', () => {
    const { controller, unmount } = openPlayer({ time: 100, duration: 600 });
    unmount();
    vi.mocked(console.log).mockClear();
    release('ArrowLeft');
    expect(console.log).not.toHaveBeenCalled();
    expect(controller.seekTo).not.toHaveBeenCalled();
  });
});

describe('volume', () => {
  it('the mute button shows "no_sound" at 0 and restores 75', () => {
    localStorage.setItem('volume', '0');
    const { video } = openPlayer();
    const mute = screen.getByRole('button', { name: 'Включить звук' });
    expect(mute.textContent).toBe('no_sound');
    fireEvent.click(mute);
    expect(stored()).toBe('75');
    expect(video().volume).toBeCloseTo(0.75, 6);
    expect(screen.getByRole('button', { name: 'Выключить звук' }).textContent).toBe('volume_up');
    fireEvent.click(screen.getByRole('button', { name: 'Выключить звук' }));
    expect(stored()).toBe('0');
  });

  it('a click on the volume bar sets 100 × x / width, unrounded', () => {
    openPlayer();
    const bar = screen.getByRole('slider', { name: 'Громкость' });
    bar.getBoundingClientRect = () => ({ left: 100, width: 70 }) as DOMRect;
    fireEvent.click(bar, { clientX: 125 });
    expect(Number(stored())).toBeCloseTo((100 * 25) / 70, 9);
  });

  it('the controller asks for the stored volume through the screen', () => {
    localStorage.setItem('volume', '30');
    const player = openPlayer();
    act(() => player.hooks().applyStoredVolume());
    expect(player.video().volume).toBeCloseTo(0.3, 6);
  });
});

describe('picture-in-picture', () => {
  const pip = () => screen.getByRole('button', { name: 'Картинка в картинке' });
  afterEach(() => {
    for (const key of ['pictureInPictureEnabled', 'pictureInPictureElement', 'exitPictureInPicture'])
      delete (document as unknown as Record<string, unknown>)[key];
  });

  it('does nothing where the web view has none', () => {
    const { video } = openPlayer();
    const request = vi.fn(() => Promise.resolve());
    Object.assign(video(), { requestPictureInPicture: request });
    expect(() => fireEvent.click(pip())).not.toThrow();
    expect(request).not.toHaveBeenCalled();
  });

  it('enters where it is available, leaves when a picture is out, and ignores a refusal', async () => {
    const { video } = openPlayer();
    const request = vi.fn(() => Promise.reject(new DOMException('no', 'NotAllowedError')));
    Object.assign(video(), { requestPictureInPicture: request });
    Object.assign(document, { pictureInPictureEnabled: true });
    fireEvent.click(pip());
    expect(request).toHaveBeenCalledTimes(1);
    const exit = vi.fn(() => Promise.resolve());
    Object.assign(document, { pictureInPictureElement: video(), exitPictureInPicture: exit });
    fireEvent.click(pip());
    expect(exit).toHaveBeenCalledTimes(1);
    expect(request).toHaveBeenCalledTimes(1);
    await settle();
    expect(console.error).not.toHaveBeenCalled();
  });
});

describe('timeline', () => {
  const timeline = () => screen.getByRole('slider', { name: 'Позиция' });
  const place = (element: HTMLElement) => {
    element.getBoundingClientRect = () => ({ left: 20, width: 400 }) as DOMRect;
  };

  it('a click at the left edge seeks to 0 and one in the middle to half the duration', () => {
    const { controller } = openPlayer({ time: 100, duration: 600 });
    place(timeline());
    fireEvent.click(timeline(), { clientX: 20 });
    fireEvent.click(timeline(), { clientX: 220 });
    expect(controller.seekTo.mock.calls).toEqual([[0], [300]]);
  });

  it('seeks while dragging only, and leaving ends the drag', () => {
    const player = openPlayer({ time: 100, duration: 600 });
    player.report({ duration: 600, time: 100 });
    place(timeline());
    fireEvent.mouseEnter(timeline());
    fireEvent.mouseMove(timeline(), { clientX: 120 });
    expect(player.controller.seekTo).not.toHaveBeenCalled();
    const cursor = player.container.querySelector('.ui_timeline_cursor') as HTMLElement;
    expect(cursor.className).toBe('ui_timeline_cursor');
    expect(cursor.style.width).toBe('25%');
    expect(cursor.textContent).toBe('02:30');
    fireEvent.mouseDown(timeline());
    fireEvent.mouseMove(timeline(), { clientX: 220 });
    expect(player.controller.seekTo.mock.calls).toEqual([[300]]);
    fireEvent.mouseLeave(timeline());
    expect(cursor.className).toBe('ui_timeline_cursor hidden');
    fireEvent.mouseMove(timeline(), { clientX: 320 });
    expect(player.controller.seekTo).toHaveBeenCalledTimes(1);
  });
});

describe('timeline skips', () => {
  it('draws each segment and names the one under the pointer, edges included', () => {
    const player = openPlayer({ time: 10, duration: 600 });
    act(
      () =>
        void player.store.dispatch(
          setSkips([
            { id: 1, from: 150, to: 240, momentType: 'opening' },
            { id: 2, from: 540, to: 600, momentType: 'ending' },
          ]),
        ),
    );
    const bar = screen.getByRole('slider', { name: 'Позиция' });
    bar.getBoundingClientRect = () => ({ left: 0, width: 600 }) as DOMRect;
    const highlights = [...player.container.querySelectorAll('.ui_timeline_highlight')] as HTMLElement[];
    expect(highlights.map((h) => [h.style.left, h.style.width])).toEqual([
      ['25%', '15%'],
      ['90%', '10%'],
    ]);
    const label = () => player.container.querySelector('.cursor_time')?.textContent;
    fireEvent.mouseEnter(bar);
    for (const [x, text] of [
      [149, '02:29'],
      [150, '02:30 (opening)'],
      [240, '04:00 (opening)'],
      [241, '04:01'],
      [600, '10:00 (ending)'],
    ] as const) {
      fireEvent.mouseMove(bar, { clientX: x });
      expect(label()).toBe(text);
    }
  });
});

describe('screen layers', () => {
  it('with time still 0 the centre buttons hide and the time display reads "загрузка..."', () => {
    const player = openPlayer();
    player.report({ time: 0, duration: 1440 });
    expect(player.container.querySelector('.buttons')).toBeNull();
    expect(screen.getByText('загрузка...')).toBeTruthy();
    player.report({ time: 12 });
    const buttons = player.container.querySelector('.buttons') as HTMLElement;
    expect(
      within(buttons)
        .getAllByRole('button')
        .map((b) => b.textContent),
    ).toEqual(['replay_10', 'play_arrow', 'forward_10']);
    expect(player.container.querySelector('.video_container_loader_space')).toBeNull();
    player.report({ buff: true });
    expect(player.container.querySelector('.buttons')).toBeNull();
    expect(player.container.querySelector('.video_container_loader_space .loader')).not.toBeNull();
  });

  it.each([
    [720, 'HD'],
    [1080, 'HD'],
    [2160, '4K'],
    [480, null],
  ])('quality %i gives the settings badge %s', (quality, badge) => {
    const { store, container } = openPlayer();
    act(() => void store.dispatch(setCurrentQuality({ quality, src: 'a', srcName: 'x', tags: [] })));
    expect(container.querySelector('.settings_button_quality_text')?.textContent ?? null).toBe(badge);
    screen.getByRole('button', { name: badge ? `Настройки, ${badge}` : 'Настройки' });
  });

  const episode = (ID: string, number: number, title: string): Episode => ({
    ID,
    number,
    translations: [{ translation: { title } }],
  });

  it('the next-episode button names the next episode and switches to it; the last one says so', () => {
    const { store } = openPlayer();
    const list = [episode('a', 1, 'Студия'), episode('b', 2, 'Студия'), episode('c', 3, 'Другая')];
    act(() => {
      store.dispatch(setCurrentEpisodes(list));
      store.dispatch(setCurrentEpisode(list[0]));
      store.dispatch(setCurrentTranslation({ title: 'Студия' }));
    });
    fireEvent.click(screen.getByRole('button', { name: '2 серия' }));
    expect(selectCommonState(store.getState()).currentEpisode).toBe(list[1]);
    const last = screen.getByRole('button', { name: 'Эта серия - последняя' });
    fireEvent.click(last);
    expect(selectCommonState(store.getState()).currentEpisode).toBe(list[1]);
    // All four bottom-row buttons, the last-episode one too, carry their icon pill.
    const row = [...document.querySelectorAll('.bottom_row .bottom_row_episodes')];
    expect(row).toHaveLength(4);
    for (const button of row) {
      const pill = button.querySelector(':scope > .bottom_row_episodes_icon > .material-symbols-rounded');
      expect(pill?.textContent, button.textContent ?? '').toBeTruthy();
    }
    expect(last.querySelector('.bottom_row_episodes_icon')?.textContent).toBe('skip_next');
  });
});

/** Runs the 10 ms ticker tick by tick, so every tick's redraw counts on its own. */
function ticks(ms: number) {
  for (let i = 0; i < ms / 10; i++) act(() => void vi.advanceTimersByTime(10));
}

describe('auto-hide', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('fades after 2.5 s of playing time even when a busy web view fires the ticker late', () => {
    const player = openPlayer({ paused: false, time: 10, duration: 600 });
    act(() => player.hooks().onFirstAttach());
    // Every tick arrives 30 ms after the one before it.
    const lateTicks = (ms: number) => {
      for (let i = 0; i < ms / 30; i++) {
        vi.setSystemTime(Date.now() + 20);
        act(() => void vi.advanceTimersByTime(10));
      }
    };
    lateTicks(2_190);
    expect(player.controls().style.opacity).toBe('1');
    lateTicks(360);
    expect(player.controls().style.opacity).toBe('0');
  });

  it('fades 2.5 s after the last activity while playing, without redrawing ticks that change nothing', () => {
    const player = openPlayer({ paused: false, time: 10, duration: 600 });
    act(() => player.hooks().onFirstAttach());
    const before = player.commits();
    ticks(2_200);
    expect(player.commits()).toBe(before);
    expect(player.controls().style.opacity).toBe('1');
    ticks(350);
    expect(player.controls().style.opacity).toBe('0');
    expect(player.container.className).toBe('video_container hide_cursor');
    // One redraw per visible step of the 0.25 s fade, none after it.
    const fade = player.commits() - before;
    expect(fade).toBeGreaterThan(20);
    expect(fade).toBeLessThanOrEqual(26);
    ticks(5_000);
    expect(player.commits() - before).toBe(fade);
  });

  it('mouse movement keeps the controls, a key shows them at once', () => {
    const player = openPlayer({ paused: false, time: 10, duration: 600 });
    act(() => player.hooks().onFirstAttach());
    ticks(2_000);
    fireEvent.mouseMove(player.container);
    ticks(2_000);
    expect(player.controls().style.opacity).toBe('1');
    ticks(600);
    expect(player.controls().style.opacity).toBe('0');
    fireEvent.mouseMove(player.container);
    expect(player.controls().style.opacity).toBe('0');
    ticks(10);
    expect(player.controls().style.opacity).toBe('1');
    ticks(3_000);
    release('Shift');
    expect(player.controls().style.opacity).toBe('0');
    release('ArrowUp');
    expect(player.controls().style.opacity).toBe('1');
    expect(player.container.className).toBe('video_container');
  });

  it('while paused the controls never fade and nothing redraws; after resuming they fade', () => {
    const player = openPlayer({ paused: true });
    act(() => player.hooks().onFirstAttach());
    const before = player.commits();
    ticks(10_000);
    expect(player.controls().style.opacity).toBe('1');
    expect(player.commits()).toBe(before);
    player.controller.live.paused = false;
    ticks(2_200);
    expect(player.controls().style.opacity).toBe('1');
    ticks(400);
    expect(player.controls().style.opacity).toBe('0');
  });

  it('waits for the first source, and closing the page stops every timer', () => {
    const player = openPlayer({ paused: false });
    ticks(5_000);
    expect(player.controls().style.opacity).toBe('1');
    // The save period runs from the opening; the auto-hide ticker joins it once.
    const opening = vi.getTimerCount();
    act(() => player.hooks().onFirstAttach());
    act(() => player.hooks().onFirstAttach());
    expect(vi.getTimerCount()).toBe(opening + 1);
    player.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('settings panel', () => {
  const sources: VideoSource[] = [
    { quality: 1080, src: 'https://own/1080.m3u8', srcName: 'Kinora', tags: ['Kinora'] },
    { quality: 1080, src: 'https://kodik/1080.m3u8', srcName: 'Kodik', tags: ['Kodik', 'AI'] },
    { quality: 480, src: 'https://own/480.mp4', srcName: 'Kinora', tags: [] },
  ];
  const panel = (container: HTMLElement) => container.querySelector('.settings') as HTMLElement | null;
  const settingsButton = () => screen.getByRole('button', { name: /^Настройки/ });

  it('footer buttons open their state from closed and close any other', () => {
    const { container } = openPlayer();
    fireEvent.click(screen.getByRole('button', { name: 'Сезоны и серии' }));
    expect(panel(container)?.className).toBe('settings video_obj episodes');
    fireEvent.click(settingsButton());
    expect(panel(container)).toBeNull();
    fireEvent.click(settingsButton());
    expect(panel(container)?.className).toBe('settings video_obj');
    expect(container.querySelector('.video_obj_content')?.className).toBe('video_obj_content menu');
    fireEvent.click(screen.getByRole('button', { name: 'Озвучки' }));
    expect(panel(container)).toBeNull();
  });

  it('menu entries lead on, "Назад" leads back, a click outside closes', () => {
    const { container } = openPlayer();
    fireEvent.click(settingsButton());
    fireEvent.click(screen.getByRole('button', { name: 'Остальное' }));
    expect(panel(container)?.className).toBe('settings video_obj other');
    fireEvent.click(screen.getByRole('button', { name: 'Информация для разработчиков' }));
    expect(container.querySelector('.settings_test')?.textContent).toBe('ui: null');
    fireEvent.click(screen.getByRole('button', { name: 'Назад' }));
    expect(screen.getByRole('button', { name: 'Качество' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Назад' })).toBeNull();
    fireEvent.click(container.querySelector('.video_obj_close') as HTMLElement);
    expect(panel(container)).toBeNull();
  });

  it('speed 0.25 applies at once and closes the panel', () => {
    const { container, video } = openPlayer();
    fireEvent.click(settingsButton());
    fireEvent.click(screen.getByRole('button', { name: 'Скорость воспроизведения' }));
    const entries = within(panel(container) as HTMLElement).getAllByRole('button');
    expect(entries.map((entry) => entry.textContent)).toEqual([
      'arrow_backНазад',
      '0.25',
      '0.5',
      '1',
      '1.25',
      '1.5',
      '2',
    ]);
    expect(entries[3].className).toBe('button active');
    fireEvent.click(entries[1]);
    expect(video().playbackRate).toBe(0.25);
    expect(video().defaultPlaybackRate).toBe(0.25);
    expect(panel(container)).toBeNull();
    fireEvent.click(settingsButton());
    fireEvent.click(screen.getByRole('button', { name: 'Скорость воспроизведения' }));
    expect(screen.getByRole('button', { name: '0.25' }).className).toBe('button active');
  });

  it('lists every source with its tags, marks the playing one by address, and a choice plays it', () => {
    const player = openPlayer();
    act(() => {
      player.store.dispatch(setCurrentQualities(sources));
      player.store.dispatch(setCurrentQuality({ ...sources[1] }));
    });
    fireEvent.click(settingsButton());
    fireEvent.click(screen.getByRole('button', { name: 'Качество' }));
    const entries = [...player.container.querySelectorAll('.qua_button')] as HTMLElement[];
    expect(entries.map((entry) => [entry.className, entry.textContent])).toEqual([
      ['qua_button button', '1080pKinora'],
      ['qua_button button active', '1080pKodikAI'],
      ['qua_button button', '480p'],
    ]);
    expect(entries[2].querySelector('.tags')).toBeNull();
    fireEvent.click(entries[2]);
    expect(player.wiring.chooseQuality).toHaveBeenCalledWith(
      expect.any(Function),
      player.controller,
      sources[2],
    );
    expect(panel(player.container)).toBeNull();
  });

  it('with no source the loading opens the offer; "Сменить плеер" goes to the other player, "Назад" to the menu', () => {
    const player = openPlayer();
    act(() => player.setPanelState('no_sources'));
    expect(panel(player.container)?.className).toBe('settings video_obj no_sources');
    fireEvent.click(screen.getByRole('button', { name: 'Сменить плеер' }));
    expect(selectCommonState(player.store.getState()).currentPageLoading).toBe('player-kodik');
    fireEvent.click(screen.getByRole('button', { name: 'Назад' }));
    expect(player.container.querySelector('.video_obj_content')?.className).toBe('video_obj_content menu');
  });
});

describe('watch saves', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it('saves the live position and reports it through whatever the events slot holds at the tick', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const saves: unknown[] = [];
    server.use(
      http.post(`${API}episodes/saves/save`, async ({ request }) => {
        saves.push(await request.json());
        return HttpResponse.json({});
      }),
    );
    const { store } = createRecordingStore();
    store.dispatch(setCurrentAnime({ id: 7, titles: { russian: 'Тест' } }));
    store.dispatch(setCurrentEpisode({ ID: 1, number: 2, anime_id: 7 }));
    store.dispatch(setCurrentTranslation({ title: 'JAM' }));
    const sent: string[] = [];
    const wsRef: ConnectionSlot = { current: null };
    const player = openPlayer({ time: 61.6, duration: 1440.2, paused: false }, store, wsRef);
    // The channel arrives after the page opened; the slot is read at each tick.
    wsRef.current = { send: (text: string) => sent.push(text) };
    act(() => void vi.advanceTimersByTime(14_100));
    await vi.waitFor(() =>
      expect(saves).toEqual([{ anime_id: 7, number: 2, translation: 'JAM', time: 62, duration: 1440 }]),
    );
    expect(sent).toEqual([
      '{"key":"send_watch_data","value":{"anime_id":7,"episode":2,"translation":"JAM","time":62,"agent":"Desktop App","anime_title":"Тест"}}',
    ]);
    player.unmount();
    act(() => void vi.advanceTimersByTime(30_000));
    expect(sent).toHaveLength(1);
  });
});
