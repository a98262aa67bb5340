import { getStoredFlag } from './persistence';

/**
 * "true" when the user switched the system media controls off, the empty text
 * when on; missing means on. Like the other on/off values, more than one
 * character counts as set.
 */
export const MEDIA_CONTROLS_DISABLED_KEY = 'system_media_controls_disabled';

/** Read at each use, so a change on the settings page applies to the next episode. */
export function mediaControlsEnabled(): boolean {
  return !getStoredFlag(MEDIA_CONTROLS_DISABLED_KEY);
}
