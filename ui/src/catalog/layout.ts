/** Cards per row of a home block at a window width. */
export function columnsForWidth(width: number): number {
  if (width <= 500) return 1;
  if (width <= 900) return 2;
  if (width <= 1500) return 3;
  if (width <= 1900) return 4;
  return 5;
}
