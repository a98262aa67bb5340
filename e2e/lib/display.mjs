// A private X display with a small window manager, so maximize, fullscreen
// and decorations behave as on a desktop.
import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import { promisify } from 'node:util';
import { pause } from './settle.mjs';

const run = promisify(execFile);

// Openbox names itself on the root window once it manages the screen; a
// window mapped before that is placed and decorated by nobody. On a loaded
// machine that takes well over a second.
async function waitForWindowManager(display, wm, timeout = 20000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    if (wm.exitCode !== null || wm.signalCode !== null) return false;
    const { stdout } = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], {
      env: { ...process.env, DISPLAY: display },
    }).catch(() => ({ stdout: '' }));
    if (/window id/.test(stdout)) return true;
    if (Date.now() > deadline) throw new Error(`openbox did not take over ${display}`);
    await pause(50);
  }
}

// `screen`: the virtual screen's size, big enough for the window sizes a test sets.
export async function startDisplay({ screen = '1280x800x24' } = {}) {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  let text = '';
  const fd = xvfb.stdio[3];
  while (!text.includes('\n')) {
    const [chunk] = await Promise.race([
      once(fd, 'data'),
      once(xvfb, 'exit').then(() => {
        throw new Error('Xvfb exited before it was ready');
      }),
    ]);
    text += chunk.toString();
  }
  const display = `:${text.trim()}`;
  // Openbox now and then ends at once on a busy machine; it is started again.
  let wm;
  let log = '';
  try {
    for (let attempt = 1; ; attempt++) {
      wm = spawn('openbox', ['--sm-disable'], {
        env: { ...process.env, DISPLAY: display },
        stdio: ['ignore', 'ignore', 'pipe'],
      });
      wm.stderr.on('data', (c) => (log += c));
      if (await waitForWindowManager(display, wm)) break;
      if (attempt === 3)
        throw new Error(`openbox exited before it was ready (${wm.exitCode ?? wm.signalCode}):\n${log}`);
    }
  } catch (err) {
    wm?.kill('SIGTERM');
    xvfb.kill('SIGTERM');
    throw err;
  }
  return {
    display,
    async stop() {
      wm.kill('SIGTERM');
      xvfb.kill('SIGTERM');
      await once(xvfb, 'exit').catch(() => {});
    },
  };
}
