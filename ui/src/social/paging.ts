/** Entries per page of the friends and requests lists. */
export const PAGE_SIZE = 5;

/** The labels of the page buttons for `count` entries: 1, 2, … */
export function pageButtonLabels(count: unknown): number[] {
  const total = typeof count === 'number' && Number.isFinite(count) && count > 0 ? count : 0;
  return Array.from({ length: Math.ceil(total / PAGE_SIZE) }, (_, i) => i + 1);
}
