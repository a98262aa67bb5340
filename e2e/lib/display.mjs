// A private X display with a small window manager, so maximize, fullscreen
// and decorations behave as on a desktop.
import { spawn } from 'node:child_process';
import { once } from 'node:events';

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
  const wm = spawn('openbox', ['--sm-disable'], {
    env: { ...process.env, DISPLAY: display },
    stdio: 'ignore',
  });
  await new Promise((r) => setTimeout(r, 300));
  return {
    display,
    async stop() {
      wm.kill('SIGTERM');
      xvfb.kill('SIGTERM');
      await once(xvfb, 'exit').catch(() => {});
    },
  };
}
