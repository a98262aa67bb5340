import { useEffect, useRef } from 'react';

/** Keys the player answers, compared after lower-casing ("а" is the Cyrillic letter on the F key). */
export const PLAYER_KEYS = ['f', 'а', ' ', 'arrowleft', 'arrowright', 'arrowup', 'arrowdown', 'escape', 'm'];

/** What the keys act on; read at the moment of the key, never from an old render. */
export interface KeyActions {
  fullscreen(): boolean;
  toggleFullScreen(): void;
  playOrPause(): void;
  /** The latest position and duration. */
  position(): { time: number; duration: number };
  seekTo(seconds: number): void;
  /** The stored volume, not the one drawn: a key adds to what was saved. */
  storedVolume(): number;
  setVolume(value: number): void;
  /** Shows the controls at once (counter and opacity). */
  showControls(): void;
}

export function handlePlayerKey(event: KeyboardEvent, actions: KeyActions): void {
  console.log('key', event.key);
  const key = String(event.key).toLowerCase();
  if (!PLAYER_KEYS.includes(key)) {
    console.log('Нажата клавиша', event.key);
    return;
  }
  // Also keeps a focused button from clicking itself on a Space release.
  event.preventDefault();
  actions.showControls();
  switch (key) {
    case 'escape':
      if (actions.fullscreen()) actions.toggleFullScreen();
      break;
    case 'f':
    case 'а':
      actions.toggleFullScreen();
      break;
    case ' ':
      actions.playOrPause();
      break;
    case 'arrowleft': {
      const { time } = actions.position();
      actions.seekTo(Math.max(0, time - 10));
      break;
    }
    case 'arrowright': {
      const { time, duration } = actions.position();
      // While the length is unknown the seek itself keeps the position in range.
      actions.seekTo(Number.isFinite(duration) ? Math.min(duration, time + 10) : time + 10);
      break;
    }
    case 'arrowup':
      actions.setVolume(actions.storedVolume() + 5);
      break;
    case 'arrowdown':
      actions.setVolume(actions.storedVolume() - 5);
      break;
    case 'm':
      actions.setVolume(0);
      break;
  }
}

/** Answers key releases on the window while the calling component is mounted. */
export function usePlayerKeys(actions: KeyActions): void {
  const latest = useRef(actions);
  useEffect(() => {
    latest.current = actions;
  });
  useEffect(() => {
    const onKeyUp = (event: KeyboardEvent) => handlePlayerKey(event, latest.current);
    window.addEventListener('keyup', onKeyUp);
    return () => window.removeEventListener('keyup', onKeyUp);
  }, []);
}
