import { setWindowFullscreen, unmaximizeWindow } from '../../core/host';
import { describeError } from '../../core/errors';
import { getStoredValue, setStoredValue } from '../../core/persistence';
import { VOLUME_KEY } from '../../core/preferences';
import { setFullscreen, type AppDispatch } from '../../core/store';

export const DEFAULT_VOLUME = 75;

/** The stored "volume" as a number; 75 when missing or unreadable. */
export function storedVolume(): number {
  const text = getStoredValue(VOLUME_KEY);
  const value = text === null || text.trim() === '' ? NaN : Number(text);
  return Number.isFinite(value) ? value : DEFAULT_VOLUME;
}

/**
 * Clamps, stores and applies a volume; returns the value now in force, or
 * null when `value` is not a number (nothing changes then).
 */
export function setVolume(video: HTMLVideoElement | null, value: number): number | null {
  if (!Number.isFinite(value)) return null;
  const volume = Math.min(100, Math.max(0, value));
  setStoredValue(VOLUME_KEY, String(volume)).catch((error) =>
    console.error('Ошибка сохранения:', describeError(error)),
  );
  if (video) video.volume = volume / 100;
  return volume;
}

/**
 * Leaves or enters window fullscreen. Entering unmaximizes first: a maximized
 * window asked for fullscreen keeps its maximized geometry on some window
 * managers. The store follows only once the host has done it; a refusal
 * rejects and leaves the store as it was.
 */
export async function switchWindowFullscreen(fullscreen: boolean, dispatch: AppDispatch): Promise<void> {
  if (fullscreen) {
    await setWindowFullscreen(false);
    dispatch(setFullscreen(false));
  } else {
    await unmaximizeWindow();
    await setWindowFullscreen(true);
    dispatch(setFullscreen(true));
  }
}

/** The player's fullscreen button and keys. */
export async function toggleFullScreen(fullscreen: boolean, dispatch: AppDispatch): Promise<void> {
  console.log('toggleFullScreen()');
  try {
    await switchWindowFullscreen(fullscreen, dispatch);
  } catch (error) {
    console.error('toggleFullScreen:', describeError(error));
  }
}

/** Enters or leaves picture-in-picture where the web view has it; a refusal changes nothing. */
export function togglePictureInPicture(video: HTMLVideoElement | null): void {
  const doc = document as Document & {
    pictureInPictureElement?: Element | null;
    pictureInPictureEnabled?: boolean;
    exitPictureInPicture?: () => Promise<void>;
  };
  const element = video as (HTMLVideoElement & { requestPictureInPicture?: () => Promise<unknown> }) | null;
  const ignore = () => {};
  if (doc.pictureInPictureElement) {
    doc.exitPictureInPicture?.().catch(ignore);
  } else if (doc.pictureInPictureEnabled && element?.requestPictureInPicture) {
    element.requestPictureInPicture().catch(ignore);
  }
}
