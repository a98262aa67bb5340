// The user's stored preferences: every key they are kept under, and the
// readers both the settings page and the player use. The key texts are part
// of the stored files and never change.
import { describeError } from './errors';
import { getStoredFlag, getStoredValue } from './persistence';

/** The title under which the service lists the AniLibria team. */
export const AniLibriaTitle = 'AniLibria.TV';

/** "true" turns the player's alternative connection on. */
export const ALT_CONNECTION_KEY = 'player_alt_conn';
/** The favourite dub or subtitle team, free text. */
export const FAVOURITE_DUB_KEY = 'fav_trans';
/** "none", "verified" or "all". */
export const SKIPS_CATEGORY_KEY = 'skips_category';
export const SKIP_TIME_KEY = 'skipTime';
/** The player's volume, 0..100. */
export const VOLUME_KEY = 'volume';
/** The skip offer's newest choices, comma-separated, newest first. */
export const LAST_ACTIONS_KEY = 'skip_module_last_actions';
/**
 * "true" when the user switched the system media controls off, the empty text
 * when on; missing means on. Like the other on/off values, more than one
 * character counts as set.
 */
export const MEDIA_CONTROLS_DISABLED_KEY = 'system_media_controls_disabled';
/** On/off like the media controls: set means no activity is shown. */
export const RICH_PRESENCE_DISABLED_KEY = 'discord_rich_presence_disabled';

/** The translation last chosen for one anime. */
export const preferredTranslationKey = (animeId: number) => `translation_${animeId}`;

/** Read at each use, so a change on the settings page applies to the next episode. */
export function mediaControlsEnabled(): boolean {
  return !getStoredFlag(MEDIA_CONTROLS_DISABLED_KEY);
}

/** Which segments are used: none, the moderated ones, or all. */
export type SkipsCategory = 'none' | 'verified' | 'all';

/** Missing, empty or a single character means "verified"; an unknown text means "all". */
export function readSkipsCategory(): SkipsCategory {
  const stored = getStoredValue(SKIPS_CATEGORY_KEY) ?? '';
  if (stored.length <= 1) return 'verified';
  return stored === 'none' || stored === 'verified' ? stored : 'all';
}
export const DEFAULT_SKIP_TIME = 80;

/** The jump of the skip-forward button: the stored seconds, 80 when missing or outside 10..300. */
export function readSkipTime(): number {
  try {
    const value = Number(getStoredValue(SKIP_TIME_KEY) ?? 0);
    // Not a number is as unusable as out of range.
    if (Number.isNaN(value) || value > 300 || value < 10) return DEFAULT_SKIP_TIME;
    return value;
  } catch (error) {
    console.error('skipTime read failed:', describeError(error));
    return DEFAULT_SKIP_TIME;
  }
}
