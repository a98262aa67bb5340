import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  MEDIA_ERROR_MESSAGE,
  NETWORK_ERROR_MESSAGE,
  NO_SOURCE_MESSAGE,
  ONLY_AUTH_MESSAGE,
  PlaybackController,
} from './controller';
import { ENGINE_CONFIG } from './config';
import type { EngineFactory } from './types';
import { fakeEngineFactory, ranges, type FakeEngine } from '../../test/fakeEngine';
import type { LiveState } from '../types';

/** A real video element whose media side is scripted by the test. */
function fakeVideo() {
  const video = document.createElement('video');
  const media = { currentTime: 0, duration: NaN, paused: true, seeking: false, readyState: 4 };
  for (const key of Object.keys(media) as (keyof typeof media)[]) {
    Object.defineProperty(video, key, {
      get: () => media[key],
      set: (value) => ((media as Record<string, unknown>)[key] = value),
    });
  }
  const play = vi.fn(() => Promise.resolve());
  const pause = vi.fn();
  const load = vi.fn();
  const canPlayType = vi.fn(() => '');
  Object.assign(video, { play, pause, load, canPlayType });
  return { video, media, play, pause, load, canPlayType };
}

function setup({
  supported = true,
  loader,
}: { supported?: boolean; loader?: () => Promise<EngineFactory> } = {}) {
  const fake = fakeEngineFactory(supported);
  const element = fakeVideo();
  const messages: string[] = [];
  const live: Partial<LiveState>[] = [];
  const hooks = {
    onLive: vi.fn((p: Partial<LiveState>) => live.push(p)),
    onFirstAttach: vi.fn(),
    applyStoredVolume: vi.fn(),
  };
  const controller = new PlaybackController(element.video, {
    hooks,
    setMessage: (text) => messages.push(text),
    engine: loader ?? fake.load,
  });
  const engine = (i = 0): FakeEngine => fake.made[i];
  return { controller, ...element, messages, live, hooks, made: fake.made, engine };
}

/** Lets the engine chunk "load" and promise chains settle. */
const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('addresses that are not for the media element', () => {
  // Each is refused whole: no engine load, no element address, the "not
  // found" message, a console trace and the playing video left alone.
  it.each([
    ['javascript:', 'javascript:alert(1)//.m3u8'],
    ['javascript: ending in mp4', 'javascript:alert(1)//ep.mp4'],
    ['data:', 'data:video/mp4;base64,AAAAIGZ0eXBpc29t'],
    ['file:', 'file:///etc/passwd?.mp4'],
    ['the app itself', 'kinora://app/index.html'],
    ['blob:', 'blob:kinora://app/6f1e5a3c-0000-4000-8000-000000000000'],
    ['mixed case', 'JaVaScRiPt:alert(1)'],
    ['leading spaces', '   javascript:alert(1)'],
    ['leading control characters', '\u0001\u0002javascript:alert(1)'],
    ['a tab inside the scheme', 'java\tscript:alert(1)'],
    ['relative to the app', '/video/1/1/episode.mp4'],
    ['ftp:', 'ftp://cdn/ep.mp4'],
  ])('%s', async (_name, src) => {
    const t = setup();
    await flush();
    t.controller.attachSource('https://cdn/playing.m3u8');
    await flush();
    const calls = [...t.engine().calls];
    const plays = t.play.mock.calls.length;
    expect(t.controller.attachSource(src)).toBe(false);
    await flush();
    expect(t.engine().calls).toEqual(calls);
    expect(t.video.getAttribute('src')).toBeNull();
    expect(t.play.mock.calls.length).toBe(plays);
    expect(t.messages).toEqual([NO_SOURCE_MESSAGE]);
    expect(console.error).toHaveBeenCalledWith(expect.stringContaining('Адрес отклонён'), expect.anything());
  });

  it.each([
    ['https with spaces around', '  https://cdn/a/index.m3u8 ', 'loadSource https://cdn/a/index.m3u8'],
    ['http in capitals', 'HTTP://CDN/a/index.m3u8', 'loadSource http://cdn/a/index.m3u8'],
  ])('a web address is taken as the parser reads it: %s', async (_name, src, call) => {
    const t = setup();
    await flush();
    expect(t.controller.attachSource(src)).toBe(true);
    expect(t.engine().calls).toEqual([call, 'attachMedia']);
  });
});

describe('attachSource', () => {
  it.each([
    ['no address', undefined, NO_SOURCE_MESSAGE],
    ['null', null, NO_SOURCE_MESSAGE],
    ['the empty address', '', NO_SOURCE_MESSAGE],
    ['only_auth', 'only_auth', ONLY_AUTH_MESSAGE],
  ])('%s shows its message and leaves the playing video as it was', async (_name, src, message) => {
    const t = setup();
    await flush();
    t.controller.attachSource('https://cdn/a.m3u8');
    await flush();
    const before = {
      calls: [...t.engine().calls],
      plays: t.play.mock.calls.length,
      src: t.video.getAttribute('src'),
    };
    t.controller.attachSource(src);
    await flush();
    expect(t.messages).toEqual([message]);
    expect(t.engine().calls).toEqual(before.calls);
    expect(t.play.mock.calls.length).toBe(before.plays);
    expect(t.video.getAttribute('src')).toBe(before.src);
    expect(t.hooks.applyStoredVolume).toHaveBeenCalledTimes(1);
  });

  it('sets an address ending in mp4 on the element; the engine exists but loads nothing', async () => {
    const t = setup();
    await flush();
    t.controller.attachSource('https://cdn/ep1.mp4');
    expect(t.video.getAttribute('src')).toBe('https://cdn/ep1.mp4');
    expect(t.made).toHaveLength(1);
    expect(t.engine().calls).toEqual([]);
    expect(t.engine().config).toEqual(ENGINE_CONFIG);
  });

  it('plays an mp4 address with a query part as an HLS playlist', async () => {
    const t = setup();
    await flush();
    t.controller.attachSource('https://cdn/ep1.mp4?token=1');
    expect(t.engine().calls).toEqual(['loadSource https://cdn/ep1.mp4?token=1', 'attachMedia']);
    expect(t.video.getAttribute('src')).toBeNull();
  });

  it('keeps one engine for the page and attaches it to the element once', async () => {
    const t = setup();
    await flush();
    t.controller.attachSource('https://cdn/a.m3u8');
    t.controller.attachSource('https://cdn/b.m3u8');
    t.controller.attachSource('https://cdn/c.m3u8');
    expect(t.made).toHaveLength(1);
    expect(t.engine().calls).toEqual([
      'loadSource https://cdn/a.m3u8',
      'attachMedia',
      'loadSource https://cdn/b.m3u8',
      'loadSource https://cdn/c.m3u8',
    ]);
  });

  it('stops and detaches the engine before an mp4 takes over from a playlist, and re-attaches after', async () => {
    const t = setup();
    await flush();
    t.controller.attachSource('https://cdn/a.m3u8');
    t.controller.attachSource('https://cdn/b.mp4');
    expect(t.engine().calls.slice(2)).toEqual(['stopLoad', 'detachMedia']);
    expect(t.engine().media).toBeNull();
    expect(t.video.getAttribute('src')).toBe('https://cdn/b.mp4');
    t.controller.attachSource('https://cdn/c.m3u8');
    expect(t.engine().calls.slice(4)).toEqual(['loadSource https://cdn/c.m3u8', 'attachMedia']);
  });

  it('applies the stored volume and asks to play on every attach; the first attach is announced once', async () => {
    const t = setup();
    await flush();
    t.controller.attachSource('https://cdn/a.m3u8');
    t.controller.attachSource('https://cdn/b.mp4');
    await flush();
    expect(t.hooks.applyStoredVolume).toHaveBeenCalledTimes(2);
    expect(t.play).toHaveBeenCalledTimes(2);
    expect(t.hooks.onFirstAttach).toHaveBeenCalledTimes(1);
    expect(t.controller.live.paused).toBe(false);
  });

  it('ignores a refused start: paused stays set', async () => {
    const t = setup();
    t.play.mockImplementation(() => Promise.reject(new DOMException('autoplay', 'NotAllowedError')));
    await flush();
    t.controller.attachSource('https://cdn/a.mp4');
    await flush();
    expect(t.controller.live.paused).toBe(true);
  });

  it.each([
    ['plays HLS itself', 'maybe', 'https://cdn/a.m3u8', 'https://cdn/a.m3u8'],
    ['cannot play HLS', '', 'https://cdn/a.m3u8', null],
    ['mp4 always', '', 'https://cdn/a.mp4', 'https://cdn/a.mp4'],
  ])('without engine support, an element that %s', async (_name, canPlay, src, expected) => {
    const t = setup({ supported: false });
    t.canPlayType.mockReturnValue(canPlay);
    await flush();
    t.controller.attachSource(src);
    await flush();
    expect(t.made).toHaveLength(0);
    expect(t.video.getAttribute('src')).toBe(expected);
    expect(t.play).toHaveBeenCalledTimes(1);
  });

  it('waits for the engine chunk and then plays only the latest address', async () => {
    let deliver: (factory: EngineFactory) => void = () => {};
    const fake = fakeEngineFactory();
    const t = setup({ loader: () => new Promise((resolve) => (deliver = resolve)) });
    t.controller.attachSource('https://cdn/a.m3u8');
    t.controller.attachSource('https://cdn/b.m3u8');
    expect(t.play).not.toHaveBeenCalled();
    deliver(fake.factory);
    await flush();
    expect(fake.made[0].calls).toEqual(['loadSource https://cdn/b.m3u8', 'attachMedia']);
  });

  it('plays what the element can play itself when the engine chunk fails to load', async () => {
    const t = setup({ loader: () => Promise.reject(new Error('chunk missing')) });
    t.controller.attachSource('https://cdn/a.mp4');
    await flush();
    expect(t.video.getAttribute('src')).toBe('https://cdn/a.mp4');
  });
});

describe('media and engine events', () => {
  it('reports time, duration and paused on each time update, once however many attaches', async () => {
    const t = setup();
    await flush();
    for (const src of ['https://cdn/a.m3u8', 'https://cdn/b.m3u8', 'https://cdn/c.mp4'])
      t.controller.attachSource(src);
    await flush();
    t.live.length = 0;
    Object.assign(t.media, { currentTime: 12.5, duration: 1420, paused: false });
    t.video.dispatchEvent(new Event('timeupdate'));
    expect(t.live).toEqual([{ time: 12.5, duration: 1420, paused: false }]);
    expect(t.controller.live).toMatchObject({ time: 12.5, duration: 1420, paused: false });
  });

  it('waiting sets buff; playing clears it and empties the message', async () => {
    const t = setup();
    t.video.dispatchEvent(new Event('waiting'));
    expect(t.controller.live.buff).toBe(true);
    t.video.dispatchEvent(new Event('playing'));
    expect(t.controller.live.buff).toBe(false);
    expect(t.messages).toEqual(['']);
  });

  it('follows the loading fragment as bufferedTo, 0 when it has no target', async () => {
    const t = setup();
    await flush();
    t.controller.attachSource('https://cdn/a.m3u8');
    t.engine().events.fragLoading(42.5);
    expect(t.controller.live.bufferedTo).toBe(42.5);
    t.engine().events.fragLoading(null);
    expect(t.controller.live.bufferedTo).toBe(0);
  });

  it('starts playback when the engine is attached', async () => {
    const t = setup();
    await flush();
    t.controller.attachSource('https://cdn/a.m3u8');
    t.play.mockClear();
    t.engine().events.mediaAttached();
    expect(t.play).toHaveBeenCalledTimes(1);
  });
});

describe('handleEngineError', () => {
  async function playing() {
    const t = setup();
    await flush();
    for (const src of ['https://cdn/a.m3u8', 'https://cdn/b.m3u8', 'https://cdn/c.m3u8'])
      t.controller.attachSource(src);
    t.engine().calls.length = 0;
    return t;
  }

  it.each([
    ['fatal network', { fatal: true, kind: 'network' as const }, [NETWORK_ERROR_MESSAGE], []],
    ['fatal media', { fatal: true, kind: 'media' as const }, [MEDIA_ERROR_MESSAGE], ['recoverMediaError']],
    ['fatal other', { fatal: true, kind: 'other' as const }, [], ['destroy']],
    ['non-fatal media', { fatal: false, kind: 'media' as const }, [], []],
    ['non-fatal network', { fatal: false, kind: 'network' as const, detail: 'fragLoadError' }, [], []],
  ])('%s', async (_name, error, messages, calls) => {
    const t = await playing();
    t.engine().fail(error);
    expect(t.messages).toEqual(messages);
    expect(t.engine().calls).toEqual(calls);
    expect(console.error).toHaveBeenCalled();
  });

  it('after a fatal "other" error the next source gets a new engine and plays', async () => {
    const t = await playing();
    t.engine().fail({ fatal: true, kind: 'other' });
    t.play.mockClear();
    t.controller.attachSource('https://cdn/d.m3u8');
    expect(t.made).toHaveLength(2);
    expect(t.engine(1).calls).toEqual(['loadSource https://cdn/d.m3u8', 'attachMedia']);
    expect(t.play).toHaveBeenCalledTimes(1);
  });

  it('a full buffer: stop, 500 ms, one removal of the whole span, start, play', async () => {
    vi.useFakeTimers();
    const t = await playing();
    const buffer = { abort: vi.fn(), remove: vi.fn(), buffered: ranges([0, 10], [12, 30.5]) };
    const second = { abort: vi.fn(), remove: vi.fn(), buffered: ranges([0, 5]) };
    t.engine().buffers = [buffer, second];
    t.engine().fail({ bufferFull: true, detail: 'bufferFullError' });
    expect(console.warn).toHaveBeenCalledWith('Buffer full error encountered, attempting to recover');
    expect(t.engine().calls).toEqual(['stopLoad']);
    vi.advanceTimersByTime(499);
    expect(buffer.remove).not.toHaveBeenCalled();
    t.play.mockClear();
    vi.advanceTimersByTime(1);
    expect(buffer.abort).toHaveBeenCalledTimes(1);
    expect(buffer.remove.mock.calls).toEqual([[0, 30.5]]);
    expect(second.remove).not.toHaveBeenCalled();
    expect(buffer.abort.mock.invocationCallOrder[0]).toBeLessThan(buffer.remove.mock.invocationCallOrder[0]);
    expect(console.log).toHaveBeenCalledWith('Buffer successfully cleared');
    expect(t.engine().calls).toEqual(['stopLoad', 'startLoad']);
    expect(t.play).toHaveBeenCalledTimes(1);
  });

  it('a failing buffer removal is logged and loading still restarts', async () => {
    vi.useFakeTimers();
    const t = await playing();
    const boom = new DOMException('still updating', 'InvalidStateError');
    t.engine().buffers = [
      {
        abort: vi.fn(),
        remove: vi.fn(() => {
          throw boom;
        }),
        buffered: ranges([0, 4]),
      },
    ];
    t.controller.clearMediaBuffer();
    vi.advanceTimersByTime(500);
    expect(console.error).toHaveBeenCalledWith('Error clearing buffer: ', boom);
    expect(t.engine().calls).toEqual(['stopLoad', 'startLoad']);
  });

  it.each([
    [
      'destroyed by a fatal error',
      (t: Awaited<ReturnType<typeof playing>>) => t.engine().fail({ fatal: true, kind: 'other' }),
    ],
    [
      'detached for an mp4',
      (t: Awaited<ReturnType<typeof playing>>) => t.controller.attachSource('https://cdn/e.mp4'),
    ],
  ])('the pause re-checks the engine: nothing is touched once it was %s', async (_name, change) => {
    vi.useFakeTimers();
    const t = await playing();
    const buffer = { abort: vi.fn(), remove: vi.fn(), buffered: ranges([0, 4]) };
    t.engine().buffers = [buffer];
    t.controller.clearMediaBuffer();
    change(t);
    vi.advanceTimersByTime(500);
    expect(buffer.abort).not.toHaveBeenCalled();
    expect(t.engine().calls).not.toContain('startLoad');
  });

  it('does nothing without an attached engine', async () => {
    const t = setup();
    await flush();
    t.controller.attachSource('https://cdn/a.mp4');
    t.controller.clearMediaBuffer();
    expect(t.engine().calls).toEqual([]);
  });
});

describe('seekTo', () => {
  it.each([
    [12.4, 12],
    [12.5, 13],
    [-3, 0],
    [0, 0],
    [5000, 1420],
    [1419.6, 1420],
  ])('%d → %d', async (input, expected) => {
    const t = setup();
    await flush();
    t.controller.attachSource('https://cdn/a.mp4');
    t.media.currentTime = 77;
    Object.assign(t.media, { duration: 1420 });
    t.video.dispatchEvent(new Event('timeupdate'));
    t.controller.seekTo(input);
    expect(t.media.currentTime).toBe(expected);
    expect(t.controller.live.time).toBe(expected);
  });

  it('ignores NaN', async () => {
    const t = setup();
    await flush();
    t.controller.attachSource('https://cdn/a.mp4');
    t.media.currentTime = 8;
    t.controller.seekTo(NaN);
    expect(t.media.currentTime).toBe(8);
  });

  // A film saved at 1:30:00 must reopen there, not at the end of a
  // placeholder or of the video that played before.
  it.each([
    ['on a fresh page, before any length is known', null, 5400, 5400],
    ['after a shorter video played before this one', 1420, 5400, 5400],
  ])('does not cut a resume to a length it does not know: %s', async (_name, before, target, expected) => {
    const t = setup();
    await flush();
    if (before !== null) {
      t.controller.attachSource('https://cdn/short.m3u8');
      Object.assign(t.media, { duration: before, currentTime: 30 });
      t.video.dispatchEvent(new Event('timeupdate'));
    }
    t.controller.attachSource('https://cdn/film.m3u8');
    Object.assign(t.media, { readyState: 1, currentTime: 0, duration: NaN });
    t.controller.seekTo(target);
    expect(t.controller.live.time).toBe(expected);
    Object.assign(t.media, { readyState: 4, duration: 7200 });
    t.video.dispatchEvent(new Event('canplay'));
    expect(t.media.currentTime).toBe(expected);
    // Once the film has told its own length, that one bounds the seeks.
    t.video.dispatchEvent(new Event('timeupdate'));
    t.controller.seekTo(9000);
    expect(t.media.currentTime).toBe(7200);
  });

  it('holds a seek made before the element can play until it can, showing the asked position meanwhile', async () => {
    const t = setup();
    t.controller.attachSource('https://media.test/a/index.m3u8');
    await flush();
    Object.assign(t.media, { readyState: 1, currentTime: 0, duration: 1420 });
    t.controller.seekTo(600);
    t.controller.seekTo(610.4);
    expect(t.media.currentTime).toBe(0);
    t.media.currentTime = 0.3;
    t.video.dispatchEvent(new Event('timeupdate'));
    expect(t.controller.live.time).toBe(610);
    t.media.readyState = 3;
    t.video.dispatchEvent(new Event('canplay'));
    expect(t.media.currentTime).toBe(610);
    // Applied once: a later user seek is not undone by another event.
    t.controller.seekTo(20);
    t.video.dispatchEvent(new Event('playing'));
    expect(t.media.currentTime).toBe(20);
  });

  it('drops a held seek when another source is attached', async () => {
    const t = setup();
    await flush();
    t.controller.attachSource('https://media.test/a/index.m3u8');
    Object.assign(t.media, { readyState: 0 });
    t.controller.seekTo(42);
    t.controller.attachSource('https://media.test/b/episode.mp4');
    await flush();
    t.media.readyState = 4;
    t.video.dispatchEvent(new Event('canplay'));
    expect(t.media.currentTime).toBe(0);
  });
});

describe('stop, before another episode or translation is looked up', () => {
  async function playingAt(src: string) {
    const t = setup();
    await flush();
    t.controller.attachSource(src);
    await flush();
    Object.assign(t.media, { currentTime: 14, duration: 720, paused: false });
    t.video.dispatchEvent(new Event('timeupdate'));
    t.video.dispatchEvent(new Event('waiting'));
    t.engine().events.fragLoading(40);
    t.load.mockClear();
    t.pause.mockClear();
    return t;
  }

  it.each([
    [
      'a playlist',
      'https://cdn/ep1.m3u8',
      ['loadSource https://cdn/ep1.m3u8', 'attachMedia', 'stopLoad', 'detachMedia'],
    ],
    ['an mp4 file', 'https://cdn/ep1.mp4', []],
  ])('silences and releases %s at once and forgets its position', async (_name, src, calls) => {
    const t = await playingAt(src);
    t.controller.stop();
    expect(t.pause).toHaveBeenCalled();
    expect(t.video.getAttribute('src')).toBeNull();
    expect(t.load).toHaveBeenCalled();
    expect(t.engine().calls).toEqual(calls);
    expect(t.engine().media).toBeNull();
    expect(t.controller.live).toMatchObject({ time: 0, paused: true, buff: false, bufferedTo: 0 });
    expect(t.controller.live.duration).toBeNaN();
  });

  it('lets nothing of the stopped video count as a position until another source is taken', async () => {
    const t = await playingAt('https://cdn/ep1.m3u8');
    t.controller.stop();
    // A late event of the old video, and seeks with nothing loaded (the
    // keys, a resume), must not give the next save a position.
    t.video.dispatchEvent(new Event('timeupdate'));
    t.controller.seekTo(14);
    t.controller.attachSource(undefined);
    t.controller.attachSource('only_auth');
    t.controller.seekTo(20);
    expect(t.controller.live.time).toBe(0);
    expect(t.media.currentTime).toBe(14);
    expect(t.play).toHaveBeenCalledTimes(1);

    expect(t.controller.attachSource('https://cdn/ep2.m3u8')).toBe(true);
    expect(t.engine().calls.slice(-2)).toEqual(['loadSource https://cdn/ep2.m3u8', 'attachMedia']);
    Object.assign(t.media, { currentTime: 3 });
    t.video.dispatchEvent(new Event('timeupdate'));
    expect(t.controller.live.time).toBe(3);
  });
});

describe('the seeking watchdog', () => {
  async function seekingHls(src = 'https://cdn/a.m3u8') {
    vi.useFakeTimers();
    const t = setup();
    await flush();
    t.controller.attachSource(src);
    t.media.currentTime = 0;
    t.media.seeking = true;
    t.video.dispatchEvent(new Event('seeking'));
    return t;
  }

  it('nudges a seek of an HLS source still unfinished after 1.5 s', async () => {
    const t = await seekingHls();
    vi.advanceTimersByTime(1499);
    expect(t.media.currentTime).toBe(0);
    vi.advanceTimersByTime(1);
    expect(t.media.currentTime).toBeGreaterThan(0);
    expect(t.media.currentTime).toBeLessThan(0.5);
  });

  it('tries again while the seek stays stuck, a bounded number of times', async () => {
    const t = await seekingHls();
    vi.advanceTimersByTime(60_000);
    expect(t.media.currentTime).toBeGreaterThan(0.1);
    expect(t.media.currentTime).toBeLessThan(1);
  });

  it.each([
    [
      'a seek that completes',
      'https://cdn/a.m3u8',
      (t: ReturnType<typeof setup>) => t.video.dispatchEvent(new Event('seeked')),
    ],
    ['an mp4 source', 'https://cdn/a.mp4', () => {}],
  ])('leaves %s alone', async (_name, src, after) => {
    const t = await seekingHls(src);
    after(t);
    vi.advanceTimersByTime(5000);
    expect(t.media.currentTime).toBe(0);
  });
});

describe('dispose', () => {
  it('releases the engine, listeners and timers and silences the element', async () => {
    vi.useFakeTimers();
    const t = setup();
    await flush();
    t.controller.attachSource('https://cdn/a.m3u8');
    t.engine().buffers = [{ abort: vi.fn(), remove: vi.fn(), buffered: ranges([0, 4]) }];
    t.controller.clearMediaBuffer();
    t.media.seeking = true;
    t.video.dispatchEvent(new Event('seeking'));
    t.hooks.onLive.mockClear();

    t.controller.dispose();
    expect(t.engine().destroyed).toBe(true);
    expect(t.pause).toHaveBeenCalled();
    expect(t.video.hasAttribute('src')).toBe(false);
    expect(t.load).toHaveBeenCalled();

    vi.advanceTimersByTime(5000);
    t.video.dispatchEvent(new Event('timeupdate'));
    t.video.dispatchEvent(new Event('playing'));
    t.controller.attachSource('https://cdn/b.m3u8');
    expect(t.engine().calls).not.toContain('startLoad');
    expect(t.engine().calls).not.toContain('loadSource https://cdn/b.m3u8');
    expect(t.media.currentTime).toBe(0);
    expect(t.hooks.onLive).not.toHaveBeenCalled();
    expect(t.messages).toEqual([]);
    expect(t.made).toHaveLength(1);
  });

  it('an mp4 source loses its address too', async () => {
    const t = setup();
    await flush();
    t.controller.attachSource('https://cdn/a.mp4');
    t.controller.dispose();
    expect(t.video.hasAttribute('src')).toBe(false);
  });

  it('drops an address still waiting for the engine chunk', async () => {
    let deliver: (factory: EngineFactory) => void = () => {};
    const fake = fakeEngineFactory();
    const t = setup({ loader: () => new Promise((resolve) => (deliver = resolve)) });
    t.controller.attachSource('https://cdn/a.m3u8');
    t.controller.dispose();
    deliver(fake.factory);
    await flush();
    expect(fake.made).toHaveLength(0);
    expect(t.play).not.toHaveBeenCalled();
  });
});
