import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { checkIcons } from '../../scripts/icon-names.mjs';

const ui = resolve(__dirname, '../..');

let fixture: string | null = null;
afterEach(() => {
  if (fixture) rmSync(fixture, { recursive: true, force: true });
  fixture = null;
});

/** A throw-away UI folder holding the given source files. */
function fixtureUi(files: Record<string, string>) {
  fixture = mkdtempSync(join(tmpdir(), 'kinora-icons-'));
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(fixture, path)), { recursive: true });
    writeFileSync(join(fixture, path), text);
  }
  return fixture;
}

const LIST = "export const ICON_NAMES = ['home', 'search'] as const;\n";

describe('the icon subset follows the code', () => {
  it('every icon this UI draws is in the list the font is cut to', () => {
    expect(checkIcons(ui)).toEqual([]);
  });

  it.each([
    { name: 'an <Icon> name', code: '<Icon name="rocket_launch" />', missing: 'rocket_launch' },
    { name: 'a name in braces', code: "<Icon className='x' name={'star'} />", missing: 'star' },
    { name: 'a list entry', code: "const B = [{ page: 'x', icon: 'bookmark' }];", missing: 'bookmark' },
  ])('names the icon when $name is missing from the list', ({ code, missing }) => {
    const dir = fixtureUi({
      'src/core/icons.ts': LIST,
      'src/page/Page.tsx': `${code}\n<Icon name="home" />`,
    });
    const problems = checkIcons(dir);
    expect(problems).toHaveLength(1);
    expect(problems[0]).toContain(`"${missing}"`);
    expect(problems[0]).toContain('src/page/Page.tsx');
  });

  it('refuses a ligature drawn without <Icon>, and a list that is not plain names', () => {
    const raw = fixtureUi({
      'src/core/icons.ts': LIST,
      'src/page/Page.tsx': '<span className="material-symbols-rounded">star</span>',
    });
    expect(checkIcons(raw)).toEqual([
      expect.stringContaining('src/page/Page.tsx draws an icon font ligature'),
    ]);
    rmSync(raw, { recursive: true });
    const spread = fixtureUi({
      'src/core/icons.ts': "export const ICON_NAMES = ['home', ...MORE] as const;\n",
    });
    expect(() => checkIcons(spread)).toThrow(/quoted icon names only/);
  });
});
