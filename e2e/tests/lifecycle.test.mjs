import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  copyFileSync,
  existsSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { hostBinary, repoRoot } from '../lib/paths.mjs';
import { openStage } from '../lib/stage.mjs';
import { pause } from '../lib/settle.mjs';

const nextBinary = process.env.KINORA_NEXT_BINARY ?? join(repoRoot, 'build', 'test-artifacts', 'kinora');

// The children of `parent` (the driver starts the host as its child).
function childrenOf(parent) {
  const found = [];
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === parent) found.push(Number(pid));
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

describe('the process and its command line', () => {
  let stage;
  const dirs = [];
  after(async () => {
    await stage?.close();
    for (const d of dirs) rmSync(d, { recursive: true, force: true });
  });

  test('a first start by a sign-in link keeps no token in its command line', async () => {
    stage = await openStage();
    const link = 'knra://auth?access=ACCESS-SECRET-1&refresh=REFRESH-SECRET-2';
    const host = await stage.startHost({ args: [link] });
    const [pid] = childrenOf(host.driver.pid);
    assert.ok(pid, 'the host runs under the driver');
    const cmdline = readFileSync(`/proc/${pid}/cmdline`, 'latin1');
    assert.match(cmdline, /--automation/, 'this is the host');
    assert.doesNotMatch(cmdline, /SECRET/);
    // The page still learns the link.
    assert.deepEqual(await host.invoke('plugin:deep-link|get_current'), { ok: true, value: [link] });
    await stage.close();
    stage = undefined;
  });

  test('closing the window during an update download ends the process at once, changing nothing', async () => {
    stage = await openStage({ service: true });
    const { service } = stage;
    const installDir = mkdtempSync(join(tmpdir(), 'kinora-install-'));
    dirs.push(installDir);
    const exe = join(installDir, 'kinora');
    copyFileSync(hostBinary, exe);
    execFileSync('chmod', ['755', exe]);
    const original = readFileSync(exe);
    // The driver starts the wrapper; the wrapper records how the host ended.
    const status = join(installDir, 'status');
    const wrapper = join(installDir, 'run.sh');
    writeFileSync(wrapper, `#!/bin/sh\n'${exe}' "$@"\necho $? > '${status}'\n`);
    execFileSync('chmod', ['755', wrapper]);

    await service.control('update/publish', { version: 'v0.5.7', path: nextBinary });
    await service.control('update', { mode: 'normal' });
    await service.control('faults', { pathPrefix: '/pcapp/artifacts/', delayMs: 8000 });
    const host = await stage.startHost({ binary: wrapper });
    const check = await host.invoke('plugin:updater|check');
    assert.equal(check.ok, true, check.error);
    assert.equal(check.value.available, true);
    host
      .invoke('plugin:updater|download_and_install', { rid: check.value.rid, onEvent: { __channel: 5 } })
      .catch(() => {});
    // Closed while the service holds the artifact back.
    const deadline = Date.now() + 15000;
    let asked = [];
    while (asked.length === 0 && Date.now() < deadline) {
      asked = await service.control('requests?pathPrefix=/pcapp/artifacts/');
      if (asked.length === 0) await pause(50);
    }
    // The artifact and its signature share the prefix; either shows the download began.
    assert.ok(asked.length > 0, 'the download had begun');
    host.invoke('plugin:window|close', { label: 'main' }).catch(() => {});
    const closed = Date.now();
    while (Date.now() - closed < 2000 && !existsSync(status)) await pause(50);
    assert.ok(existsSync(status), 'the process ended within 2 s of the close');
    assert.equal(readFileSync(status, 'utf8').trim(), '0');
    // Long after the delayed download would have finished, nothing changed.
    await pause(8000);
    assert.ok(readFileSync(exe).equals(original), 'the executable is unchanged');
    assert.deepEqual(readdirSync(installDir).sort(), ['kinora', 'run.sh', 'status']);
  });
});
