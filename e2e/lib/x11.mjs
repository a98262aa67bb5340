// Real X input and window facts, for what only the window system can show.
import { execFileSync, spawn } from 'node:child_process';

export function x11(display) {
  const run = (cmd, args) =>
    execFileSync(cmd, args, { env: { ...process.env, DISPLAY: display } }).toString();
  return {
    xdotool: (...args) => run('xdotool', args.map(String)),
    // The app's top-level window: its geometry as the X server sees it.
    geometry() {
      const id = run('xdotool', ['search', '--onlyvisible', '--name', '^kinora$']).trim().split('\n').pop();
      const out = run('xdotool', ['getwindowgeometry', '--shell', id]);
      const v = Object.fromEntries(
        out
          .trim()
          .split('\n')
          .map((l) => l.split('=')),
      );
      return { id, x: +v.X, y: +v.Y, width: +v.WIDTH, height: +v.HEIGHT };
    },
    spawn(cmd, args, env) {
      return spawn(cmd, args, { env: { ...process.env, ...env, DISPLAY: display }, stdio: 'ignore' });
    },
  };
}
