// The update flow as a user meets it: the client installed as a copy in the
// throw-away home finds a newer release on the local update server, shows the
// update screen while it downloads and verifies it, replaces its own file and
// comes back by itself as the new version.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import {
  copyFileSync,
  chmodSync,
  mkdirSync,
  readFileSync,
  readdirSync,
  readlinkSync,
  statSync,
} from 'node:fs';
import { join } from 'node:path';
import { attachDriver, freePort, launchHost } from '../lib/attach.mjs';
import { expectNoSeriousViolations } from '../lib/axe.mjs';
import { artifactsDir, hostBinary, repoRoot } from '../lib/paths.mjs';
import { fillAndSubmit, waitForShell } from '../lib/signin.mjs';
import { openStage } from '../lib/stage.mjs';
import { pause } from '../lib/settle.mjs';
import { DEMO } from '../lib/seed.mjs';

const nextBinary = process.env.KINORA_NEXT_BINARY ?? join(repoRoot, 'build', 'test-artifacts', 'kinora');
const sha256 = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');

// Processes whose executable is `path`.
function processesOf(path) {
  const found = [];
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (readlinkSync(`/proc/${pid}/exe`) !== path) continue;
      found.push({ pid: Number(pid), inode: statSync(`/proc/${pid}/exe`).ino });
    } catch {
      // gone, or not ours to read
    }
  }
  return found;
}

// What the update screen shows: the current row, the rows done, the bar.
const screenState = `
  const box = document.querySelector('.update_container_2');
  if (!box) return null;
  const [current, ...done] = [...box.querySelectorAll(':scope > .update_container_3')].map((r) => r.textContent);
  const bar = box.querySelector('[role="progressbar"]');
  return {
    current,
    done: done.map((t) => t.replace(/^check/, '')),
    received: bar ? Number(bar.getAttribute('aria-valuenow')) : null,
    total: bar ? Number(bar.getAttribute('aria-valuemax')) : null,
    text: box.querySelector('.update_progress_text')?.textContent ?? null,
  };`;

describe('update flow in the installed client', () => {
  let stage, service, exe, installDir, running;

  // Starts the installed copy with `env` on top of the stage's and attaches a driver.
  async function start(env = {}) {
    const launched = await launchHost({
      binary: exe,
      env: { ...stage.env, ...env },
      display: stage.display.display,
    });
    const host = await attachDriver(launched.inspector);
    running = { ...launched, host };
    return running;
  }
  // The client's window as it looks now, for the README's picture of the screen.
  function shootWindow(file) {
    const env = { ...process.env, DISPLAY: stage.display.display };
    const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^kinora$'], { env })
      .toString()
      .trim();
    mkdirSync(artifactsDir, { recursive: true });
    execFileSync('import', ['-window', ids.split('\n').pop(), file], { env });
  }
  async function stop() {
    if (!running) return;
    const { child, host } = running;
    running = null;
    await host.close().catch(() => {});
    for (const p of processesOf(exe)) process.kill(p.pid, 'SIGTERM');
    if (child.exitCode === null && child.signalCode === null) {
      await new Promise((r) => child.once('exit', r));
    }
  }

  before(async () => {
    stage = await openStage({ service: true });
    service = stage.service;
    installDir = join(stage.home.root, 'opt', 'kinora');
    mkdirSync(installDir, { recursive: true });
    exe = join(installDir, 'kinora');
    copyFileSync(hostBinary, exe);
    chmodSync(exe, 0o755);
  });
  after(async () => {
    await stop();
    await stage?.close();
  });

  test('with the update server unreachable the client starts normally', async () => {
    const port = await freePort();
    const { host } = await start({
      KINORA_UPDATE_ENDPOINT: `https://127.0.0.1:${port}/pcapp/{{target}}/{{arch}}/manifest.json`,
    });
    await host.waitFor("return !!document.querySelector('.auth_form')");
    const { username, password } = DEMO;
    await fillAndSubmit(host, username, password);
    await waitForShell(host);
    assert.equal(await host.execute(screenState), null);
    await stop();
  });

  test('a tampered release leaves the installed copy as it was and the screen saying so', async () => {
    await service.control('update/publish', { version: 'v0.5.7', path: nextBinary });
    await service.control('update', { mode: 'tampered' });
    const hashBefore = sha256(exe);
    const { host, child } = await start();
    const failed = 'Не удалось установить обновление: файл обновления не прошёл проверку подписи';
    await host.waitFor(`const s = (() => { ${screenState} })(); return !!s && s.current === '${failed}'`, {
      timeout: 30000,
    });
    // Give the host time to show any later change.
    await pause(2000);
    const state = await host.execute(screenState);
    assert.deepEqual(
      { current: state.current, done: state.done },
      {
        current: failed,
        done: ['Найдено обновление', 'Загрузка обновления', 'Обновление загружено'],
      },
    );
    // The bar goes with the spinner: nothing is under way any more.
    assert.equal(state.received, null);
    assert.equal(await host.execute("return !!document.querySelector('.nav-user-name, .auth_form')"), false);
    assert.equal(sha256(exe), hashBefore);
    assert.deepEqual(readdirSync(installDir), ['kinora']);
    assert.deepEqual(
      processesOf(exe).map((p) => p.pid),
      [child.pid],
    );
    await stop();
  });

  test('a good release downloads with a moving bar, replaces the copy, and the client comes back as 0.5.7', async () => {
    const size = statSync(nextBinary).size;
    // Slow enough to watch: about eight seconds.
    await service.control('update', { mode: 'normal', bytesPerSecond: Math.ceil(size / 8) });
    const { host, child, inspector } = await start();
    const oldInode = statSync(exe).ino;
    await host.waitFor(`const s = (() => { ${screenState} })(); return !!s && s.received > 0`, {
      timeout: 30000,
    });
    const first = await host.execute(screenState);
    assert.deepEqual(
      { current: first.current, done: first.done, total: first.total },
      {
        current: 'Обновление загружено...',
        done: ['Найдено обновление', 'Загрузка обновления'],
        total: size,
      },
    );
    assert.match(first.text, / из \d+,\d МБ$/);
    await host.waitFor(`const s = (() => { ${screenState} })(); return !!s && s.received > ${size * 0.4}`);
    shootWindow(join(artifactsDir, 'update-mid-download.png'));
    await pause(300);
    const second = await host.execute(screenState);
    assert.ok(second.received > first.received, `the bar moved: ${first.received} → ${second.received}`);
    assert.ok(second.received < size, 'still downloading');
    await expectNoSeriousViolations(host, 'update screen');

    // The program replaces its file and executes it again in the same process.
    const deadline = Date.now() + 60000;
    let now = [];
    while (Date.now() < deadline) {
      now = processesOf(exe);
      if (now.length === 1 && now[0].inode !== oldInode) break;
      await pause(200);
    }
    assert.equal(now.length, 1);
    assert.equal(now[0].pid, child.pid, 'the same process carries on');
    assert.notEqual(now[0].inode, oldInode, 'running the new file');
    assert.equal(execFileSync(exe, ['--version']).toString().trim(), 'kinora 0.5.7');
    assert.equal(sha256(exe), sha256(nextBinary));
    assert.deepEqual(readdirSync(installDir), ['kinora']);

    await running.host.close().catch(() => {});
    const back = await attachDriver(inspector, { timeout: 30000 });
    running = { child, inspector, host: back };
    assert.equal(back.capabilities.browserVersion, '0.5.7');
    // Still signed in; nothing newer is offered to 0.5.7.
    await waitForShell(back);
    assert.equal(await back.execute(screenState), null);
    await back.execute("document.querySelector('.nav-user-settings').click()");
    await back.waitFor(
      `const b = [...document.querySelectorAll('.settings-setting')].find((s) => s.textContent.startsWith('Версия приложения'));
       return b?.querySelector('.value-block').textContent === '0.5.7 (linux)'`,
    );
  });
});
