// The desktop's media controls and screen saver; only the player uses them.
import { invoke, listen } from './host';

/** What the desktop's media controls show for the episode that plays. */
export interface MediaMetadata {
  /** The anime. */
  title: string;
  /** The episode as the player labels it ("3 серия"). */
  episode: string;
  /** The poster's address, or the empty text. */
  artUrl: string;
}

export type MediaPlaybackState = 'playing' | 'paused' | 'stopped';

export interface MediaPlayback {
  state: MediaPlaybackState;
  /** Seconds; the host moves it on by itself while playing. */
  position: number;
  /** Seconds; 0 while not known. */
  duration: number;
  rate: number;
  canGoNext: boolean;
}

/** A request of the desktop's media controls (media keys, the shell's player widget). */
export type MediaAction =
  | { action: 'play' | 'pause' | 'play-pause' | 'next' }
  | { action: 'seek'; offset: number }
  | { action: 'set-position'; position: number };

/** Shows the episode in the desktop's media controls; the first call makes the entry appear. */
export const setMediaMetadata = (metadata: MediaMetadata) =>
  invoke<null>('plugin:media-controls|set_metadata', { ...metadata });
/** Playback state, position and whether a next episode exists; sent on changes and jumps. */
export const setMediaPlayback = (playback: MediaPlayback) =>
  invoke<null>('plugin:media-controls|set_playback', { ...playback });
/** Removes the entry from the desktop's media controls. */
export const clearMediaControls = () => invoke<null>('plugin:media-controls|clear');
/** Keeps the screen saver away (true) or lets it run again (false). */
export const keepScreenAwake = (awake: boolean) => invoke<null>('plugin:screen-saver|keep_awake', { awake });

/** The desktop's media requests; resolves with the function that stops listening. */
export const listenMediaActions = (handler: (action: MediaAction) => void) =>
  listen<MediaAction>('media-controls://action', (event) => handler(event.payload));
