// Start-up benchmark, medians over RUNS starts:
//   host  exec -> first home render: a signed-in home whose four blocks show
//         cards from their cache files while the service holds its answers back
//   host  exec -> DOMContentLoaded of the sign-in screen (a fresh home)
//   floor exec -> DOMContentLoaded of a blank page in the smallest WebKitGTK window
// plus the executable's and the embedded resources' sizes. Prints figures;
// never fails on them.
import { spawn } from 'node:child_process';
import { statSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';
import { readFileSync } from 'node:fs';
import { startDisplay } from '../e2e/lib/display.mjs';
import { makeHome } from '../e2e/lib/home.mjs';
import { repoRoot } from '../e2e/lib/paths.mjs';
import { startService } from '../e2e/lib/service.mjs';
import { signedInHome } from './lib.mjs';

const runs = Number(process.env.RUNS ?? 7);
const build = process.env.KINORA_BUILD_DIR ?? join(repoRoot, 'build');
const host = join(build, 'kinora');
const floor = join(build, 'bench', 'bench_startup_floor');

function timeToReady(binary, env, line = 'DOMContentLoaded') {
  return new Promise((resolve, reject) => {
    const start = process.hrtime.bigint();
    const child = spawn(binary, [], { env, stdio: ['ignore', 'pipe', 'ignore'] });
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`${binary} did not print ${line}`));
    }, 30000);
    child.stdout.on('data', (chunk) => {
      if (
        !chunk
          .toString()
          .split('\n')
          .some((l) => l.split(' ')[0] === line)
      )
        return;
      const ms = Number(process.hrtime.bigint() - start) / 1e6;
      clearTimeout(timer);
      child.kill('SIGTERM');
      // A short rest lets the web and network processes of this start end
      // before the next one begins.
      child.once('exit', () => setTimeout(() => resolve(ms), 500));
    });
  });
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const display = await startDisplay();
const service = await startService();
const fresh = makeHome();
let signedIn;
const base = {
  ...process.env,
  DISPLAY: display.display,
  KINORA_STARTUP_PROBE: '1',
  WEBKIT_DISABLE_DMABUF_RENDERER: '1',
  NO_AT_BRIDGE: '1',
};
const homeTimes = [];
const signInTimes = [];
const floorTimes = [];
try {
  signedIn = await signedInHome(service, display.display);
  // The catalogue answers are held back: the first render must come from the cache files.
  await service.control('faults', { pathPrefix: '/api/anime/filter', delayMs: 60000 });
  const homeEnv = { ...base, ...signedIn.env, ...service.env };
  const signInEnv = { ...base, ...fresh.env, ...service.env };
  const floorEnv = { ...base, ...fresh.env };
  // Interleave the three so machine noise hits all alike; one warm-up each.
  await timeToReady(host, homeEnv, 'kinora:home-ready');
  await timeToReady(host, signInEnv);
  await timeToReady(floor, floorEnv);
  for (let i = 0; i < runs; i++) {
    homeTimes.push(await timeToReady(host, homeEnv, 'kinora:home-ready'));
    signInTimes.push(await timeToReady(host, signInEnv));
    floorTimes.push(await timeToReady(floor, floorEnv));
  }
} finally {
  await service.stop();
  await display.stop();
  fresh.remove();
  signedIn?.remove();
}

const dist = join(repoRoot, 'ui', 'dist');
let raw = 0;
let packed = 0;
const walk = (dir) => {
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    if (e.isDirectory()) walk(p);
    else {
      const bytes = readFileSync(p);
      raw += bytes.length;
      packed += brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
    }
  }
};
walk(dist);

const h = median(homeTimes);
const sgn = median(signInTimes);
const f = median(floorTimes);
const list = (xs) => xs.map((t) => t.toFixed(0)).join(', ');
console.log(`runs: ${runs} each (after one warm-up)`);
console.log(`host  exec -> first home render (cached): median ${h.toFixed(0)} ms  [${list(homeTimes)}]`);
console.log(`host  exec -> DOMContentLoaded (sign-in):  median ${sgn.toFixed(0)} ms  [${list(signInTimes)}]`);
console.log(`floor exec -> DOMContentLoaded (blank):    median ${f.toFixed(0)} ms  [${list(floorTimes)}]`);
console.log(`ratio home render / floor: ${(h / f).toFixed(2)}`);
console.log(`ratio sign-in DOMContentLoaded / floor: ${(sgn / f).toFixed(2)}`);
console.log(`executable: ${statSync(host).size} bytes`);
console.log(`embedded resources: ${packed} bytes compressed, ${raw} bytes raw`);
