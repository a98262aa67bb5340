import { api } from '../../core/api';
import { describeError } from '../../core/errors';
import { getStoredValue, setStoredValue } from '../../core/persistence';
import { LAST_ACTIONS_KEY, readSkipsCategory, type SkipsCategory } from '../../core/preferences';
import { asRecord, numberOf, type SkipSegment } from '../../core/records';

/** What the user did with an offer: skipped the moment or watched it. */
export type SkipChoice = 'skip' | 'no_skip';

/** The segments of `answer` for one translation, as the category allows. */
export function filterSkips(
  answer: readonly unknown[],
  translationTitle: string | undefined,
  category: SkipsCategory,
): SkipSegment[] {
  if (category === 'none') return [];
  const segments: SkipSegment[] = [];
  for (const entry of answer) {
    const segment = asRecord<SkipSegment>(entry);
    if (!segment || segment.translation !== translationTitle) continue;
    if (category === 'verified' && !segment.moderated) continue;
    segments.push(segment);
  }
  return segments;
}

/** The segments in effect for one episode and translation; rejects when the request fails. */
export async function loadSkips(
  animeId: number,
  episodeNumber: number,
  translationTitle: string | undefined,
): Promise<SkipSegment[]> {
  const path = `skips/find/${encodeURIComponent(String(animeId))}/${encodeURIComponent(String(episodeNumber))}`;
  const answer = await api.get<unknown>(path);
  if (!Array.isArray(answer)) throw new Error(`${path}: the answer is not a list`);
  return filterSkips(answer, translationTitle, readSkipsCategory());
}

// Bounds come as the service sends them; anything that is not a number never matches.
const seconds = (value: unknown): number => numberOf(value) ?? NaN;

/** The first segment, in list order, with from − tolerance ≤ time ≤ to. */
export function findSkipAt(
  time: number,
  skips: readonly SkipSegment[] | null | undefined,
  tolerance = 0,
): SkipSegment | null {
  if (!skips) return null;
  for (const segment of skips) {
    if (seconds(segment.from) - tolerance <= time && time <= seconds(segment.to)) return segment;
  }
  return null;
}

/** The segment that covers `time` exactly, for naming the moment under the pointer. */
export function segmentAt(
  time: number,
  skips: readonly SkipSegment[] | null | undefined,
): SkipSegment | null {
  return findSkipAt(time, skips, 0);
}

/** Where a skip of this segment lands. */
export function skipTarget(segment: SkipSegment): number {
  const to = seconds(segment.to);
  return Number.isNaN(to) ? 0 : to;
}

/** A segment without an id can be shown, but no choice acts on it. */
export function hasSkipId(segment: SkipSegment): boolean {
  return segment.id !== undefined && segment.id !== null && segment.id !== '';
}

/** The stored choices, newest first, empty items dropped. */
export function readLastActions(): string[] {
  const stored = getStoredValue(LAST_ACTIONS_KEY) ?? '';
  return stored.split(',').filter((item) => item !== '');
}

/** Two equal newest choices are done without asking; anything else asks. */
export function learnedAction(lastActions: readonly string[]): SkipChoice | '' {
  if (lastActions.length < 2 || lastActions[0] !== lastActions[1]) return '';
  const first = lastActions[0];
  return first === 'skip' || first === 'no_skip' ? first : '';
}

/** The stored text after `choice`: it goes in front of the two newest choices found at opening. */
export function choiceSequence(choice: SkipChoice, lastActions: readonly string[]): string {
  return [choice, ...lastActions.slice(0, 2)].join(',');
}

export function storeChoice(choice: SkipChoice, lastActions: readonly string[]): void {
  try {
    void setStoredValue(LAST_ACTIONS_KEY, choiceSequence(choice, lastActions));
  } catch (error) {
    console.error('Ошибка сохранения:', describeError(error));
  }
}
