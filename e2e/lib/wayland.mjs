// A private Wayland compositor (weston) for runs that must show the client
// outside X11. The headless backend has no input devices at all, so nothing
// there can press or move a pointer; the x11 backend nests weston in a
// private X display, whose real X input (xdotool) weston hands to its
// Wayland clients through its own seat.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import {
  copyFileSync,
  existsSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDisplay } from './display.mjs';
import { pause } from './settle.mjs';

// Ends a child, forcibly when it does not answer SIGTERM within 3 s.
async function end(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = once(child, 'exit').catch(() => {});
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 3000);
  await exited;
  clearTimeout(timer);
}

// No panel, so the output's top-left is the desktop's; no on-screen keyboard.
const CONFIG = `[core]
idle-time=0
[shell]
panel-position=none
background-color=0xff303030
[input-method]
path=/bin/true
`;

// `backend`: 'headless' or 'x11'. `screen`: "WIDTHxHEIGHT". `shell`: weston's
// shell module; 'kiosk' keeps every window fullscreen whatever it asks.
export async function startWeston({ backend = 'headless', screen = '1280x800', shell = 'desktop' } = {}) {
  const [width, height] = screen.split('x').map(Number);
  const dir = mkdtempSync(join(tmpdir(), 'kinora-weston-'));
  writeFileSync(join(dir, 'weston.ini'), CONFIG);
  const log = join(dir, 'weston.log');
  let x;
  // Room around weston's output window for the window manager's frame;
  // pictures find things by their colour, so where it lands does not matter.
  if (backend === 'x11') x = await startDisplay({ screen: `${width + 200}x${height + 200}x24` });
  const args = [
    `--backend=${backend}-backend.so`,
    '--socket=wayland-0',
    `--width=${width}`,
    `--height=${height}`,
    '--use-pixman',
    `--shell=${shell}-shell.so`,
    `--config=${join(dir, 'weston.ini')}`,
    `--log=${log}`,
    // lets any client take a screenshot (weston-screenshooter)
    '--debug',
  ];
  const env = { ...process.env, XDG_RUNTIME_DIR: dir };
  delete env.WAYLAND_DISPLAY;
  if (x) env.DISPLAY = x.display;
  else delete env.DISPLAY;
  const weston = spawn('weston', args, { env, stdio: 'ignore' });
  const socket = join(dir, 'wayland-0');
  const stop = async () => {
    await end(weston);
    await x?.stop();
    rmSync(dir, { recursive: true, force: true });
  };
  // Ready once the shell's own client runs: toplevels made before that are
  // not placed as on a desktop.
  const deadline = Date.now() + 15000;
  const ready = shell === 'desktop' ? 'weston-desktop-shell' : `${shell}-shell.so`;
  while (!(existsSync(socket) && existsSync(log) && readFileSync(log, 'utf8').includes(ready))) {
    if (weston.exitCode !== null || Date.now() > deadline) {
      const text = existsSync(log) ? readFileSync(log, 'utf8') : '';
      await stop();
      throw new Error(`weston did not start:\n${text}`);
    }
    await pause(50);
  }
  await pause(300);
  return {
    kind: 'wayland',
    backend,
    // an absolute socket path: clients need no runtime folder of weston's
    env: { WAYLAND_DISPLAY: socket },
    // the X display weston draws into (x11 backend only)
    xDisplay: x?.display,
    log: () => (existsSync(log) ? readFileSync(log, 'utf8') : ''),
    // The whole output as weston composes it.
    async screenshot(file) {
      const shots = mkdtempSync(join(dir, 'shot-'));
      const child = spawn('weston-screenshooter', [], {
        cwd: shots,
        env: { ...env, WAYLAND_DISPLAY: socket },
        stdio: 'ignore',
      });
      const [code] = await once(child, 'exit');
      const made = readdirSync(shots).filter((f) => f.endsWith('.png'));
      if (code !== 0 || made.length !== 1) throw new Error(`weston-screenshooter failed (${code})`);
      copyFileSync(join(shots, made[0]), file);
      return file;
    },
    stop,
  };
}
