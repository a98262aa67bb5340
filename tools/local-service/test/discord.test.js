import { test, describe, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { startTestService } from './helpers.js';
import { encodeFrame, decodeFrames } from '../src/discord.js';

// A minimal IPC client: sends frames, collects answers.
function open(socketPath) {
  return new Promise((resolve, reject) => {
    const sock = net.connect(socketPath);
    let buf = Buffer.alloc(0);
    const frames = [];
    const waiters = [];
    sock.on('data', (chunk) => {
      buf = Buffer.concat([buf, chunk]);
      const r = decodeFrames(buf);
      buf = Buffer.from(r.rest);
      for (const f of r.frames) frames.push({ opcode: f.opcode, json: JSON.parse(f.body.toString('utf8')) });
      while (waiters.length && waiters[0].n <= frames.length) waiters.shift().resolve(frames.slice());
    });
    sock.once('connect', () =>
      resolve({
        sock,
        send: (op, payload) => sock.write(encodeFrame(op, payload)),
        frames: (n) =>
          new Promise((res) =>
            frames.length >= n ? res(frames.slice()) : waiters.push({ n, resolve: res }),
          ),
        closed: new Promise((res) => sock.once('close', res)),
      }),
    );
    sock.once('error', reject);
  });
}

const HANDSHAKE = '{"client_id":"1234567890123456789","v":1}';

describe('Discord IPC listener', () => {
  let t;
  before(async () => {
    t = await startTestService();
  });
  after(() => t.close());
  beforeEach(() => t.control('POST', 'reset'));

  test('listens as discord-ipc-0 in the given folder, owner-only', () => {
    assert.equal(t.env.discordSocket, path.join(t.tmp, 'run', 'discord-ipc-0'));
    const st = fs.statSync(t.env.discordSocket);
    assert.ok(st.isSocket());
    assert.equal(st.mode & 0o777, 0o600);
  });

  test('answers the handshake with READY and records frames byte for byte', async () => {
    const c = await open(t.env.discordSocket);
    c.send(0, HANDSHAKE);
    const [ready] = await c.frames(1);
    assert.equal(ready.opcode, 1);
    assert.equal(ready.json.evt, 'READY');
    assert.equal(ready.json.cmd, 'DISPATCH');
    const activity =
      '{"args":{"activity":{"assets":{"large_image":"logo","large_text":"Kinora"},"details":"Смотрит аниме","state":"1 серия"},"pid":42},"cmd":"SET_ACTIVITY","nonce":"0b7c3c58-95a4-4c8e-9b6a-5d3d9d3f0c11"}';
    c.send(1, activity);
    const [, ack] = await c.frames(2);
    assert.equal(ack.json.cmd, 'SET_ACTIVITY');
    assert.equal(ack.json.nonce, '0b7c3c58-95a4-4c8e-9b6a-5d3d9d3f0c11');
    assert.equal(ack.json.data.details, 'Смотрит аниме');
    const frames = (await t.control('GET', 'discord/frames')).json;
    assert.deepEqual(
      frames.map((f) => [f.opcode, f.text]),
      [
        [0, HANDSHAKE],
        [1, activity],
      ],
    );
    assert.equal(frames[1].length, Buffer.byteLength(activity));
    c.sock.destroy();
  });

  test('a frame split over several writes is put back together', async () => {
    const c = await open(t.env.discordSocket);
    const bytes = encodeFrame(0, HANDSHAKE);
    for (const part of [bytes.subarray(0, 3), bytes.subarray(3, 10), bytes.subarray(10)]) {
      c.sock.write(part);
      await new Promise((r) => setTimeout(r, 20));
    }
    const [ready] = await c.frames(1);
    assert.equal(ready.json.evt, 'READY');
    c.sock.destroy();
  });

  test('an invalid client id, or the refuse switch, answers a close frame', async () => {
    for (const [setup, payload] of [
      [{}, '{"client_id":123,"v":1}'],
      [{ refuseHandshake: true }, HANDSHAKE],
    ]) {
      await t.control('POST', 'discord', setup);
      const c = await open(t.env.discordSocket);
      c.send(0, payload);
      const [close] = await c.frames(1);
      assert.equal(close.opcode, 2);
      assert.equal(close.json.code, 4000);
      await c.closed;
    }
  });

  test('the listener can be stopped (socket removed) and started again; connections can be dropped', async () => {
    const c = await open(t.env.discordSocket);
    assert.equal((await t.control('POST', 'discord/drop')).json.dropped, 1);
    await c.closed;
    await t.control('POST', 'discord', { listening: false });
    assert.equal(fs.existsSync(t.env.discordSocket), false);
    await assert.rejects(open(t.env.discordSocket));
    const back = (await t.control('POST', 'discord', { listening: true })).json;
    assert.equal(back.socketPath, t.env.discordSocket);
    const again = await open(t.env.discordSocket);
    again.sock.destroy();
  });
});

describe('Discord socket names', () => {
  test('a live socket is left alone; a dead one left by a killed run is replaced', async () => {
    const a = await startTestService();
    const dir = path.dirname(a.env.discordSocket);
    // A second listener in the same folder takes the next name.
    const b = await startTestService({ discordDir: dir });
    try {
      assert.equal(path.basename(b.env.discordSocket), 'discord-ipc-1');
    } finally {
      await b.close();
    }
    // A dead socket file, as a killed run leaves behind: bound, never listened on.
    const dead = path.join(dir, 'discord-ipc-2');
    execFileSync('python3', [
      '-c',
      'import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])',
      dead,
    ]);
    assert.ok(fs.statSync(dead).isSocket());
    fs.closeSync(fs.openSync(path.join(dir, 'discord-ipc-3'), 'w')); // not a socket: never touched
    const c = await startTestService({ discordDir: dir, discordIndex: 2 });
    try {
      assert.equal(c.env.discordSocket, dead);
      const conn = await open(dead);
      conn.sock.destroy();
      await assert.rejects(
        startTestService({ discordDir: dir, discordIndex: 3 }),
        /No free discord-ipc-N name/,
      );
    } finally {
      await c.close();
      await a.close();
    }
  });
});
