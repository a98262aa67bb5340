import { checkedAddress, refusedAddress } from '../../core/addresses';
import { ENGINE_CONFIG } from './config';
import { loadEngine } from './load';
import type { EngineError, EngineFactory, StreamEngine } from './types';
import { INITIAL_LIVE, type ControllerHooks, type LiveState, type PlaybackControllerApi } from '../types';

export const NO_SOURCE_MESSAGE = 'Видеоматериал не найден. Попробуйте сменить серию или озвучку.';
export const ONLY_AUTH_MESSAGE = 'Видеоматериал доступен только для зарегистрированных пользователей.';
export const NETWORK_ERROR_MESSAGE = 'Произошла ошибка сети.';
export const MEDIA_ERROR_MESSAGE = 'Произошла ошибка загрузки.';

export const BUFFER_CLEAR_PAUSE_MS = 500;
/** A seek of an HLS source still unfinished after this long is nudged. */
export const SEEK_WATCHDOG_MS = 1500;
/** How far a stuck seek is pushed: past the gap at the start of MPEG-TS streams. */
export const SEEK_NUDGE_S = 0.1;
/** Nudges per seek; a stream that never settles is left alone after these. */
const SEEK_NUDGES_MAX = 5;
const HAVE_FUTURE_DATA = 3;

const HLS_MIME = 'application/vnd.apple.mpegurl';

export interface ControllerOptions {
  hooks: ControllerHooks;
  /** Sets the store's `playerMessage`. */
  setMessage(text: string): void;
  /** Where the engine comes from; the lazily loaded hls.js adapter by default. */
  engine?: () => Promise<EngineFactory>;
}

/**
 * Plays sources in one video element: decides between a direct MP4 address
 * and an HLS playlist, owns the one engine instance of the page, and turns
 * media and engine events into live values and player messages.
 */
export class PlaybackController implements PlaybackControllerApi {
  private readonly state: LiveState = { ...INITIAL_LIVE };
  private readonly video: HTMLVideoElement;
  private readonly hooks: ControllerHooks;
  private readonly setMessage: (text: string) => void;
  private factory: EngineFactory | null = null;
  /** The factory could not be loaded: play what the element can play itself. */
  private factoryFailed = false;
  /** The address waiting for the engine's chunk; only the latest counts. */
  private waiting: string | null = null;
  private engine: StreamEngine | null = null;
  private attachedOnce = false;
  private disposed = false;
  /** The element plays an HLS playlist through the engine (the watchdog's case). */
  private playingHls = false;
  private bufferTimer: ReturnType<typeof setTimeout> | null = null;
  private seekTimer: ReturnType<typeof setTimeout> | null = null;
  private seekNudges = 0;
  /** A position asked for before the element could take it. */
  private pendingSeek: number | null = null;
  /** A source is in the element or waiting for the engine: there is something to seek in. */
  private loaded = false;
  /** The duration the current source reported itself; NaN until it has. */
  private sourceDuration = NaN;
  private readonly listeners: [string, () => void][];

  constructor(video: HTMLVideoElement, options: ControllerOptions) {
    this.video = video;
    this.hooks = options.hooks;
    this.setMessage = options.setMessage;
    // Fetched as the player mounts, so it is usually ready by the time the
    // first source list arrives.
    (options.engine ?? loadEngine)().then(
      (factory) => {
        this.factory = factory;
        this.afterEngineLoad();
      },
      (error: unknown) => {
        console.error('Stream engine unavailable:', error);
        this.factoryFailed = true;
        this.afterEngineLoad();
      },
    );
    this.listeners = [
      ['timeupdate', () => this.onTimeUpdate()],
      ['waiting', () => this.update({ buff: true })],
      [
        'playing',
        () => {
          this.update({ buff: false });
          this.setMessage('');
        },
      ],
      ['canplay', () => this.applyPendingSeek()],
      ['playing', () => this.applyPendingSeek()],
      ['seeking', () => this.onSeeking()],
      ['seeked', () => this.stopSeekWatch()],
    ];
    for (const [name, handler] of this.listeners) video.addEventListener(name, handler);
  }

  get live(): Readonly<LiveState> {
    return this.state;
  }

  attachSource(src: string | null | undefined): boolean {
    if (this.disposed) return false;
    // A new source starts from its own beginning unless a seek follows.
    this.pendingSeek = null;
    if (!src) {
      this.setMessage(NO_SOURCE_MESSAGE);
      return false;
    }
    if (src === 'only_auth') {
      this.setMessage(ONLY_AUTH_MESSAGE);
      return false;
    }
    // The element and the engine would fetch, or run, whatever they are given.
    const address = checkedAddress(src);
    if (address === null) {
      refusedAddress('источник видео', src);
      this.setMessage(NO_SOURCE_MESSAGE);
      return false;
    }
    this.loaded = true;
    // The previous source's length says nothing about this one.
    this.sourceDuration = NaN;
    if (!this.factory && !this.factoryFailed) {
      this.waiting = address;
      return true;
    }
    this.waiting = null;
    this.play_(address);
    return true;
  }

  stop(): void {
    if (this.disposed) return;
    this.waiting = null;
    this.pendingSeek = null;
    this.loaded = false;
    this.sourceDuration = NaN;
    this.stopSeekWatch();
    if (this.bufferTimer !== null) clearTimeout(this.bufferTimer);
    this.bufferTimer = null;
    const engine = this.engine;
    if (engine?.media) {
      engine.stopLoad();
      engine.detachMedia();
    }
    this.playingHls = false;
    this.video.pause();
    this.video.removeAttribute('src');
    this.video.load();
    this.update({ time: 0, duration: NaN, paused: true, buff: false, bufferedTo: 0 });
  }

  play(): void {
    if (this.disposed) return;
    let started: Promise<void> | undefined;
    try {
      started = this.video.play();
    } catch {
      return; // refused: the user can start it
    }
    Promise.resolve(started).then(
      () => {
        if (!this.disposed) this.update({ paused: false });
      },
      () => {},
    );
  }

  pause(): void {
    this.video.pause();
    this.update({ paused: true });
  }

  seekTo(seconds: number): void {
    if (typeof seconds !== 'number' || Number.isNaN(seconds)) return;
    // With nothing loaded there is no position to move, and a value shown
    // here would be saved as if some video had played to it.
    if (!this.loaded) return;
    let target = Math.max(0, Math.round(seconds));
    // Only a length the current source gave counts: a resume far into a
    // film must not be cut to a placeholder or to the previous video's end.
    const duration = this.sourceDuration;
    if (Number.isFinite(duration)) target = Math.min(target, duration);
    // The web view's media pipeline can deadlock its page thread when a seek
    // lands while it is still prerolling the first data (a resume right
    // after attaching), so such a seek waits until the element can play.
    if (this.video.readyState < HAVE_FUTURE_DATA) this.pendingSeek = target;
    else this.writePosition(target);
    this.update({ time: target });
  }

  private applyPendingSeek() {
    if (this.pendingSeek === null) return;
    const target = this.pendingSeek;
    this.pendingSeek = null;
    this.writePosition(target);
  }

  private writePosition(target: number) {
    try {
      this.video.currentTime = target;
    } catch (error) {
      console.error('seek refused:', error);
    }
  }

  /** The response to every error the engine reports. */
  handleEngineError(error: EngineError): void {
    console.error('Stream engine error:', error.raw);
    if (error.fatal) {
      if (error.kind === 'network') {
        this.setMessage(NETWORK_ERROR_MESSAGE);
        console.error('Network error', error.raw);
      } else if (error.kind === 'media') {
        this.setMessage(MEDIA_ERROR_MESSAGE);
        console.error('Media error', error.raw);
        this.engine?.recoverMediaError();
      } else {
        this.dropEngine();
      }
    } else if (error.bufferFull) {
      console.warn('Buffer full error encountered, attempting to recover');
      this.clearMediaBuffer();
    }
  }

  /** Empties the media buffer and restarts loading (the answer to a full buffer). */
  clearMediaBuffer(): void {
    const engine = this.engine;
    if (!engine || !engine.media) return;
    engine.stopLoad();
    if (this.bufferTimer !== null) clearTimeout(this.bufferTimer);
    this.bufferTimer = setTimeout(() => {
      this.bufferTimer = null;
      // Another source or a fatal error may have come in between.
      if (this.engine !== engine || !engine.media) return;
      try {
        const buffers = engine.mediaSource?.sourceBuffers;
        if (buffers && buffers.length > 0) {
          const buffer = buffers[0];
          buffer.abort();
          const ranges = buffer.buffered;
          if (ranges.length > 0) buffer.remove(ranges.start(0), ranges.end(ranges.length - 1));
          console.log('Buffer successfully cleared');
        }
      } catch (error) {
        console.error('Error clearing buffer: ', error);
      }
      engine.startLoad();
      this.play();
    }, BUFFER_CLEAR_PAUSE_MS);
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.waiting = null;
    for (const [name, handler] of this.listeners) this.video.removeEventListener(name, handler);
    if (this.bufferTimer !== null) clearTimeout(this.bufferTimer);
    this.stopSeekWatch();
    this.dropEngine();
    // Silences the element and ends every request for the old address.
    this.video.pause();
    this.video.removeAttribute('src');
    this.video.load();
  }

  private afterEngineLoad() {
    if (this.disposed || this.waiting === null) return;
    const src = this.waiting;
    this.waiting = null;
    this.play_(src);
  }

  private play_(src: string) {
    const factory = this.factory;
    const supported = factory !== null && factory.isSupported();
    const direct = src.endsWith('mp4');
    this.stopSeekWatch();
    if (supported) {
      this.engine ??= factory.create(ENGINE_CONFIG, {
        mediaAttached: () => this.play(),
        error: (error) => this.handleEngineError(error),
        fragLoading: (target) => this.update({ bufferedTo: target ?? 0 }),
      });
      const engine = this.engine;
      if (direct) {
        // Left attached, the engine would go on fetching the previous
        // playlist's segments behind the MP4 file.
        if (engine.media) {
          engine.stopLoad();
          engine.detachMedia();
        }
        this.video.src = src;
        this.playingHls = false;
      } else {
        // loadSource re-attaches an element it already holds.
        engine.loadSource(src);
        if (engine.media !== this.video) engine.attachMedia(this.video);
        this.playingHls = true;
      }
    } else if (direct || this.video.canPlayType(HLS_MIME)) {
      this.video.src = src;
      this.playingHls = false;
    }
    this.hooks.applyStoredVolume();
    this.play();
    if (!this.attachedOnce) {
      this.attachedOnce = true;
      this.hooks.onFirstAttach();
    }
  }

  private dropEngine() {
    const engine = this.engine;
    this.engine = null;
    this.playingHls = false;
    if (!engine) return;
    try {
      engine.destroy();
    } catch (error) {
      console.error('Stream engine destroy failed:', error);
    }
  }

  private onTimeUpdate() {
    // A late event of a stopped source must not bring its position back.
    if (!this.loaded) return;
    const video = this.video;
    if (Number.isFinite(video.duration) && video.duration > 0) this.sourceDuration = video.duration;
    // Until a waiting seek lands, the position to show is the one asked for.
    const time = this.pendingSeek ?? video.currentTime;
    this.update({ time, duration: video.duration, paused: video.paused });
  }

  // An HLS start can hang in "seeking" when the engine seeks over the gap
  // before the first MPEG-TS fragment; pushing the position a little further
  // lets the seek complete.
  private onSeeking() {
    if (!this.playingHls) return;
    if (this.seekTimer === null) this.seekNudges = 0;
    this.armSeekWatch();
  }

  private armSeekWatch() {
    if (this.seekTimer !== null) clearTimeout(this.seekTimer);
    this.seekTimer = setTimeout(() => {
      this.seekTimer = null;
      if (!this.video.seeking || !this.playingHls || this.seekNudges >= SEEK_NUDGES_MAX) return;
      this.seekNudges += 1;
      console.warn('Seek stuck, nudging the position');
      this.video.currentTime = this.video.currentTime + SEEK_NUDGE_S;
      this.armSeekWatch();
    }, SEEK_WATCHDOG_MS);
  }

  private stopSeekWatch() {
    if (this.seekTimer !== null) clearTimeout(this.seekTimer);
    this.seekTimer = null;
    this.seekNudges = 0;
  }

  private update(patch: Partial<LiveState>) {
    Object.assign(this.state, patch);
    this.hooks.onLive(patch);
  }
}
