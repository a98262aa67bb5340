// The settings search finds a block by its title. Typed text is first looked
// for as it is (so a part of a word, or a bracket, finds what holds it); when
// that finds nothing, each typed word is compared with the title's words by
// stem, so that another form of the same Russian word ("пароль" for
// "пароля", "версии" for "версия") still finds the block.

type Range = readonly [start: number, end: number];

// Inflection endings, longest first so that "ями" goes before "и".
// prettier-ignore
const ENDINGS = [
  'иями', 'ями', 'ами', 'иях', 'ого', 'его', 'ому', 'ему', 'ием',
  'ях', 'ах', 'ем', 'ом', 'ой', 'ей', 'ий', 'ый', 'ая', 'яя', 'ое', 'ее', 'ие', 'ые', 'ых', 'их',
  'ую', 'юю', 'ов', 'ев', 'ия', 'ии', 'ию', 'ью', 'ья', 'ье', 'ам', 'ям',
  'ь', 'а', 'я', 'о', 'е', 'и', 'ы', 'у', 'ю', 'й',
];
// A shorter stem would make unrelated words meet ("пар" in "пара" and "пароль").
const MIN_STEM = 4;

const fold = (text: string) => text.toLowerCase().replaceAll('ё', 'е');

/** The word without its inflection ending, or null when too little is left to compare. */
function stem(word: string): string | null {
  for (const ending of ENDINGS) {
    if (word.endsWith(ending) && word.length - ending.length >= MIN_STEM) {
      return word.slice(0, -ending.length);
    }
  }
  return word.length >= MIN_STEM ? word : null;
}

function words(text: string): { word: string; at: number }[] {
  return [...text.matchAll(/[\p{L}\p{N}]+/gu)].map((m) => ({ word: m[0], at: m.index }));
}

function literalMatches(title: string, needle: string): Range[] {
  const ranges: Range[] = [];
  for (let at = title.indexOf(needle); at !== -1; at = title.indexOf(needle, at + needle.length)) {
    ranges.push([at, at + needle.length]);
  }
  return ranges;
}

// Every typed word must meet a title word of the same stem; the title's whole
// word is what matched.
function stemMatches(title: string, query: string): Range[] {
  const typed = words(query);
  if (typed.length === 0) return [];
  const titleWords = words(title).map(({ word, at }) => ({ at, end: at + word.length, stem: stem(word) }));
  const ranges: Range[] = [];
  for (const { word } of typed) {
    const wanted = stem(word);
    if (wanted === null) return [];
    const found = titleWords.filter((w) => w.stem === wanted);
    if (found.length === 0) return [];
    for (const w of found) if (!ranges.some(([start]) => start === w.at)) ranges.push([w.at, w.end]);
  }
  return ranges.sort((a, b) => a[0] - b[0]);
}

/** Where the search text is found in the title: literal matches, else word-form matches. */
export function titleMatches(title: string, query: string): Range[] {
  const folded = fold(title);
  const needle = fold(query);
  // Folding keeps the length of Russian and Latin text; where it would not,
  // offsets would point into the wrong letters.
  if (needle.trim() === '' || folded.length !== title.length) return [];
  const literal = literalMatches(folded, needle);
  return literal.length > 0 ? literal : stemMatches(folded, needle);
}

/** A block is shown for an empty search or when its title is found by the search text. */
export function settingShown(title: string, query: string): boolean {
  return query === '' || titleMatches(title, query).length > 0;
}

export interface TitlePart {
  text: string;
  match: boolean;
}

/** The title cut into plain runs and the runs the search found. A blank query gives the whole title, plain. */
export function highlightParts(title: string, query: string): TitlePart[] {
  const parts: TitlePart[] = [];
  let from = 0;
  for (const [start, end] of titleMatches(title, query)) {
    if (start > from) parts.push({ text: title.slice(from, start), match: false });
    parts.push({ text: title.slice(start, end), match: true });
    from = end;
  }
  if (from < title.length || parts.length === 0) parts.push({ text: title.slice(from), match: false });
  return parts;
}
