import type { EngineConfig } from './types';

/**
 * The player's engine configuration, in hls.js option names. Buffer limits
 * bound memory: at most 60 s / 60 MB ahead and 60 s behind the position.
 */
export const ENGINE_CONFIG: EngineConfig = {
  // Loading starts as soon as a playlist is given.
  autoStartLoad: true,
  // Index 0 is the lowest variant; the automatic choice takes over afterwards.
  startLevel: 0,
  capLevelToPlayerSize: false,
  // Parse and remux off the page's thread.
  enableWorker: true,
  lowLatencyMode: true,
  // Fragments are processed while they stream in.
  progressive: true,
  // The first fragment is fetched before the media element is ready.
  startFragPrefetch: true,
  maxBufferLength: 30,
  maxMaxBufferLength: 60,
  maxBufferSize: 60_000_000,
  // Largest gap in the buffer that is jumped over, in seconds.
  maxBufferHole: 0.5,
  backBufferLength: 60,
};
