// A listener that answers like the Discord desktop application on its IPC
// socket "discord-ipc-N": frames are a 4-byte LE opcode, a 4-byte LE length
// and JSON. Every frame received is recorded.
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';

const MAX_FRAME = 64 * 1024;
const MAX_FRAMES = 5000;

export function encodeFrame(opcode, payload) {
  const body = Buffer.from(typeof payload === 'string' ? payload : JSON.stringify(payload), 'utf8');
  const header = Buffer.alloc(8);
  header.writeUInt32LE(opcode, 0);
  header.writeUInt32LE(body.length, 4);
  return Buffer.concat([header, body]);
}

// Splits a byte stream into frames; returns the frames and the rest.
export function decodeFrames(buffer) {
  const frames = [];
  let pos = 0;
  while (buffer.length - pos >= 8) {
    const opcode = buffer.readUInt32LE(pos);
    const length = buffer.readUInt32LE(pos + 4);
    if (length > MAX_FRAME) throw new Error(`Frame of ${length} bytes is over the limit`);
    if (buffer.length - pos - 8 < length) break;
    frames.push({ opcode, body: buffer.subarray(pos + 8, pos + 8 + length) });
    pos += 8 + length;
  }
  return { frames, rest: buffer.subarray(pos) };
}

function isDeadSocket(p) {
  return new Promise((resolve) => {
    const sock = net.connect(p);
    sock.once('connect', () => {
      sock.destroy();
      resolve(false);
    });
    sock.once('error', (err) => resolve(err.code === 'ECONNREFUSED'));
  });
}

export class DiscordListener {
  constructor(svc, { dir, index }) {
    this.svc = svc;
    this.dir = dir;
    this.wantedIndex = index;
    this.socketPath = null;
    this.server = null;
    this.sockets = new Set();
    this.nextConn = 1;
    this.reset();
  }

  reset() {
    this.frames = [];
    this.nextSeq = 1;
    this.refuseHandshake = false;
    this.dropConnections();
  }

  // The first discord-ipc-N name that is free. A socket file nobody listens
  // on (left by a killed run) counts as free and is replaced.
  async choosePath() {
    fs.mkdirSync(this.dir, { recursive: true });
    const candidates = this.wantedIndex !== undefined ? [this.wantedIndex] : [0, 1, 2, 3, 4, 5, 6, 7, 8, 9];
    for (const n of candidates) {
      const p = path.join(this.dir, `discord-ipc-${n}`);
      let st;
      try {
        st = fs.lstatSync(p);
      } catch {
        return p;
      }
      if (st.isSocket() && (await isDeadSocket(p))) {
        fs.rmSync(p, { force: true });
        return p;
      }
    }
    throw new Error(`No free discord-ipc-N name in ${this.dir}`);
  }

  async start() {
    if (this.server) return this.socketPath;
    const socketPath = await this.choosePath();
    const server = net.createServer((sock) => this.onConnection(sock));
    try {
      await new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(socketPath, () => {
          server.off('error', reject);
          resolve();
        });
      });
    } catch (err) {
      throw new Error(`Discord listener cannot listen on ${socketPath}: ${err.message}`);
    }
    fs.chmodSync(socketPath, 0o600);
    this.server = server;
    this.socketPath = socketPath;
    return socketPath;
  }

  async stop() {
    this.dropConnections();
    if (!this.server) return;
    const server = this.server;
    this.server = null;
    await new Promise((resolve) => server.close(() => resolve()));
    fs.rmSync(this.socketPath, { force: true });
  }

  dropConnections() {
    const n = this.sockets.size;
    for (const s of this.sockets) s.destroy();
    this.sockets.clear();
    return n;
  }

  onConnection(sock) {
    const conn = this.nextConn++;
    this.sockets.add(sock);
    let pending = Buffer.alloc(0);
    sock.on('data', (chunk) => {
      pending = Buffer.concat([pending, chunk]);
      let parsed;
      try {
        parsed = decodeFrames(pending);
      } catch (err) {
        this.record(conn, { opcode: -1, body: Buffer.alloc(0) }, err.message);
        sock.destroy();
        return;
      }
      pending = Buffer.from(parsed.rest);
      for (const f of parsed.frames) this.onFrame(sock, conn, f);
    });
    sock.on('close', () => this.sockets.delete(sock));
    sock.on('error', () => this.sockets.delete(sock));
  }

  record(conn, frame, error) {
    const text = frame.body.toString('utf8');
    let json = null;
    try {
      json = JSON.parse(text);
    } catch {
      // recorded as text only
    }
    const rec = {
      seq: this.nextSeq++,
      time: this.svc.state.now(),
      connection: conn,
      opcode: frame.opcode,
      length: frame.body.length,
      text,
      json,
    };
    if (error) rec.error = error;
    this.frames.push(rec);
    if (this.frames.length > MAX_FRAMES) this.frames.splice(0, this.frames.length - MAX_FRAMES);
    return rec;
  }

  onFrame(sock, conn, frame) {
    const rec = this.record(conn, frame);
    const msg = rec.json;
    if (frame.opcode === 0) {
      if (this.refuseHandshake || !msg || !/^\d{17,20}$/.test(String(msg.client_id))) {
        sock.end(encodeFrame(2, { code: 4000, message: 'Invalid Client ID' }));
        return;
      }
      sock.write(
        encodeFrame(1, {
          cmd: 'DISPATCH',
          data: {
            v: 1,
            config: { environment: 'local', api_endpoint: '//127.0.0.1' },
            user: {
              id: '100000000000000001',
              username: 'kinora_demo',
              discriminator: '0',
              global_name: 'Kinora Demo',
              avatar: null,
              bot: false,
            },
          },
          evt: 'READY',
          nonce: null,
        }),
      );
    } else if (frame.opcode === 1) {
      const nonce = msg && msg.nonce !== undefined ? msg.nonce : null;
      if (msg && msg.cmd === 'SET_ACTIVITY') {
        sock.write(
          encodeFrame(1, {
            cmd: 'SET_ACTIVITY',
            data: msg.args ? (msg.args.activity ?? null) : null,
            evt: null,
            nonce,
          }),
        );
      } else {
        sock.write(
          encodeFrame(1, {
            cmd: msg ? msg.cmd : null,
            data: { code: 4000, message: 'Unknown or malformed command' },
            evt: 'ERROR',
            nonce,
          }),
        );
      }
    } else if (frame.opcode === 2) {
      sock.end();
    } else if (frame.opcode === 3) {
      sock.write(encodeFrame(4, frame.body.toString('utf8')));
    }
  }
}
