import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import { createHash } from 'node:crypto';
import {
  chmodSync,
  existsSync,
  lstatSync,
  mkdirSync,
  readFileSync,
  readdirSync,
  readlinkSync,
  statSync,
  writeFileSync,
} from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { hostBinary, repoRoot } from '../lib/paths.mjs';
import { openStage } from '../lib/stage.mjs';
import { pause } from '../lib/settle.mjs';

const script = (name) => join(repoRoot, 'scripts', name);
const ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256, 512];

// Every path under the home with what it holds: a folder, a file's hash or a
// link's target.
function snapshot(root) {
  const out = new Map();
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      const st = lstatSync(path);
      const key = relative(root, path);
      if (st.isSymbolicLink()) out.set(key, `link ${readlinkSync(path)}`);
      else if (st.isDirectory()) {
        out.set(key, 'dir');
        walk(path);
      } else
        out.set(
          key,
          `${(st.mode & 0o777).toString(8)} ${createHash('sha256').update(readFileSync(path)).digest('hex')}`,
        );
    }
  };
  walk(root);
  return out;
}

function write(path, text, mode = 0o644) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text);
  chmodSync(path, mode);
}

function pngSize(path) {
  const b = readFileSync(path);
  assert.equal(b.subarray(1, 4).toString(), 'PNG', `${path} is a PNG`);
  return [b.readUInt32BE(16), b.readUInt32BE(20)];
}

function desktopEntry(path) {
  const fields = {};
  for (const line of readFileSync(path, 'utf8').split('\n')) {
    const m = /^([A-Za-z]+)=(.*)$/.exec(line);
    if (m) fields[m[1]] = m[2];
  }
  return fields;
}

// The home a user already lives in: other programs' files in the same shared
// folders, one of them the knra:// handler, and the client's data from an
// earlier run.
function livedIn(env) {
  write(join(env.HOME, '.local', 'bin', 'other-tool'), '#!/bin/sh\n', 0o755);
  write(
    join(env.XDG_DATA_HOME, 'applications', 'other.desktop'),
    '[Desktop Entry]\nType=Application\nName=Other\nExec=other-tool %u\nMimeType=x-scheme-handler/othr;x-scheme-handler/knra;\n',
  );
  execFileSync('update-desktop-database', [join(env.XDG_DATA_HOME, 'applications')]);
  write(join(env.XDG_DATA_HOME, 'icons', 'hicolor', '48x48', 'apps', 'other.png'), 'not really a picture');
  write(
    join(env.XDG_CONFIG_HOME, 'mimeapps.list'),
    '[Added Associations]\ntext/plain=other.desktop;\n\n[Default Applications]\nx-scheme-handler/knra=other.desktop;\nx-scheme-handler/othr=other.desktop\n',
  );
  write(join(env.XDG_DATA_HOME, 'tv.kinora.client', 'cache', 'userinfo.json'), '{\n  "username": "mika"\n}');
}

// The knra:// handler as the desktop's own library reads it (xdg-mime's
// query skips an entry whose Exec is quoted); empty when there is none.
function linkHandler(env) {
  const out = execFileSync('gio', ['mime', 'x-scheme-handler/knra'], { env }).toString();
  return /^Default application for .*: (.+)$/m.exec(out)?.[1] ?? '';
}

// The explicit knra:// choice in the user's mimeapps.list, as written there
// (without one the desktop falls back to any registered handler).
function chosenHandler(env) {
  const path = join(env.XDG_CONFIG_HOME, 'mimeapps.list');
  if (!existsSync(path)) return '';
  let group = '';
  for (const line of readFileSync(path, 'utf8').split('\n')) {
    if (line.startsWith('[')) group = line;
    else if (group === '[Default Applications]' && line.startsWith('x-scheme-handler/knra='))
      return line.slice(22);
  }
  return '';
}

// The X class of a window: [instance, class].
function wmClassOf(display, id) {
  const out = execFileSync('xprop', ['-display', display, '-id', id, 'WM_CLASS']).toString();
  return [...out.matchAll(/"([^"]*)"/g)].map((m) => m[1]);
}

// The web process module files mapped into the web processes the host
// started.
function webProcessModules(hostPid) {
  const found = new Set();
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid !== hostPid || !readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces'))
        continue;
      for (const line of readFileSync(`/proc/${pid}/maps`, 'utf8').split('\n')) {
        const path = line.split(/\s+/)[5];
        if (path?.endsWith('kinora-web-process.so')) found.add(path);
      }
    } catch {
      // gone meanwhile
    }
  }
  return [...found];
}

// The installed copy on the stage's display: its window's class and that of
// the hidden leader window the toolkit groups it under, the module its web
// process loaded, then a normal close.
async function runInstalled(stage, binary) {
  const x = stage.x;
  const child = x.spawn(binary, [], {
    ...stage.env,
    WEBKIT_DISABLE_DMABUF_RENDERER: '1',
    GDK_BACKEND: 'x11',
  });
  const exited = once(child, 'exit');
  try {
    const id = x.xdotool('search', '--sync', '--onlyvisible', '--name', '^kinora$').trim().split('\n').pop();
    const wmClass = wmClassOf(stage.display.display, id);
    const leaderOut = execFileSync('xprop', [
      '-display',
      stage.display.display,
      '-id',
      id,
      'WM_CLIENT_LEADER',
    ]).toString();
    const leader = /window id # (0x[0-9a-f]+)/i.exec(leaderOut)?.[1];
    assert.ok(leader, leaderOut);
    const leaderClass = wmClassOf(stage.display.display, leader);
    let modules = [];
    for (let i = 0; i < 50 && modules.length === 0; i++) {
      modules = webProcessModules(child.pid);
      if (modules.length === 0) await pause(200);
    }
    await pause(1500);
    x.xdotool('windowactivate', '--sync', id, 'key', 'alt+F4');
    const [code] = await Promise.race([exited, pause(15000).then(() => ['timeout'])]);
    return { wmClass, leaderClass, modules, code };
  } finally {
    child.kill('SIGTERM');
  }
}

describe('per-user install and uninstall', () => {
  const cases = [
    { name: 'an empty home', prepare: () => {}, run: true },
    { name: 'a lived-in home', prepare: livedIn, run: true, handler: 'other.desktop;' },
    { name: 'a home with PREFIX set', prepare: () => {}, prefix: ['opt', 'kinora'], run: false },
  ];
  for (const c of cases) {
    test(`${c.name}: install puts the client in place, uninstall leaves the home as before apart from user data`, async () => {
      const stage = await openStage();
      try {
        const { env } = stage.home;
        const home = env.HOME;
        c.prepare(env);
        const prefix = c.prefix ? join(home, ...c.prefix) : join(home, '.local');
        const runEnv = { ...process.env, ...env, ...(c.prefix ? { PREFIX: prefix } : {}) };
        delete runEnv.DISPLAY;
        const before = snapshot(home);

        execFileSync(script('install.sh'), [hostBinary], { env: runEnv });
        const binary = join(prefix, 'bin', 'kinora');
        assert.ok(
          readFileSync(binary).equals(readFileSync(hostBinary)),
          'the installed executable is the built one',
        );
        assert.equal(lstatSync(binary).mode & 0o777, 0o755);

        const entryPath = join(env.XDG_DATA_HOME, 'applications', 'tv.kinora.client.desktop');
        const validate = spawnSync('desktop-file-validate', [entryPath]);
        assert.equal(validate.status, 0, validate.stdout.toString() + validate.stderr.toString());
        assert.equal(validate.stdout.toString(), '', 'no warnings either');
        const entry = desktopEntry(entryPath);
        assert.equal(entry.Exec, `"${binary}" %u`);
        assert.equal(entry.Icon, 'tv.kinora.client');
        assert.equal(linkHandler(runEnv), 'tv.kinora.client.desktop');
        const icons = join(env.XDG_DATA_HOME, 'icons', 'hicolor');
        for (const size of ICON_SIZES) {
          assert.deepEqual(pngSize(join(icons, `${size}x${size}`, 'apps', 'tv.kinora.client.png')), [
            size,
            size,
          ]);
        }
        assert.match(
          readFileSync(join(icons, 'scalable', 'apps', 'tv.kinora.client.svg'), 'utf8'),
          /<svg[\s>]/,
        );

        const installed = snapshot(home);
        if (c.run) {
          const { wmClass, leaderClass, modules, code } = await runInstalled(stage, binary);
          // The installed executable finds its web process module where the
          // install put it.
          assert.deepEqual(modules, [join(prefix, 'lib', 'kinora', 'web-process', 'kinora-web-process.so')]);
          // Docks pair the window with the entry by its class; some go by the
          // leader's, which the toolkit names when it starts.
          assert.deepEqual(wmClass, [entry.StartupWMClass, entry.StartupWMClass]);
          assert.deepEqual(leaderClass, [entry.StartupWMClass, entry.StartupWMClass]);
          assert.equal(code, 0);
        }
        const ran = snapshot(home);

        execFileSync(script('uninstall.sh'), [], { env: runEnv });
        const after = snapshot(home);

        // What the client wrote while it ran is the user's, and stays.
        const expected = new Map(before);
        for (const [path, what] of ran) {
          if (installed.has(path)) continue;
          expected.set(path, what);
          for (let d = dirname(path); d !== '.'; d = dirname(d)) expected.set(d, 'dir');
        }
        const diff = (a, b) => [...a].filter(([p, w]) => b.get(p) !== w).map(([p]) => p);
        assert.deepEqual(
          { left: diff(after, expected), lost: diff(expected, after) },
          { left: [], lost: [] },
        );
        assert.equal(chosenHandler(env), c.handler ?? '');
      } finally {
        await stage.close();
      }
    });
  }
});

describe('the knra:// handler after uninstall', () => {
  const other = (env, name) =>
    write(
      join(env.XDG_DATA_HOME, 'applications', name),
      `[Desktop Entry]\nType=Application\nName=${name}\nExec=true %u\nMimeType=x-scheme-handler/knra;\n`,
    );
  // before: the handler the home had; meanwhile: the user's own pick between
  // install and uninstall; installs: how often the install ran.
  const cases = [
    { name: 'none before', before: null, meanwhile: null, installs: 1, expected: '' },
    {
      name: "another program's before",
      before: 'other.desktop',
      meanwhile: null,
      installs: 1,
      expected: 'other.desktop',
    },
    {
      name: "another program's before, installed twice",
      before: 'other.desktop',
      meanwhile: null,
      installs: 2,
      expected: 'other.desktop',
    },
    {
      name: "another program's before, the user picked a third meanwhile",
      before: 'other.desktop',
      meanwhile: 'third.desktop',
      installs: 1,
      expected: 'third.desktop',
    },
    {
      name: 'none before, the user picked one meanwhile',
      before: null,
      meanwhile: 'third.desktop',
      installs: 1,
      expected: 'third.desktop',
    },
  ];
  for (const c of cases) {
    test(`${c.name}: ${c.expected || 'no handler'} afterwards`, async () => {
      const { makeHome } = await import('../lib/home.mjs');
      const home = makeHome();
      try {
        const env = { ...process.env, ...home.env };
        delete env.DISPLAY;
        other(home.env, 'other.desktop');
        other(home.env, 'third.desktop');
        if (c.before) execFileSync('xdg-mime', ['default', c.before, 'x-scheme-handler/knra'], { env });
        for (let i = 0; i < c.installs; i++) execFileSync(script('install.sh'), [hostBinary], { env });
        assert.equal(linkHandler(env), 'tv.kinora.client.desktop');
        if (c.meanwhile) execFileSync('xdg-mime', ['default', c.meanwhile, 'x-scheme-handler/knra'], { env });
        execFileSync(script('uninstall.sh'), [], { env });
        assert.equal(chosenHandler(home.env), c.expected);
      } finally {
        home.remove();
      }
    });
  }
});

describe('the installed copy and the self-update', () => {
  const nextBinary = process.env.KINORA_NEXT_BINARY ?? join(repoRoot, 'build', 'test-artifacts', 'kinora');
  // Processes running the file at `path`.
  const runningFrom = (path) =>
    readdirSync('/proc')
      .filter((p) => /^\d+$/.test(p))
      .filter((pid) => {
        try {
          return readlinkSync(`/proc/${pid}/exe`) === path;
        } catch {
          return false;
        }
      })
      .map(Number);

  test('an update replaces the installed executable in place; uninstall still takes it away', async () => {
    const stage = await openStage({ service: true });
    let binary;
    try {
      const runEnv = { ...process.env, ...stage.home.env };
      delete runEnv.DISPLAY;
      execFileSync(script('install.sh'), [hostBinary], { env: runEnv });
      binary = join(stage.home.env.HOME, '.local', 'bin', 'kinora');
      // Published before the start, so the page's own check at start-up finds
      // it and its update screen installs it: a second download started here
      // could still be writing when the first one hands over.
      await stage.service.control('update/publish', { version: 'v0.5.7', path: nextBinary });
      // Slow enough that the client is up before it replaces itself.
      await stage.service.control('update', { bytesPerSecond: Math.ceil(statSync(nextBinary).size / 6) });
      const inode = statSync(binary).ino;
      await stage.startHost({ binary });
      const deadline = Date.now() + 30000;
      while (statSync(binary).ino === inode && Date.now() < deadline) await pause(200);
      assert.equal(execFileSync(binary, ['--version']).toString().trim(), 'kinora 0.5.7');
      assert.deepEqual(readdirSync(dirname(binary)), ['kinora']);
      const entry = desktopEntry(
        join(stage.home.env.XDG_DATA_HOME, 'applications', 'tv.kinora.client.desktop'),
      );
      assert.equal(entry.Exec, `"${binary}" %u`);

      for (const pid of runningFrom(binary)) process.kill(pid, 'SIGTERM');
      execFileSync(script('uninstall.sh'), [], { env: runEnv });
      assert.equal(existsSync(binary), false);
      assert.equal(existsSync(join(stage.home.env.HOME, '.local')), false);
    } finally {
      if (binary) for (const pid of runningFrom(binary)) process.kill(pid, 'SIGTERM');
      await stage.close();
    }
  });
});

describe('install and uninstall refuse what they cannot do', () => {
  const cases = [
    {
      name: 'install of a missing executable',
      cmd: 'install.sh',
      args: (home) => [join(home, 'nowhere', 'kinora')],
      error: /no executable at/,
    },
    {
      name: 'install of a file that is not executable',
      cmd: 'install.sh',
      args: (home) => {
        write(join(home, 'kinora'), 'text', 0o644);
        return [join(home, 'kinora')];
      },
      error: /is not an executable file/,
    },
    {
      name: 'uninstall with nothing installed',
      cmd: 'uninstall.sh',
      args: () => [],
      error: /nothing to do, no install record/,
    },
  ];
  for (const c of cases) {
    test(`${c.name}: a clear error and the home untouched`, async () => {
      const { makeHome } = await import('../lib/home.mjs');
      const home = makeHome();
      try {
        const args = c.args(home.root);
        const before = snapshot(home.root);
        const r = spawnSync(script(c.cmd), args, { env: { ...process.env, ...home.env } });
        assert.equal(r.status, 1);
        assert.match(r.stderr.toString(), c.error);
        assert.deepEqual(snapshot(home.root), before);
        assert.equal(existsSync(join(home.root, '.local')), false);
      } finally {
        home.remove();
      }
    });
  }
});
