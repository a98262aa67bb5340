// Preferences that the settings page writes and the player reads; they live
// here because both features need them.
import { describeError } from './errors';
import { getStoredValue } from './persistence';

/** The title under which the service lists the AniLibria team. */
export const AniLibriaTitle = 'AniLibria.TV';

/** "true" turns the player's alternative connection on. */
export const ALT_CONNECTION_KEY = 'player_alt_conn';
/** The favourite dub or subtitle team, free text. */
export const FAVOURITE_DUB_KEY = 'fav_trans';
/** "none", "verified" or "all". */
export const SKIPS_CATEGORY_KEY = 'skips_category';
export const SKIP_TIME_KEY = 'skipTime';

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
