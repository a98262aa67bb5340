// Playback benchmark, in the real host against the local service, with a
// 1280x720 HLS stream (one fMP4 variant) as the episode's only source:
//
//   start   the watch button's click -> the first "playing" event (median of STARTS)
//   player  CPU time (user + system) of the host's process tree (host, web and
//           network processes) over MEASURE_S seconds of playback on the player
//           page, its controls faded out (no pointer activity since the click)
//   bare    the same, same host and page, with the document body replaced by
//           one plain <video> playing the same stream through the player's own
//           engine chunk (imported from the built assets by its URL) with the
//           configuration the player handed that engine in the player run
//
// and the ratio player / bare (goal: at most 1.1), also per shown frame.
// ROUNDS pairs (default 3), median printed. Prints figures; never fails on them.
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { startDisplay } from '../e2e/lib/display.mjs';
import { startHost } from '../e2e/lib/driver.mjs';
import { repoRoot } from '../e2e/lib/paths.mjs';
import { offerSources, openAnime, refuseWatchSaves, startWatching } from '../e2e/lib/player.mjs';
import { startService } from '../e2e/lib/service.mjs';
import { waitForShell } from '../e2e/lib/signin.mjs';
import { signedInHome } from './lib.mjs';

const starts = Number(process.env.STARTS ?? 5);
const rounds = Number(process.env.ROUNDS ?? 3);
const measureS = Number(process.env.MEASURE_S ?? 20);
const dist = join(repoRoot, 'ui', 'dist');
// Seven episodes and no watch save; saves are refused, so playback starts
// at 0 every time (a save would make the next opening resume).
const ANIME = { id: 5, title: 'Академия лунного света' };
const CLOCK_TICKS = 100; // USER_HZ on Linux
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// ---- process tree and CPU time from /proc

function stat(pid) {
  const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
  // The command name may hold spaces and parentheses: fields start after the last ")".
  const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
  return { ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) };
}

function comm(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

function processes() {
  const out = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      out.push({ pid: Number(name), ...stat(name) });
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

// The host the driver started, and everything below it.
function hostTree(driverPid) {
  const all = processes();
  const host = all.find((p) => p.ppid === driverPid && comm(p.pid) === 'kinora');
  if (!host) throw new Error('the host process was not found under the driver');
  const tree = [host.pid];
  for (let i = 0; i < tree.length; i++) tree.push(...all.filter((p) => p.ppid === tree[i]).map((p) => p.pid));
  return tree;
}

function cpuTicks(pids) {
  const byPid = new Map();
  for (const pid of pids) {
    try {
      byPid.set(pid, stat(pid).ticks);
    } catch {
      byPid.set(pid, null);
    }
  }
  return byPid;
}

// CPU seconds each process spent over `seconds` of wall time.
async function measureCpu(driverPid, seconds) {
  const pids = hostTree(driverPid);
  const before = cpuTicks(pids);
  const wallStart = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const after = cpuTicks(pids);
  const wall = Number(process.hrtime.bigint() - wallStart) / 1e9;
  const byName = new Map();
  let total = 0;
  for (const pid of pids) {
    if (before.get(pid) === null || after.get(pid) === null) continue;
    const s = (after.get(pid) - before.get(pid)) / CLOCK_TICKS;
    total += s;
    byName.set(comm(pid), (byName.get(comm(pid)) ?? 0) + s);
  }
  return { total, wall, byName };
}

const describeCpu = ({ total, wall, byName }) =>
  `${total.toFixed(2)} CPU s over ${wall.toFixed(1)} s (${(total / wall).toFixed(2)} cores: ${[...byName]
    .sort((a, b) => b[1] - a[1])
    .map(([n, s]) => `${n} ${s.toFixed(2)}`)
    .join(', ')})`;

// ---- the page

// What the video element did over a stretch: position and frames.
const videoFacts = `const v = document.querySelector(arguments[0]);
  const q = v.getVideoPlaybackQuality ? v.getVideoPlaybackQuality() : {};
  return { time: v.currentTime, paused: v.paused, width: v.videoWidth, height: v.videoHeight,
    frames: q.totalVideoFrames ?? null, dropped: q.droppedVideoFrames ?? null };`;

// The engine chunk as the build wrote it: the one module that carries hls.js.
function engineChunk() {
  const assets = readdirSync(join(dist, 'assets')).filter((f) => f.endsWith('.js'));
  const named = assets.filter((f) => /^hlsEngine-/.test(f));
  const found = named.length
    ? named
    : assets.filter((f) => readFileSync(join(dist, 'assets', f), 'utf8').includes('hlsMediaAttached'));
  if (found.length !== 1)
    throw new Error(`expected one engine chunk in ui/dist/assets, found ${found.length}`);
  return `/assets/${found[0]}`;
}

// Loads the engine chunk in the page and wraps its factory so the
// configuration the player creates its engine with is kept for the bare run.
// The page reaches the chunk by the same URL as the player, so both share one
// module instance.
const captureEngineConfig = `const [url] = arguments;
  const mod = await import(url);
  const factory = Object.values(mod).find((v) => v && typeof v.create === 'function' && typeof v.isSupported === 'function');
  if (!factory) throw new Error('the engine chunk exports no engine factory');
  if (!factory.__benchWrapped) {
    const create = factory.create;
    factory.create = (config, events) => {
      window.__benchEngineConfig = JSON.parse(JSON.stringify(config));
      return create.call(factory, config, events);
    };
    factory.__benchWrapped = true;
  }
  return true;`;

// The bare page: one <video> filling the window, as the player's does, fed by
// the same engine build and configuration; it starts on media attach and at
// the stored volume, as the player does.
const bareVideo = `const [url, src, config] = arguments;
  const mod = await import(url);
  const factory = Object.values(mod).find((v) => v && typeof v.create === 'function' && typeof v.isSupported === 'function');
  const video = document.createElement('video');
  video.className = 'bench_bare_video';
  video.autoplay = true;
  video.volume = 0.75;
  video.style.cssText = 'position:fixed;inset:0;width:100vw;height:100vh;background:#000';
  document.body.replaceChildren(video);
  window.__bareErrors = [];
  const engine = factory.create(config, {
    mediaAttached: () => video.play().catch(() => {}),
    error: (e) => window.__bareErrors.push(e.detail),
    fragLoading: () => {},
  });
  engine.loadSource(src);
  engine.attachMedia(video);
  window.__bareEngine = engine;
  return true;`;

async function goHome(host) {
  if (await host.execute("return !!document.querySelector('.titlebar-home')")) {
    await host.execute("document.querySelector('.titlebar-home').click()");
  }
  await host.waitFor("return document.querySelectorAll('.index-page-block').length === 4");
}

// Click on the watch button -> first "playing" of any media element, in page time.
async function timeToPlaying(host) {
  await goHome(host);
  await openAnime(host, ANIME.title);
  await host.execute(`window.__bench = {};
    document.addEventListener('click', (e) => {
      if (e.target.closest('.watch_button') && window.__bench.click === undefined) window.__bench.click = performance.now();
    }, true);
    document.addEventListener('playing', () => {
      if (window.__bench.playing === undefined) window.__bench.playing = performance.now();
    }, true);`);
  await startWatching(host);
  const t = await host.waitFor(
    'const b = window.__bench; return b.playing !== undefined && b.click !== undefined && b',
    {
      timeout: 30000,
    },
  );
  return t.playing - t.click;
}

// ---- run

const display = await startDisplay();
const service = await startService();
let home;
let host;
const startTimes = [];
const results = [];
try {
  home = await signedInHome(service, display.display);
  await offerSources(service, ANIME.id, [{ quality: 720, kind: 'hls-720' }]);
  await refuseWatchSaves(service);
  const stream = `${service.info.KINORA_MEDIA_URL}/video/${ANIME.id}/1/hls720/master.m3u8`;
  const chunk = engineChunk();
  host = await startHost({ env: { ...home.env, ...service.env }, display: display.display });
  await waitForShell(host);
  const driverPid = host.driver.pid;

  for (let i = 0; i < starts; i++) startTimes.push(await timeToPlaying(host));

  for (let round = 0; round < rounds; round++) {
    if (round > 0) {
      // A fresh start of the page: the bare run replaced the app's body.
      await host.cmd('POST', '/refresh', {});
      await host.waitFor("return document.readyState === 'complete'");
      await waitForShell(host);
    }
    // (a) the player page.
    await goHome(host);
    await host.evaluate(captureEngineConfig, chunk);
    await openAnime(host, ANIME.title);
    await startWatching(host);
    await host.waitFor(
      "const v = document.querySelector('.video_container_video'); return !v.paused && v.currentTime > 0.5",
      {
        timeout: 30000,
      },
    );
    // The fade is driven by a 10 ms ticker, which runs late on a loaded
    // machine: wait for it, not for the nominal 2.5 s.
    const fadeStart = Date.now();
    await sleep(3000);
    let controls;
    try {
      await host.waitFor(
        "const s = document.querySelector('.video_container_space'); return !!s && getComputedStyle(s).opacity === '0'",
        { timeout: 15000 },
      );
      controls = `hidden ${((Date.now() - fadeStart) / 1000).toFixed(1)} s after the start`;
    } catch {
      controls = 'STILL SHOWN after 18 s';
    }
    const config = await host.execute('return window.__benchEngineConfig ?? null');
    if (!config) throw new Error('the player did not create its engine through the built engine chunk');
    // Anything that interrupts playback while measuring is reported with the figures.
    await host.execute(`window.__benchEvents = [];
      const v = document.querySelector('.video_container_video');
      for (const type of ['pause', 'waiting', 'seeking', 'error', 'emptied'])
        v.addEventListener(type, () => window.__benchEvents.push(type + ' at ' + v.currentTime.toFixed(1) + ' s'));`);
    const playerBefore = await host.execute(videoFacts, '.video_container_video');
    const player = await measureCpu(driverPid, measureS);
    const playerAfter = await host.execute(videoFacts, '.video_container_video');
    const playerEvents = await host.execute(
      "const a = document.querySelector('.player_alert:not(.hidden)'); return [...window.__benchEvents, ...(a && a.textContent ? ['alert: ' + a.textContent] : [])]",
    );

    // (b) the bare page in the same host: the player is left first, so its
    // engine and element are gone before the body is replaced.
    await goHome(host);
    await host.evaluate(bareVideo, chunk, stream, config);
    await host.waitFor(
      "const v = document.querySelector('.bench_bare_video'); return !v.paused && v.currentTime > 0.5",
      {
        timeout: 30000,
      },
    );
    await sleep(3000);
    const bareBefore = await host.execute(videoFacts, '.bench_bare_video');
    const bare = await measureCpu(driverPid, measureS);
    const bareAfter = await host.execute(videoFacts, '.bench_bare_video');
    const bareErrors = await host.execute('return window.__bareErrors');
    results.push({
      player,
      bare,
      controls,
      config,
      playerBefore,
      playerAfter,
      playerEvents,
      bareBefore,
      bareAfter,
      bareErrors,
    });
  }
} finally {
  await host?.close();
  await service.stop();
  await display.stop();
  home?.remove();
}

const played = (a, b) =>
  `${(b.time - a.time).toFixed(1)} s played at ${b.width}x${b.height}, ${b.frames - a.frames} frames, ${b.dropped - a.dropped} dropped${b.paused ? ', paused at the end' : ''}`;
const list = (xs) => xs.map((t) => t.toFixed(0)).join(', ');
console.log(`engine chunk: ${engineChunk()}`);
console.log(`engine configuration the player used: ${JSON.stringify(results[0]?.config)}`);
console.log(
  `click on the watch button -> first "playing": median ${median(startTimes).toFixed(0)} ms  [${list(startTimes)}]`,
);
results.forEach((r, i) => {
  console.log(`round ${i + 1}:`);
  console.log(`  player page (controls ${r.controls}): ${describeCpu(r.player)}`);
  console.log(
    `    ${played(r.playerBefore, r.playerAfter)}${r.playerEvents.length ? `; ${r.playerEvents.join(', ')}` : ''}`,
  );
  console.log(`  bare <video>: ${describeCpu(r.bare)}`);
  console.log(
    `    ${played(r.bareBefore, r.bareAfter)}${r.bareErrors.length ? `; engine errors: ${r.bareErrors.join(', ')}` : ''}`,
  );
  // A loaded machine drops frames, and a dropped frame costs less: the
  // cost per shown frame tells whether a gap is the page or the machine.
  const perFrame = (cpu, a, b) => (cpu.total * 1000) / (b.frames - b.dropped - (a.frames - a.dropped));
  const p = perFrame(r.player, r.playerBefore, r.playerAfter);
  const q = perFrame(r.bare, r.bareBefore, r.bareAfter);
  console.log(
    `  ratio player / bare: ${(r.player.total / r.bare.total).toFixed(2)}; per shown frame ${p.toFixed(1)} / ${q.toFixed(1)} CPU ms = ${(p / q).toFixed(2)}`,
  );
});
// Rounds are pairs measured back to back: the ratio is taken within a pair.
const ratios = results.map((r) => r.player.total / r.bare.total);
console.log(
  `over ${results.length} round(s): player median ${median(results.map((r) => r.player.total)).toFixed(2)} CPU s, bare median ${median(results.map((r) => r.bare.total)).toFixed(2)} CPU s; ratio player / bare, median of the rounds' ratios: ${median(ratios).toFixed(2)} (goal <= 1.10)`,
);
