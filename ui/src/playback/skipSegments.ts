import type { SkipSegment } from '../core/records';

/**
 * The first segment, in list order, with from − tolerance ≤ time ≤ to.
 * The timeline's hover label asks without tolerance; the skip offer asks
 * 2 s early.
 */
export function findSkipAt(
  time: number,
  skips: readonly SkipSegment[] | null,
  tolerance = 0,
): SkipSegment | null {
  return (
    (skips ?? []).find((segment) => Number(segment.from) - tolerance <= time && time <= Number(segment.to)) ??
    null
  );
}
