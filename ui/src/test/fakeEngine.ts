// A stream engine for tests: records every call and lets a test fire the
// events the real engine would.
import type { Mock } from 'vitest';
import type {
  EngineConfig,
  EngineError,
  EngineEvents,
  EngineFactory,
  StreamEngine,
} from '../playback/engine/types';

export interface FakeBuffer {
  abort: Mock<() => void>;
  remove: Mock<(start: number, end: number) => void>;
  buffered: TimeRanges;
}

export const ranges = (...spans: [number, number][]): TimeRanges => ({
  length: spans.length,
  start: (i: number) => {
    if (i >= spans.length) throw new DOMException('index', 'IndexSizeError');
    return spans[i][0];
  },
  end: (i: number) => {
    if (i >= spans.length) throw new DOMException('index', 'IndexSizeError');
    return spans[i][1];
  },
});

export class FakeEngine implements StreamEngine {
  readonly calls: string[] = [];
  media: HTMLMediaElement | null = null;
  buffers: FakeBuffer[] = [];
  destroyed = false;

  constructor(
    readonly config: EngineConfig,
    readonly events: EngineEvents,
  ) {}

  get mediaSource() {
    return this.media ? { sourceBuffers: this.buffers } : null;
  }
  loadSource(url: string) {
    this.calls.push(`loadSource ${url}`);
  }
  attachMedia(media: HTMLMediaElement) {
    this.calls.push('attachMedia');
    this.media = media;
  }
  detachMedia() {
    this.calls.push('detachMedia');
    this.media = null;
  }
  stopLoad() {
    this.calls.push('stopLoad');
  }
  startLoad() {
    this.calls.push('startLoad');
  }
  recoverMediaError() {
    this.calls.push('recoverMediaError');
  }
  destroy() {
    this.calls.push('destroy');
    this.destroyed = true;
    this.media = null;
  }
  count(call: string) {
    return this.calls.filter((c) => c === call).length;
  }
  fail(error: Partial<EngineError>) {
    this.events.error({ fatal: false, kind: 'other', detail: '', bufferFull: false, raw: error, ...error });
  }
}

/** A factory that keeps every engine it made. */
export function fakeEngineFactory(supported = true) {
  const made: FakeEngine[] = [];
  const factory: EngineFactory = {
    isSupported: () => supported,
    create: (config, events) => {
      const engine = new FakeEngine(config, events);
      made.push(engine);
      return engine;
    },
  };
  return { factory, made, load: () => Promise.resolve(factory) };
}
