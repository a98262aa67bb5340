/**
 * "rgb(r, g, b)" of a "#rrggbb" colour darkened by a percentage of 255, or the
 * empty text when there is nothing (valid) to darken, so no gradient is drawn.
 */
export function darkenColor(color: string | null | undefined, percent: number | null | undefined): string {
  if (!color || percent === null || percent === undefined || Number.isNaN(percent)) return '';
  const hex = color.slice(1, 7);
  if (!/^[0-9a-fA-F]{6}$/.test(hex)) return '';
  const value = parseInt(hex, 16);
  // 255 × p / 100 instead of 2.55 × p: 2.55 is inexact in binary and 30 % must round to 77.
  const n = Math.round((255 * percent) / 100);
  const channel = (shift: number) => Math.max(0, ((value >> shift) & 0xff) - n);
  return `rgb(${channel(16)}, ${channel(8)}, ${channel(0)})`;
}

const restrictedRegions = new Set(['AZ', 'AM', 'BY', 'KZ', 'KG', 'MD', 'RU', 'UA', 'TJ', 'UZ']);

/** Unknown connection country counts as restricted. */
export function isRegionRestricted(country: string | null | undefined): boolean {
  if (!country) return true;
  return restrictedRegions.has(country.toUpperCase());
}

/** The poster through the CORS proxy, so its pixels can be read. */
export function proxiedPoster(proxyBase: string, poster: string | undefined): string | undefined {
  if (!poster) return undefined;
  return proxyBase + poster.replace('https://', '');
}

/** The season's part between its first and second "_" ("fall_2025" → "2025"). */
export function seasonPart(season: string | undefined): string {
  return typeof season === 'string' ? (season.split('_')[1] ?? '') : '';
}
