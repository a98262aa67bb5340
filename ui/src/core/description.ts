/**
 * Removes the service's bracket markup in one left-to-right pass: "[[x]]"
 * keeps x, any other "[...]" goes with its content, stray brackets go.
 */
export function stripDescriptionMarkup(text: string | null | undefined): string {
  if (!text) return '';
  let out = '';
  let i = 0;
  while (i < text.length) {
    const ch = text[i];
    if (ch === '[') {
      if (text[i + 1] === '[') {
        const close = text.indexOf(']]', i + 2);
        if (close >= 0) {
          out += text.slice(i + 2, close);
          i = close + 2;
          continue;
        }
      }
      const close = text.indexOf(']', i + 1);
      i = close >= 0 ? close + 1 : i + 1;
      continue;
    }
    if (ch !== ']') out += ch;
    i += 1;
  }
  return out;
}
