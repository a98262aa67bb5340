/** A block is shown for an empty search or when its title holds the search text. */
export function settingShown(title: string, query: string): boolean {
  return query === '' || title.toLowerCase().includes(query);
}

export interface TitlePart {
  text: string;
  match: boolean;
}

/**
 * The title cut into plain runs and matches of `query`, found literally and
 * without regard to case. A blank query gives the whole title, plain.
 */
export function highlightParts(title: string, query: string): TitlePart[] {
  const needle = query.toLowerCase();
  if (needle.trim() === '') return [{ text: title, match: false }];
  const haystack = title.toLowerCase();
  // Lower-casing may change a string's length; then offsets would not line up.
  if (haystack.length !== title.length) return [{ text: title, match: false }];
  const parts: TitlePart[] = [];
  let from = 0;
  for (let at = haystack.indexOf(needle); at !== -1; at = haystack.indexOf(needle, from)) {
    if (at > from) parts.push({ text: title.slice(from, at), match: false });
    parts.push({ text: title.slice(at, at + needle.length), match: true });
    from = at + needle.length;
  }
  if (from < title.length) parts.push({ text: title.slice(from), match: false });
  return parts;
}
