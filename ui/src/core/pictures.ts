import { checkedAddress, refusedAddress, WEB_SCHEMES } from './addresses';

/**
 * A picture's address for `<img src>` when it is a web address, else
 * undefined (and the refusal logged). Pictures named by the service or a deep
 * link are web pictures only: no `data:`, `blob:` or app address.
 */
export function pictureSrc(raw: unknown, sink: string): string | undefined {
  if (raw === undefined || raw === null || raw === '') return undefined;
  return checkedAddress(raw, WEB_SCHEMES) ?? refusedAddress(sink, raw) ?? undefined;
}

// A CSS string cannot hold these as they are; each becomes a CSS escape.
const cssStringUnsafe = (c: string) => c === '"' || c === '\\' || c < ' ' || c === '\u007f';

/**
 * `url("…")` of a web picture, for a background, or undefined when the
 * address is refused. The address is escaped for the CSS string, so no text
 * of it can end the string and add declarations of its own.
 */
export function cssPictureUrl(raw: unknown, sink: string): string | undefined {
  const address = pictureSrc(raw, sink);
  if (address === undefined) return undefined;
  const quoted = [...address]
    .map((c) => (cssStringUnsafe(c) ? `\\${c.charCodeAt(0).toString(16)} ` : c))
    .join('');
  return `url("${quoted}")`;
}
