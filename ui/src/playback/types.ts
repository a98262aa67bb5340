/**
 * What the player screen and the playback controller agree on. The screen
 * owns the video element and the values it draws; the controller owns the
 * stream engine and the element's media events.
 */

/** Values that change many times a second: kept by the player, never in the store. */
export interface LiveState {
  /** Position in seconds, fractional. */
  time: number;
  /** The element's last reported duration; 3599 until its first report. */
  duration: number;
  paused: boolean;
  /** The element waits for data. */
  buff: boolean;
  /** How far the engine loads, in seconds (the buffer bar). */
  bufferedTo: number;
}

export const INITIAL_LIVE: LiveState = { time: 0, duration: 3599, paused: true, buff: false, bufferedTo: 0 };

/** How the controller reaches back into the screen. */
export interface ControllerHooks {
  /** Media and engine events changed some live values. */
  onLive(patch: Partial<LiveState>): void;
  /** The first source of this page was attached: the auto-hide ticker starts. */
  onFirstAttach(): void;
  /** Applies the stored volume ("volume", 75 when missing) through the screen's `setVolume`. */
  applyStoredVolume(): void;
}

export interface PlaybackControllerApi {
  /** Always current, for timers that must not wait for a redraw. */
  readonly live: Readonly<LiveState>;
  /**
   * Plays one address; every outcome shows up as live values and player
   * messages. True when the address was taken (an empty, sign-in-only or
   * refused one is not, and leaves the element as it was).
   */
  attachSource(src: string | null | undefined): boolean;
  /**
   * Stops and releases the current source at once, before another episode
   * or translation is looked up: position 0, nothing to seek in or to save.
   */
  stop(): void;
  /** Asks the element to play; clears `paused` when it starts, ignores a refusal. */
  play(): void;
  pause(): void;
  /**
   * Rounds, clamps to 0..the current source's own duration once it is known,
   * ignores NaN and seeks made while no source is loaded.
   */
  seekTo(seconds: number): void;
  /** Releases the engine, listeners and timers and silences the element. */
  dispose(): void;
}
