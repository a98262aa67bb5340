import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { parseArgs } from '../src/args.js';

const MAIN = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'src', 'main.js');

function start(args, env = {}) {
  const child = spawn(process.execPath, [MAIN, ...args], {
    stdio: ['pipe', 'pipe', 'pipe'],
    env: { ...process.env, ...env },
  });
  let out = '';
  let err = '';
  child.stdout.on('data', (d) => (out += d));
  child.stderr.on('data', (d) => (err += d));
  const exited = new Promise((resolve) =>
    child.on('exit', (code, signal) => resolve({ code, signal, out, err })),
  );
  const ready = new Promise((resolve, reject) => {
    const check = () => {
      if (out.includes('\n')) resolve(out);
    };
    child.stdout.on('data', check);
    exited.then((r) => reject(new Error(`exited early (${r.code}): ${r.err}`)));
  });
  return { child, ready, exited, output: () => out };
}

describe('command line', () => {
  test('prints one JSON line with the client environment, then exits cleanly when stdin closes', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kinora-ls-cli-'));
    const data = path.join(dir, 'data');
    const p = start(['--no-media', '--discord-dir', dir, '--data-dir', data, '--exit-with-stdin']);
    const line = await p.ready;
    const env = JSON.parse(line);
    for (const k of [
      'KINORA_API_URL',
      'KINORA_EVENTS_URL',
      'KINORA_MEDIA_URL',
      'KINORA_SITE_URL',
      'KINORA_SHORT_SITE_URL',
      'KINORA_CORS_PROXY_URL',
      'KINORA_UPDATE_ENDPOINT',
      'KINORA_UPDATE_PUBKEY',
      'KINORA_CA_FILE',
      'control',
    ]) {
      assert.equal(typeof env[k], 'string', k);
    }
    assert.match(env.KINORA_API_URL, /^http:\/\/127\.0\.0\.1:\d+\/api\/$/);
    assert.match(env.KINORA_CORS_PROXY_URL, /\/$/);
    for (const k of ['KINORA_EVENTS_URL', 'KINORA_MEDIA_URL', 'KINORA_SITE_URL', 'KINORA_SHORT_SITE_URL']) {
      assert.doesNotMatch(env[k], /\/$/, k);
    }
    assert.deepEqual(env.demo, { username: 'demo', password: 'kinora-demo' });
    // The demo account works with what was printed.
    const login = await fetch(`${env.KINORA_API_URL}app2/auth/login`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(env.demo),
    });
    assert.equal(login.status, 200);
    assert.ok(fs.existsSync(path.join(dir, 'discord-ipc-0')));
    p.child.stdin.end();
    const r = await p.exited;
    assert.equal(r.code, 0);
    assert.equal(r.out.trim().split('\n').length, 1);
    assert.equal(fs.existsSync(path.join(dir, 'discord-ipc-0')), false);
    assert.ok(fs.existsSync(data), 'a given data folder is kept');
    fs.rmSync(dir, { recursive: true, force: true });
  });

  test('takes the ports it is given and stops on SIGTERM, removing its own temporary data', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kinora-ls-cli-'));
    const probe = await import('node:net').then(
      ({ default: net }) =>
        new Promise((resolve) => {
          const s = net.createServer().listen(0, '127.0.0.1', () => {
            const port = s.address().port;
            s.close(() => resolve(port));
          });
        }),
    );
    const tmp = path.join(dir, 'tmp');
    fs.mkdirSync(tmp);
    const p = start(['--no-media', '--no-discord', '--port', String(probe)], { TMPDIR: tmp });
    const env = JSON.parse(await p.ready);
    assert.equal(fs.readdirSync(tmp).length, 1, 'one temporary data folder while running');
    assert.equal(new URL(env.KINORA_API_URL).port, String(probe));
    assert.equal(env.discordSocket, null);
    p.child.kill('SIGTERM');
    const r = await p.exited;
    assert.equal(r.code, 0);
    assert.deepEqual(fs.readdirSync(tmp), []);
    // A second start on the now free port works too: the first released it.
    const again = start(['--no-media', '--no-discord', `--port=${probe}`]);
    await again.ready;
    again.child.kill('SIGINT');
    assert.equal((await again.exited).code, 0);
    fs.rmSync(dir, { recursive: true, force: true });
  });

  test('arguments: values are checked, both "--opt value" and "--opt=value" work', () => {
    assert.deepEqual(
      parseArgs([
        '--port',
        '8080',
        '--update-port=0',
        '--discord-index',
        '3',
        '--no-media',
        '--data-dir',
        '/x',
      ]),
      {
        port: 8080,
        updatePort: 0,
        discordIndex: 3,
        media: false,
        dataDir: '/x',
      },
    );
    for (const [args, message] of [
      [['--port', 'abc'], /port number/],
      [['--port', '70000'], /port number/],
      [['--bogus'], /unknown argument/],
      [['--discord-index', '12'], /0 to 9/],
      [['--port'], /needs a value/],
      [['--data-dir='], /needs a value/],
    ]) {
      assert.throws(() => parseArgs(args), message, args.join(' '));
    }
  });

  test('a bad argument gives the usage text and exit status 2', async () => {
    const p = start(['--bogus']);
    p.ready.catch(() => {});
    const r = await p.exited;
    assert.equal(r.code, 2);
    assert.match(r.err, /unknown argument "--bogus"\nusage:/);
    assert.equal(r.out, '');
  });

  test('a port in use is a clear start failure', async () => {
    const net = (await import('node:net')).default;
    const blocker = net.createServer();
    await new Promise((r) => blocker.listen(0, '127.0.0.1', r));
    try {
      const p = start(['--no-media', '--no-discord', '--port', String(blocker.address().port)]);
      p.ready.catch(() => {});
      const r = await p.exited;
      assert.equal(r.code, 1);
      assert.match(r.err, /EADDRINUSE/);
      assert.equal(r.out, '');
    } finally {
      blocker.close();
    }
  });
});
