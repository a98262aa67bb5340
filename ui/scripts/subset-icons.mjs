// Builds generated/material-symbols-rounded.woff2: the icon font cut down to
// the ligatures of src/core/icons.ts, after checking that every icon the code
// draws is listed there. The result is cached by a key of the icon list and
// the source font, so rebuilds skip the slow Python step.
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, renameSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { checkIcons, readIconList } from './icon-names.mjs';

const ui = join(dirname(fileURLToPath(import.meta.url)), '..');
const source = join(ui, 'node_modules/material-symbols/material-symbols-rounded.woff2');
const out = join(ui, 'generated/material-symbols-rounded.woff2');
const keyFile = out + '.key';
const python = process.env.KINORA_PYTHON ?? '/usr/bin/python3';

const problems = checkIcons(ui);
if (problems.length) {
  for (const problem of problems) console.error(`icons: ${problem}`);
  process.exit(1);
}
const names = readIconList(ui).sort();

const fontVersion = JSON.parse(
  readFileSync(join(ui, 'node_modules/material-symbols/package.json'), 'utf8'),
).version;
const script = readFileSync(join(ui, 'scripts/subset_icons.py'));
const key = createHash('sha256')
  .update(JSON.stringify({ names, fontVersion, size: statSync(source).size }))
  .update(script)
  .digest('hex');

if (existsSync(out) && existsSync(keyFile) && readFileSync(keyFile, 'utf8') === key) {
  console.log(`icon font: cached (${names.length} icons, ${statSync(out).size} bytes)`);
} else {
  mkdirSync(dirname(out), { recursive: true });
  const partial = out + '.part';
  try {
    execFileSync(python, [join(ui, 'scripts/subset_icons.py'), source, partial, ...names], {
      stdio: 'inherit',
    });
  } catch {
    console.error(
      'icon font subsetting failed: it needs Debian packages python3-fonttools and python3-brotli ' +
        `(interpreter ${python}, override with KINORA_PYTHON)`,
    );
    process.exit(1);
  }
  renameSync(partial, out);
  writeFileSync(keyFile, key);
  console.log(`icon font: ${names.length} icons, ${statSync(out).size} bytes`);
}
