// The icon list and its uses. src/core/icons.ts is the one list the font is
// cut down to; every icon the code draws must be in it, or it would render as
// its ligature text. The build and a unit test both run checkIcons.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';

const LIST_FILE = 'src/core/icons.ts';
const ICON_COMPONENT = 'src/core/Icon.tsx';

/** The names of ICON_NAMES, read strictly: anything but quoted names is an error. */
export function readIconList(uiDir) {
  const text = readFileSync(join(uiDir, LIST_FILE), 'utf8');
  const block = text.match(/ICON_NAMES\s*=\s*\[([^\]]*)\]/);
  if (!block) throw new Error(`${LIST_FILE}: ICON_NAMES list not found`);
  const body = block[1].replace(/\/\/[^\n]*/g, '');
  const names = [...body.matchAll(/(['"])([a-z0-9_]+)\1/g)].map((m) => m[2]);
  const rest = body.replace(/(['"])([a-z0-9_]+)\1/g, '').replace(/[\s,]/g, '');
  if (rest !== '')
    throw new Error(`${LIST_FILE}: ICON_NAMES must hold quoted icon names only, found "${rest}"`);
  if (names.length === 0) throw new Error(`${LIST_FILE}: no icon names`);
  return names;
}

function sourceFiles(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.(ts|tsx)$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

// <Icon name="x" />, <Icon name={'x'} />, and list entries { icon: 'x' }.
const USE_PATTERNS = [
  /<Icon\b[^>]*?\bname=(?:"([a-z0-9_]+)"|\{\s*['"]([a-z0-9_]+)['"]\s*\})/g,
  /\bicon:\s*['"]([a-z0-9_]+)['"]/g,
];

/** Icon names the code draws, and files that draw a ligature without <Icon>. */
export function findIconUses(uiDir) {
  const uses = [];
  const raw = [];
  for (const path of sourceFiles(join(uiDir, 'src'))) {
    const file = relative(uiDir, path);
    const text = readFileSync(path, 'utf8');
    for (const pattern of USE_PATTERNS) {
      for (const m of text.matchAll(pattern)) uses.push({ name: m[1] ?? m[2], file });
    }
    if (file !== ICON_COMPONENT && text.includes('material-symbols-rounded')) raw.push(file);
  }
  return { uses, raw };
}

/** Problems that would make an icon render as text; empty when all is well. */
export function checkIcons(uiDir) {
  const listed = new Set(readIconList(uiDir));
  const { uses, raw } = findIconUses(uiDir);
  const problems = [];
  for (const { name, file } of uses) {
    if (!listed.has(name))
      problems.push(
        `icon "${name}" (${file}) is missing from ICON_NAMES in ${LIST_FILE}, so the font subset lacks it`,
      );
  }
  for (const file of raw)
    problems.push(
      `${file} draws an icon font ligature without <Icon>: its name would not reach the font subset`,
    );
  return problems;
}
