// The one module that imports hls.js; reached only through `load.ts`, so the
// engine is a chunk of its own that the start of the app never loads.
//
// The UMD build, not the ESM one: the ESM build runs its parser on the page's
// thread unless given a worker file to load, while the UMD build starts its
// worker from a blob of its own code, so parsing leaves the page's thread
// with no extra resource to serve. The light build leaves out what the player
// never uses (DRM, subtitle and alternate-audio tracks, CMCD, interstitials):
// about 230 KB less to embed and parse.
import Hls from 'hls.js/dist/hls.light.min.js';
import type { ErrorData, FragLoadingData, MediaAttachedData } from 'hls.js';
import type {
  EngineConfig,
  EngineError,
  EngineEvents,
  EngineFactory,
  EngineMediaSource,
  StreamEngine,
} from './types';

/** An engine error event in the controller's terms. */
export function engineError(data: ErrorData): EngineError {
  const kind =
    data.type === Hls.ErrorTypes.NETWORK_ERROR
      ? 'network'
      : data.type === Hls.ErrorTypes.MEDIA_ERROR
        ? 'media'
        : 'other';
  return {
    fatal: data.fatal,
    kind,
    detail: String(data.details),
    bufferFull: data.details === Hls.ErrorDetails.BUFFER_FULL_ERROR,
    raw: data,
  };
}

class HlsEngine implements StreamEngine {
  private readonly hls: Hls;
  private source: MediaSource | null = null;

  constructor(config: EngineConfig, events: EngineEvents) {
    this.hls = new Hls(config);
    this.hls.on(Hls.Events.MEDIA_ATTACHED, (_event, data: MediaAttachedData) => {
      this.source = data.mediaSource ?? null;
      events.mediaAttached();
    });
    this.hls.on(Hls.Events.MEDIA_DETACHING, () => {
      this.source = null;
    });
    this.hls.on(Hls.Events.ERROR, (_event, data: ErrorData) => events.error(engineError(data)));
    this.hls.on(Hls.Events.FRAG_LOADING, (_event, data: FragLoadingData) =>
      events.fragLoading(data.targetBufferTime ?? null),
    );
  }

  loadSource(url: string) {
    this.hls.loadSource(url);
  }
  attachMedia(media: HTMLMediaElement) {
    this.hls.attachMedia(media);
  }
  detachMedia() {
    this.hls.detachMedia();
  }
  stopLoad() {
    this.hls.stopLoad();
  }
  startLoad() {
    this.hls.startLoad();
  }
  recoverMediaError() {
    this.hls.recoverMediaError();
  }
  destroy() {
    this.source = null;
    this.hls.destroy();
  }
  get media() {
    return this.hls.media;
  }
  get mediaSource(): EngineMediaSource | null {
    return this.source;
  }
}

export const hlsEngine: EngineFactory = {
  isSupported: () => Hls.isSupported(),
  create: (config, events) => new HlsEngine(config, events),
};

/** The engine's own defaults: every option the player sets must be one of them. */
export const engineDefaults = (): Record<string, unknown> => ({ ...Hls.DefaultConfig });
