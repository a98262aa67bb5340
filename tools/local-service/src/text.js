// Plain text of a description carrying the service's bracket markup:
// "[[name]]" keeps the name, any other "[...]" goes, stray brackets go.
export function stripMarkup(text) {
  if (!text) return '';
  let out = '';
  let i = 0;
  while (i < text.length) {
    if (text.startsWith('[[', i)) {
      const end = text.indexOf(']]', i + 2);
      if (end >= 0) {
        out += text.slice(i + 2, end);
        i = end + 2;
        continue;
      }
    }
    if (text[i] === '[') {
      const end = text.indexOf(']', i + 1);
      if (end >= 0) {
        i = end + 1;
        continue;
      }
    }
    if (text[i] !== '[' && text[i] !== ']') out += text[i];
    i++;
  }
  return out;
}
