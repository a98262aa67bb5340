// Memory benchmark: PSS of each program's whole process tree (for the host:
// host, web and network processes) a few seconds after start. Prints figures;
// never fails on them.
//
//   host, sign-in screen      a fresh home
//   host, home page           a home signed in once, so blocks come from cache
//   floor                     the smallest WebKitGTK window with a blank page
//   chromium                  the same UI build over loopback HTTP, app mode
//
// The Chromium column needs the Debian package "chromium"; without it the
// column is skipped with a message.
//
// RUNS=n repeats the whole set n times (Chromium's figure moves a lot between
// runs) and ends with each column's median. Each process's figure is split
// into its anonymous memory (heaps, JS, decoded data: what the program itself
// allocated) and its share of mapped files (libraries, fonts): a difference
// between host and floor shows in the first, a library the floor lacks in the
// second.
import { spawn, execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { startDisplay } from '../e2e/lib/display.mjs';
import { makeHome } from '../e2e/lib/home.mjs';
import { repoRoot } from '../e2e/lib/paths.mjs';
import { startService } from '../e2e/lib/service.mjs';
import { signedInHome } from './lib.mjs';

const settleMs = Number(process.env.SETTLE_MS ?? 8000);
const runs = Math.max(1, Number(process.env.RUNS ?? 1));
const build = process.env.KINORA_BUILD_DIR ?? join(repoRoot, 'build');
const hostBin = join(build, 'kinora');
const floorBin = join(build, 'bench', 'bench_startup_floor');
const dist = join(repoRoot, 'ui', 'dist');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function children() {
  const byParent = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      // The command name may hold spaces and parentheses: read after the last ")".
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!byParent.has(ppid)) byParent.set(ppid, []);
      byParent.get(ppid).push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  return byParent;
}

function treeOf(root) {
  const byParent = children();
  const out = [];
  const stack = [root];
  while (stack.length) {
    const pid = stack.pop();
    out.push(pid);
    stack.push(...(byParent.get(pid) ?? []));
  }
  return out;
}

// PSS in KiB, whole and split into anonymous memory and mapped files.
function pssOf(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0);
    return { total: field('Pss'), anon: field('Pss_Anon'), file: field('Pss_File') + field('Pss_Shmem') };
  } catch {
    return { total: 0, anon: 0, file: 0 };
  }
}

function commName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

// Starts a program, waits, sums the tree's PSS by process name, stops it.
async function measure(label, binary, args, env) {
  const child = spawn(binary, args, { env, stdio: 'ignore', detached: true });
  await sleep(settleMs);
  // BENCH_SHOTS=dir keeps a picture of what was measured, to check the screen.
  if (process.env.BENCH_SHOTS) {
    const file = join(process.env.BENCH_SHOTS, `${label.replace(/[^a-z]+/gi, '-')}.png`);
    execFileSync('import', ['-window', 'root', file], { env: { ...env, DISPLAY: env.DISPLAY } });
  }
  const pids = treeOf(child.pid);
  const byName = new Map();
  let total = 0;
  for (const pid of pids) {
    const pss = pssOf(pid);
    total += pss.total;
    const name = commName(pid);
    const sum = byName.get(name) ?? { total: 0, anon: 0, file: 0 };
    byName.set(name, { total: sum.total + pss.total, anon: sum.anon + pss.anon, file: sum.file + pss.file });
  }
  try {
    process.kill(-child.pid, 'SIGTERM');
  } catch {
    // already gone
  }
  await sleep(500);
  try {
    process.kill(-child.pid, 'SIGKILL');
  } catch {
    // stopped
  }
  const parts = [...byName]
    .sort((a, b) => b[1].total - a[1].total)
    .map(([n, k]) => `${n} ${k.total} = ${k.anon} anon + ${k.file} file`);
  console.log(
    `${label.padEnd(26)} ${String(total).padStart(8)} KiB  (${pids.length} processes: ${parts.join(', ')})`,
  );
  return total;
}

// The built UI over loopback HTTP for Chromium. With no host behind the page
// every host call answers an error at once, as a host would for a missing file,
// so the page reaches its sign-in screen instead of waiting forever.
const noHostRelay = `<script>
document.addEventListener('kinora:invoke', (e) => {
  const { id } = JSON.parse(e.detail);
  queueMicrotask(() => document.dispatchEvent(new CustomEvent('kinora:reply',
    { detail: JSON.stringify({ id, ok: false, error: 'Файл не найден' }) })));
});
</script>`;

const types = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.wav': 'audio/wav',
};

function serveDist() {
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^\/+/, '');
    const file = join(dist, path === '' ? 'index.html' : path);
    if (!file.startsWith(dist) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    let body = readFileSync(file);
    if (file.endsWith('index.html')) body = body.toString().replace('<head>', `<head>${noHostRelay}`);
    res.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' }).end(body);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function chromiumBinary() {
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('which', [name], { encoding: 'utf8' }).trim();
    } catch {
      // not this one
    }
  }
  return null;
}

const display = await startDisplay();
const service = await startService();
const base = {
  ...process.env,
  DISPLAY: display.display,
  WEBKIT_DISABLE_DMABUF_RENDERER: '1',
  NO_AT_BRIDGE: '1',
};
const columns = { signIn: [], home: [], floor: [], chromium: [] };
const ratio = (a, b) => (a && b ? (a / b).toFixed(2) : 'n/a');
const homes = [];
try {
  const signedIn = await signedInHome(service, display.display);
  homes.push(signedIn);
  const chromium = chromiumBinary();
  if (!chromium) console.log('chromium: not installed (apt-get install chromium), column skipped');
  for (let run = 1; run <= runs; run++) {
    if (runs > 1) console.log(`run ${run} of ${runs}`);
    const results = {};
    const fresh = makeHome();
    homes.push(fresh);
    results.signIn = await measure('host, sign-in screen', hostBin, [], {
      ...base,
      ...fresh.env,
      ...service.env,
    });
    results.home = await measure('host, home page (cached)', hostBin, [], {
      ...base,
      ...signedIn.env,
      ...service.env,
    });

    const floorHome = makeHome();
    homes.push(floorHome);
    results.floor = await measure('floor (blank page)', floorBin, [], { ...base, ...floorHome.env });

    if (chromium) {
      const server = await serveDist();
      const profile = mkdtempSync(join(tmpdir(), 'kinora-bench-chromium-'));
      const args = [
        `--app=http://127.0.0.1:${server.address().port}/`,
        '--window-size=1024,650',
        `--user-data-dir=${profile}`,
        '--no-first-run',
        '--no-default-browser-check',
        '--password-store=basic',
        // Under a bare X server Chromium may judge its window hidden and stall timers.
        '--disable-backgrounding-occluded-windows',
        '--disable-renderer-backgrounding',
      ];
      // Chromium refuses to run as root with its sandbox on.
      if (process.getuid?.() === 0) args.push('--no-sandbox');
      try {
        results.chromium = await measure('chromium, sign-in screen', chromium, args, {
          ...base,
          HOME: profile,
        });
      } finally {
        server.close();
        rmSync(profile, { recursive: true, force: true });
      }
    }
    for (const [key, value] of Object.entries(results)) columns[key].push(value);
    console.log(
      `host sign-in / floor: ${ratio(results.signIn, results.floor)}, ` +
        `sign-in / chromium: ${ratio(results.signIn, results.chromium)}, ` +
        `home / chromium: ${ratio(results.home, results.chromium)}`,
    );
  }
} finally {
  await service.stop();
  await display.stop();
  for (const h of homes) h.remove();
}

const median = (list) => {
  if (!list.length) return undefined;
  const sorted = [...list].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : Math.round((sorted[mid - 1] + sorted[mid]) / 2);
};
const m = Object.fromEntries(Object.entries(columns).map(([k, v]) => [k, median(v)]));
console.log(`settle: ${settleMs} ms after start; ${runs} run(s)`);
if (runs > 1) {
  for (const [key, list] of Object.entries(columns)) {
    if (list.length) console.log(`${key.padEnd(9)} median ${m[key]} KiB (${list.join(', ')})`);
  }
}
const label = runs > 1 ? ' (medians)' : '';
console.log(`host sign-in / floor${label}: ${ratio(m.signIn, m.floor)}`);
console.log(`host sign-in / chromium${label}: ${ratio(m.signIn, m.chromium)}`);
console.log(`host home / chromium${label}: ${ratio(m.home, m.chromium)}`);
