import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  copyFileSync,
  mkdtempSync,
  readFileSync,
  readlinkSync,
  readdirSync,
  rmSync,
  statSync,
} from 'node:fs';
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { hostBinary, repoRoot } from '../lib/paths.mjs';
import { channelMessages, recordChannel } from '../lib/page.mjs';
import { openStage } from '../lib/stage.mjs';
import { pause } from '../lib/settle.mjs';

const nextBinary = process.env.KINORA_NEXT_BINARY ?? join(repoRoot, 'build', 'test-artifacts', 'kinora');

// Processes whose executable is `path`, with their arguments.
function processesOf(path) {
  const found = [];
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (readlinkSync(`/proc/${pid}/exe`) !== path) continue;
      const args = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean);
      found.push({ pid: Number(pid), args, inode: statSync(`/proc/${pid}/exe`).ino });
    } catch {
      // gone, or not ours to read
    }
  }
  return found;
}

describe('self-update from the local update server', () => {
  let stage, display, service, host, installDir, exe, env;
  // Read from the kernel's lock table: trying the lock ourselves would hold
  // it for a moment, and a program starting in that moment would take itself
  // for a second copy.
  const instanceLockHeld = () => {
    let inode;
    try {
      inode = statSync(join(env.XDG_RUNTIME_DIR, 'tv.kinora.client-sim')).ino;
    } catch {
      return false;
    }
    return readFileSync('/proc/locks', 'utf8')
      .split('\n')
      .some((line) => /\bFLOCK\b/.test(line) && line.split(/\s+/)[5]?.endsWith(`:${inode}`));
  };
  before(async () => {
    stage = await openStage({ service: true });
    ({ display, service, env } = stage);
    // The program under test runs from its own install folder.
    installDir = mkdtempSync(join(tmpdir(), 'kinora-install-'));
    exe = join(installDir, 'kinora');
    copyFileSync(hostBinary, exe);
    execFileSync('chmod', ['755', exe]);
  });
  after(async () => {
    for (const p of processesOf(exe)) process.kill(p.pid, 'SIGTERM');
    await stage?.close();
    rmSync(installDir, { recursive: true, force: true });
  });

  test('nothing is offered while the server has no newer release', async () => {
    host = await stage.startHost({ binary: exe });
    assert.deepEqual(await host.invoke('plugin:updater|check'), { ok: true, value: { available: false } });
  });

  test('a release signed with another key is refused after the download and writes nothing', async () => {
    await service.control('update/publish', { version: 'v0.5.7', path: nextBinary });
    await service.control('update', { mode: 'wrong-key' });
    const check = await host.invoke('plugin:updater|check');
    assert.equal(check.ok, true, check.error);
    assert.equal(check.value.available, true);
    await recordChannel(host, 77);
    const r = await host.invoke('plugin:updater|download_and_install', {
      rid: check.value.rid,
      onEvent: { __channel: 77 },
    });
    assert.equal(r.ok, false);
    const events = await channelMessages(host, 77);
    assert.equal(events[0].event, 'Started');
    assert.equal(events.at(-1).event, 'Finished');
    assert.ok(events.slice(1, -1).every((e) => e.event === 'Progress'));
    assert.equal(execFileSync(exe, ['--version']).toString().trim(), 'kinora 0.5.6');
    assert.deepEqual(readdirSync(installDir), ['kinora']);
  });

  test('a good release replaces the program, which starts again as 0.5.7', async () => {
    await service.control('update', { mode: 'normal' });
    const check = await host.invoke('plugin:updater|check');
    assert.equal(check.ok, true, check.error);
    assert.equal(check.value.version, '0.5.7');
    assert.equal(check.value.currentVersion, '0.5.6');
    const before = processesOf(exe);
    assert.equal(before.length, 1);
    await recordChannel(host, 78);
    // The process replaces itself, so this call may never be answered.
    host
      .invoke('plugin:updater|download_and_install', { rid: check.value.rid, onEvent: { __channel: 78 } })
      .catch(() => {});
    const deadline = Date.now() + 30000;
    let after = [];
    while (Date.now() < deadline) {
      after = processesOf(exe);
      if (after.length === 1 && after[0].inode !== before[0].inode) break;
      await pause(200);
    }
    assert.equal(after.length, 1);
    assert.equal(after[0].pid, before[0].pid, 'the same process carries on');
    assert.notEqual(after[0].inode, before[0].inode, 'it runs the new file');
    assert.deepEqual(after[0].args.slice(1), before[0].args.slice(1), 'with its original arguments');
    assert.equal(execFileSync(exe, ['--version']).toString().trim(), 'kinora 0.5.7');
    assert.deepEqual(readdirSync(installDir), ['kinora']);
    // The new program is the running instance: a second launch is forwarded to it.
    // The instance lock goes with the old program at the exec; the new one
    // takes it again as it starts. Launched before that, the second copy
    // would find no one to forward to and run on by itself.
    let claimed = false;
    for (const end = Date.now() + 30000; !claimed && Date.now() < end; await pause(100))
      claimed = instanceLockHeld();
    assert.ok(claimed, 'the new program holds the instance lock');
    const second = execFileSync(exe, ['knra://anime?id=1'], {
      env: { ...process.env, ...env, DISPLAY: display.display },
    });
    assert.equal(second.toString(), '');
  });
});
