/**
 * The one check every outside address passes before it becomes a frame, a
 * media source, a picture, a link or an opener call. Addresses come from the
 * service, deep links and files, so they are hostile input: a `javascript:`
 * or `data:` frame would run with the app's own origin.
 */

/** The schemes of the open web: what every sink of the page accepts. */
export const WEB_SCHEMES: readonly string[] = ['https:', 'http:'];

/**
 * The address as the browser will read it, or null when it is not a text,
 * does not parse, or its scheme is not one of `schemes`. Relative addresses
 * are read against `base`; without one they are refused, since the page's
 * own origin is never a place an outside address may point to.
 */
export function checkedAddress(
  raw: unknown,
  schemes: readonly string[] = WEB_SCHEMES,
  base?: string,
): string | null {
  if (typeof raw !== 'string' || raw === '') return null;
  let url: URL;
  try {
    url = base === undefined ? new URL(raw) : new URL(raw, base);
  } catch {
    return null;
  }
  // The parser has already dropped surrounding spaces and controls and
  // folded the scheme's case, so this compares what will really be used.
  return schemes.includes(url.protocol) ? url.href : null;
}

/** Logs a refused address once per sink, so a hostile answer leaves a trace. */
export function refusedAddress(sink: string, raw: unknown): null {
  const shown = typeof raw === 'string' ? raw.slice(0, 200) : typeof raw;
  console.error(`Адрес отклонён (${sink}):`, shown);
  return null;
}
