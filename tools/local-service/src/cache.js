// Generated artefacts (keys, certificates, media) are made once into a cache
// folder. Each item is built in a scratch folder and renamed into place, under
// a lock file, so parallel starts never see half-made files.
import fs from 'node:fs';
import path from 'node:path';
import { execFile } from 'node:child_process';

export function run(cmd, args, options = {}) {
  return new Promise((resolve, reject) => {
    execFile(cmd, args, { maxBuffer: 16 * 1024 * 1024, ...options }, (err, stdout, stderr) => {
      if (err) {
        const reason =
          err.code === 'ENOENT' ? `${cmd} is not installed` : String(stderr || err.message).trim();
        reject(new Error(`${cmd} failed: ${reason}`));
      } else {
        resolve({ stdout, stderr });
      }
    });
  });
}

function pidAlive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (err) {
    return err.code === 'EPERM';
  }
}

async function withLock(lockPath, fn) {
  const started = Date.now();
  for (;;) {
    try {
      const fd = fs.openSync(lockPath, 'wx');
      fs.writeSync(fd, String(process.pid));
      fs.closeSync(fd);
      break;
    } catch (err) {
      if (err.code !== 'EEXIST') throw err;
      let owner = NaN;
      try {
        owner = Number(fs.readFileSync(lockPath, 'utf8'));
      } catch {
        continue;
      }
      if (Number.isInteger(owner) && owner > 0 && !pidAlive(owner)) {
        fs.rmSync(lockPath, { force: true });
        continue;
      }
      if (Date.now() - started > 10 * 60 * 1000) throw new Error(`Timed out waiting for ${lockPath}`);
      await new Promise((r) => setTimeout(r, 200));
    }
  }
  try {
    return await fn();
  } finally {
    fs.rmSync(lockPath, { force: true });
  }
}

// Returns the folder of a cached item, making it with make(tmpDir) when it
// is missing or was made by an older recipe (the stamp differs) or when
// stillValid(dir) says it has to be made again.
export async function ensureCached(cacheDir, name, stamp, make, stillValid = () => true, onMake = () => {}) {
  fs.mkdirSync(cacheDir, { recursive: true });
  const final = path.join(cacheDir, name);
  const ready = () => {
    try {
      return fs.readFileSync(path.join(final, '.complete'), 'utf8') === stamp && stillValid(final);
    } catch {
      return false;
    }
  };
  if (ready()) return final;
  return withLock(path.join(cacheDir, `${name}.lock`), async () => {
    if (ready()) return final;
    // Scratch folders of starts that were killed half-way.
    for (const entry of fs.readdirSync(cacheDir)) {
      const m = new RegExp(`^${name}\\.tmp-(\\d+)$`).exec(entry);
      if (m && !pidAlive(Number(m[1])))
        fs.rmSync(path.join(cacheDir, entry), { recursive: true, force: true });
    }
    const tmp = `${final}.tmp-${process.pid}`;
    fs.rmSync(tmp, { recursive: true, force: true });
    fs.mkdirSync(tmp, { recursive: true });
    onMake(name, final);
    try {
      await make(tmp);
      fs.writeFileSync(path.join(tmp, '.complete'), stamp);
      fs.rmSync(final, { recursive: true, force: true });
      fs.renameSync(tmp, final);
    } catch (err) {
      fs.rmSync(tmp, { recursive: true, force: true });
      throw err;
    }
    return final;
  });
}
