/**
 * The stream engine as the controller sees it. The real one wraps hls.js
 * (loaded lazily, see `load.ts`); tests drive a fake with the same shape.
 */

export type EngineErrorKind = 'network' | 'media' | 'other';

export interface EngineError {
  fatal: boolean;
  kind: EngineErrorKind;
  /** The engine's own detail text ("bufferFullError", "fragLoadError", ...). */
  detail: string;
  /** The media buffer refused data for lack of room. */
  bufferFull: boolean;
  /** What the engine reported, for the console. */
  raw: unknown;
}

export interface EngineEvents {
  mediaAttached(): void;
  error(error: EngineError): void;
  /** A fragment starts loading; its target buffer time, null when it has none. */
  fragLoading(targetBufferTime: number | null): void;
}

/** The parts of a MediaSource the buffer clearing touches. */
export interface EngineMediaSource {
  readonly sourceBuffers: ArrayLike<Pick<SourceBuffer, 'abort' | 'remove' | 'buffered'>>;
}

export interface StreamEngine {
  loadSource(url: string): void;
  attachMedia(media: HTMLMediaElement): void;
  detachMedia(): void;
  stopLoad(): void;
  startLoad(): void;
  recoverMediaError(): void;
  destroy(): void;
  /** The element it is attached to, null when detached. */
  readonly media: HTMLMediaElement | null;
  /** The media source it fills, null until attached. */
  readonly mediaSource: EngineMediaSource | null;
}

export interface EngineConfig {
  [option: string]: unknown;
}

export interface EngineFactory {
  isSupported(): boolean;
  create(config: EngineConfig, events: EngineEvents): StreamEngine;
}
