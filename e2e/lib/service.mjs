// Starts the local stand-in of the online service and reads its addresses.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { join } from 'node:path';
import { repoRoot } from './paths.mjs';

export async function startService({ discordDir, extraArgs = [] } = {}) {
  const args = [join(repoRoot, 'tools', 'local-service', 'src', 'main.js'), '--exit-with-stdin'];
  if (discordDir) args.push('--discord-dir', discordDir);
  else args.push('--no-discord');
  args.push(...extraArgs);
  const child = spawn(process.execPath, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const info = await new Promise((resolveInfo, reject) => {
    child.once('exit', (code) => reject(new Error(`local service exited with ${code}`)));
    lines.once('line', (line) => resolveInfo(JSON.parse(line)));
  });
  const env = Object.fromEntries(Object.entries(info).filter(([k]) => k.startsWith('KINORA_')));
  return {
    info,
    env,
    async control(path, body) {
      const res = await fetch(new URL(path, info.control), {
        method: body === undefined ? 'GET' : 'POST',
        headers: { 'content-type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const text = await res.text();
      if (!res.ok) throw new Error(`control ${path}: ${res.status} ${text}`);
      return text ? JSON.parse(text) : null;
    },
    async stop() {
      child.stdin.end();
      child.kill('SIGTERM');
    },
  };
}
