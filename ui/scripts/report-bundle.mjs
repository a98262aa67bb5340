// Checks the build output the host embeds and prints the bundle figures.
// The layout rules fail the build; the size budget is printed, not enforced.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, dirname, extname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, gzipSync } from 'node:zlib';

const dist = join(dirname(fileURLToPath(import.meta.url)), '..', 'dist');
const START_JS_BUDGET = 250 * 1024;
// Chunks loaded later: the player's streaming engine, the pages other than
// home, and what a signed-in start never shows (sign-in screen, account
// switch question), the settings page, the update screen (only a run that
// finds an update shows it), the preferences the player and the settings
// page share, the play-time format and the episode-list request the anime
// page and the player share, and what the two player pages share (the window fullscreen switch,
// the save timer; Rollup names such a chunk after one of its modules), and
// the live events channel, loaded when a user first appears.
// Anything else split off would be a surprise.
const LAZY_CHUNKS = [
  /hls/i,
  /^SearchPage-/,
  /^AnimePage-/,
  /^PlayerPage-/,
  /^playTime-/,
  /^episodeList-/,
  /^KodikPlayerPage-/,
  /^controls-/,
  /^watchProgress-/,
  /^SignInScreen-/,
  /^AccountSwitchDialog-/,
  /^EventsChannel-/,
  /^FriendsPage-/,
  /^ProfilePage-/,
  /^LibraryPage-/,
  // What the friends, profile and library pages share.
  /^useFriends-/,
  /^useProfile-/,
  // The block heading the search, friends and library pages share.
  /^BlockTitle-/,
  /^SettingsPage-/,
  /^UpdateScreen-/,
  /^preferences-/,
  // The REST client: asked for by the first request, which the first screen
  // does not wait for.
  /^axios-/,
];
const isLazyEngine = (name) => LAZY_CHUNKS.some((pattern) => pattern.test(name));

const problems = [];
const html = readFileSync(join(dist, 'index.html'), 'utf8');
if ((html.match(/id="root"/g) ?? []).length !== 1)
  problems.push('index.html must hold one element with id "root"');
const entries = [...html.matchAll(/<script[^>]*src="\/assets\/([^"]+\.js)"/g)].map((m) => m[1]);
if (entries.length !== 1) problems.push(`index.html must load one entry script, found ${entries.length}`);
if (/https?:\/\//.test(html.replace(/xmlns="[^"]*"/g, '')))
  problems.push('index.html refers to an outside address');

const assets = readdirSync(join(dist, 'assets'));
const js = assets.filter((f) => extname(f) === '.js');
const css = assets.filter((f) => extname(f) === '.css');
const fonts = assets.filter((f) => ['.woff2', '.woff', '.ttf'].includes(extname(f)));
if (css.length !== 1) problems.push(`one stylesheet expected, found ${css.length}`);
const strayJs = js.filter((f) => !entries.includes(f) && !isLazyEngine(f));
if (strayJs.length) problems.push(`unexpected script chunks: ${strayJs.join(', ')}`);
for (const file of ['kinora.svg', 'osuhit.wav']) {
  try {
    statSync(join(dist, file));
  } catch {
    problems.push(`missing ${file}`);
  }
}
const cssText = css.length ? readFileSync(join(dist, 'assets', css[0]), 'utf8') : '';
if (/url\(\s*['"]?https?:/.test(cssText)) problems.push('stylesheet refers to an outside address');

const kb = (n) => `${(n / 1024).toFixed(1)} KB`;
function figures(file) {
  const data = readFileSync(join(dist, 'assets', file));
  return {
    raw: data.length,
    gzip: gzipSync(data, { level: 9 }).length,
    brotli: brotliCompressSync(data).length,
  };
}
const row = (label, f) =>
  console.log(
    `  ${label.padEnd(44)} ${kb(f.raw).padStart(10)}  gzip ${kb(f.gzip).padStart(9)}  br ${kb(f.brotli).padStart(9)}`,
  );
const sum = (list) =>
  list.reduce((t, f) => ({ raw: t.raw + f.raw, gzip: t.gzip + f.gzip, brotli: t.brotli + f.brotli }), {
    raw: 0,
    gzip: 0,
    brotli: 0,
  });

console.log('\nbundle figures (dist/assets):');
const startJs = js.filter((f) => !isLazyEngine(f)).map((f) => (row(f, figures(f)), figures(f)));
for (const f of js.filter(isLazyEngine)) row(`${f} (lazy)`, figures(f));
const startTotal = sum(startJs);
for (const f of css) row(f, figures(f));
const fontFigures = fonts.map(figures);
row(`fonts (${fonts.length} files)`, sum(fontFigures));
const budgetNote = startTotal.raw <= START_JS_BUDGET ? 'within' : 'OVER';
console.log(
  `  JS loaded at start: ${kb(startTotal.raw)} raw (${budgetNote} the ${kb(START_JS_BUDGET)} budget)\n`,
);

if (problems.length) {
  for (const p of problems) console.error(`build output: ${p}`);
  process.exit(1);
}
