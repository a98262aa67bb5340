// A throw-away home for one test: the host keeps all its files under it.
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export function makeHome() {
  const root = mkdtempSync(join(tmpdir(), 'kinora-e2e-'));
  const dirs = {
    HOME: root,
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CACHE_HOME: join(root, 'cache'),
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_RUNTIME_DIR: join(root, 'run'),
    // Keeps the host's fallback socket folders inside the home too.
    TMPDIR: join(root, 'tmp'),
  };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true, mode: 0o700 });
  return {
    root,
    env: dirs,
    cacheDir: join(dirs.XDG_DATA_HOME, 'tv.kinora.client', 'cache'),
    remove() {
      rmSync(root, { recursive: true, force: true });
    },
  };
}
