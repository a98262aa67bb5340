const twoDigits = (n: number) => String(n).padStart(2, '0');

/**
 * Seconds as [hh:]mm:ss; "~" for anything that is not a usable time.
 * Fractions are dropped: saved positions are fractional and the label shows
 * whole seconds.
 */
export function formatPlayTime(seconds: number | null | undefined): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds < 0) return '~';
  const whole = Math.floor(seconds);
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = whole % 60;
  return (h > 0 ? twoDigits(h) + ':' : '') + twoDigits(m) + ':' + twoDigits(s);
}
