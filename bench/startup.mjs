// Start-up benchmark: median time from exec to the page's DOMContentLoaded
// for the host and for the floor program (a blank WebKitGTK window), plus
// the executable's size and the embedded resources' sizes. Prints figures;
// never fails on them.
import { spawn } from 'node:child_process';
import { statSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';
import { readFileSync } from 'node:fs';
import { startDisplay } from '../e2e/lib/display.mjs';
import { makeHome } from '../e2e/lib/home.mjs';
import { repoRoot } from '../e2e/lib/paths.mjs';

const runs = Number(process.env.RUNS ?? 7);
const build = process.env.KINORA_BUILD_DIR ?? join(repoRoot, 'build');
const host = join(build, 'kinora');
const floor = join(build, 'bench', 'bench_startup_floor');

function timeToReady(binary, env) {
  return new Promise((resolve, reject) => {
    const start = process.hrtime.bigint();
    const child = spawn(binary, [], { env, stdio: ['ignore', 'pipe', 'ignore'] });
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`${binary} did not reach DOMContentLoaded`));
    }, 30000);
    child.stdout.on('data', (chunk) => {
      if (!chunk.toString().includes('DOMContentLoaded')) return;
      const ms = Number(process.hrtime.bigint() - start) / 1e6;
      clearTimeout(timer);
      child.kill('SIGTERM');
      child.once('exit', () => resolve(ms));
    });
  });
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const display = await startDisplay();
const home = makeHome();
const env = {
  ...process.env,
  ...home.env,
  DISPLAY: display.display,
  KINORA_STARTUP_PROBE: '1',
  WEBKIT_DISABLE_DMABUF_RENDERER: '1',
  NO_AT_BRIDGE: '1',
};
const hostTimes = [];
const floorTimes = [];
try {
  // Alternate the two so machine noise hits both alike; one warm-up each.
  await timeToReady(host, env);
  await timeToReady(floor, env);
  for (let i = 0; i < runs; i++) {
    hostTimes.push(await timeToReady(host, env));
    floorTimes.push(await timeToReady(floor, env));
  }
} finally {
  await display.stop();
  home.remove();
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

const h = median(hostTimes);
const f = median(floorTimes);
console.log(`runs: ${runs} each (after one warm-up)`);
console.log(`host  exec -> DOMContentLoaded: median ${h.toFixed(0)} ms  [${hostTimes.map((t) => t.toFixed(0)).join(', ')}]`);
console.log(`floor exec -> DOMContentLoaded: median ${f.toFixed(0)} ms  [${floorTimes.map((t) => t.toFixed(0)).join(', ')}]`);
console.log(`ratio host/floor: ${(h / f).toFixed(2)}`);
console.log(`executable: ${statSync(host).size} bytes`);
console.log(`embedded resources: ${packed} bytes compressed, ${raw} bytes raw`);
