// The events host: the connection lookup /i and the live WebSocket
// /events/ws/connect, which takes a bearer token and records every message.
import { WebSocketServer } from 'ws';
import { sendJson } from './http-util.js';

const MAX_MESSAGES = 5000;

export class Events {
  constructor(svc) {
    this.svc = svc;
    this.wss = new WebSocketServer({ noServer: true, maxPayload: 1024 * 1024 });
    this.connections = new Map();
    this.nextId = 1;
    this.messages = [];
    this.nextSeq = 1;
    this.dropNew = null;
  }

  reset() {
    this.dropNew = null;
    this.dropConnections({ mode: 'terminate' });
    this.messages = [];
  }

  register(router) {
    router.add('GET', '/i', (ctx) => {
      const info = ctx.state.internetInfo;
      const remote = (ctx.req.socket.remoteAddress || '127.0.0.1').replace(/^::ffff:/, '');
      sendJson(ctx.res, 200, { country: info.country, city: info.city, ip: info.ip ?? remote });
    });
  }

  // Called for an upgrade request on /events/ws/connect after faults and
  // recording; answers 401 without a valid access token.
  upgrade(req, socket, head) {
    const user = this.svc.state.userFromAuthHeader(req.headers.authorization);
    if (!user) {
      socket.end(
        'HTTP/1.1 401 Unauthorized\r\nContent-Type: text/plain\r\nContent-Length: 27\r\nConnection: close\r\n\r\nMissing or invalid token.\r\n',
      );
      return 401;
    }
    this.wss.handleUpgrade(req, socket, head, (ws) => this.accept(ws, user));
    return 101;
  }

  accept(ws, user) {
    const id = this.nextId++;
    const conn = { id, username: user.username, ws, openedAt: this.svc.state.now() };
    this.connections.set(id, conn);
    ws.on('message', (data, isBinary) => this.onMessage(conn, data, isBinary));
    ws.on('close', () => this.connections.delete(id));
    ws.on('error', () => this.connections.delete(id));
    // A server that lets the handshake finish and then drops every connection.
    if (this.dropNew) this.dropConnections({ ...this.dropNew, connection: id });
  }

  onMessage(conn, data, isBinary) {
    const record = {
      seq: this.nextSeq++,
      time: this.svc.state.now(),
      connection: conn.id,
      username: conn.username,
      binary: isBinary,
      data: isBinary ? Buffer.from(data).toString('base64') : data.toString('utf8'),
    };
    if (!isBinary) {
      try {
        const parsed = JSON.parse(record.data);
        record.json = parsed;
        if (parsed && parsed.key === 'send_watch_data' && parsed.value && typeof parsed.value === 'object') {
          this.svc.state.recordWatch(conn.username, parsed.value);
        }
      } catch {
        // not JSON: kept as text only
      }
    }
    this.messages.push(record);
    if (this.messages.length > MAX_MESSAGES) this.messages.splice(0, this.messages.length - MAX_MESSAGES);
  }

  list() {
    return [...this.connections.values()].map(({ id, username, openedAt }) => ({ id, username, openedAt }));
  }

  select(filter = {}) {
    return [...this.connections.values()].filter(
      (c) =>
        (filter.username === undefined || c.username === filter.username) &&
        (filter.connection === undefined || c.id === filter.connection),
    );
  }

  push({ text, json, binaryBase64, username, connection }) {
    const targets = this.select({ username, connection });
    let payload;
    if (typeof text === 'string') payload = text;
    else if (json !== undefined) payload = JSON.stringify(json);
    else if (typeof binaryBase64 === 'string') payload = Buffer.from(binaryBase64, 'base64');
    else return null;
    for (const c of targets) c.ws.send(payload, { binary: Buffer.isBuffer(payload) });
    return targets.length;
  }

  // "close" sends a close frame; "terminate" cuts the TCP connection.
  // "afterHandshake": true drops every later connection the same way right
  // after its handshake too, until "afterHandshake": false or a reset.
  dropConnections({
    mode = 'terminate',
    code = 1001,
    reason = 'Dropped by the control API',
    username,
    connection,
    afterHandshake,
  } = {}) {
    if (afterHandshake === true) this.dropNew = { mode, code, reason };
    else if (afterHandshake === false) this.dropNew = null;
    const targets = this.select({ username, connection });
    for (const c of targets) {
      if (mode === 'close') c.ws.close(code, reason);
      else c.ws.terminate();
      this.connections.delete(c.id);
    }
    return targets.length;
  }

  // The server stops reading these connections: it sees no more messages
  // and answers nothing, not even a close frame, while the connection stays
  // open (until a drop or reset). Pushes still go out.
  mute(filter = {}) {
    const targets = this.select(filter);
    for (const c of targets) {
      c.ws.pause();
    }
    return targets.length;
  }

  close() {
    this.dropConnections({ mode: 'terminate' });
    this.wss.close();
  }
}
