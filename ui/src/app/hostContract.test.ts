// The page's side of contract/operations.json, the table the host's
// permissions, handlers and start files are built from.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { HOME_BLOCKS, homeBlockFile } from '../catalog/homeBlocks';
import { STORED_VALUES_FILE } from '../core/persistence';
import { USER_CACHE_FILE } from './userLoad';

interface ContractOperation {
  name: string;
  access: 'page' | 'refused';
  windowQuery?: boolean;
  pageAsksAnyway?: boolean;
}

const uiSource = resolve(__dirname, '..');
const contract = JSON.parse(readFileSync(join(uiSource, '../../contract/operations.json'), 'utf8')) as {
  startFiles: string[];
  operations: ContractOperation[];
};

function sourceFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return entry.name === 'test' ? [] : sourceFiles(path);
    return /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

// Every call of invoke in the shipped page, by file: its first argument, or
// null where it is not a plain string.
function invokedOperations(): { file: string; name: string | null }[] {
  const calls: { file: string; name: string | null }[] = [];
  for (const path of sourceFiles(uiSource)) {
    const text = readFileSync(path, 'utf8').replace(/function invoke</g, '');
    for (const match of text.matchAll(/\binvoke(?:<[^(]*>)?\(\s*(?:'([^'\n]*)'|"([^"\n]*)")?/g)) {
      calls.push({ file: relative(uiSource, path), name: match[1] ?? match[2] ?? null });
    }
  }
  return calls;
}

describe('the host contract', () => {
  it('lets the page call every operation it names, by a plain name', () => {
    const calls = invokedOperations();
    // The scan itself works: the page's own commands are among what it finds.
    expect(calls.map((c) => c.name)).toEqual(expect.arrayContaining(['read_json', 'plugin:event|listen']));
    const byName = new Map(contract.operations.map((op) => [op.name, op]));
    const problems = calls.flatMap(({ file, name }) => {
      if (name === null) return [`${file}: an operation named by a computed value`];
      const op = byName.get(name);
      if (!op) return [`${file}: ${name} is not in contract/operations.json`];
      if (op.access !== 'page' && !op.pageAsksAnyway) return [`${file}: ${name} is refused to the page`];
      return [];
    });
    expect(problems).toEqual([]);
  });

  it('has the host hand over exactly the files the first screen reads', () => {
    const firstScreen = [
      STORED_VALUES_FILE,
      USER_CACHE_FILE,
      ...HOME_BLOCKS.map((_, index) => homeBlockFile(index)),
    ];
    expect(contract.startFiles).toEqual(firstScreen);
  });
});
