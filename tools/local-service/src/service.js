// Wires the hosts together: one plain HTTP server on 127.0.0.1 for the API,
// events, media, web sites, proxy, video and control API, one HTTPS server
// for the update server, and the Discord IPC listener.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import http from 'node:http';
import https from 'node:https';
import { fileURLToPath } from 'node:url';
import {
  Router,
  HttpError,
  readBody,
  parseJsonBody,
  corsHeaders,
  preflightHeaders,
  sendError,
  delay,
  isLoopbackHost,
} from './http-util.js';
import { State } from './state.js';
import { registerApi } from './api/index.js';
import { registerSite, corsProxy } from './site.js';
import { Media } from './media.js';
import { Events } from './events.js';
import { UpdateServer } from './update.js';
import { DiscordListener } from './discord.js';
import { registerControl } from './control.js';
import { describeFault } from './faults.js';
import { setupPki } from './pki.js';
import { setupMedia } from './video.js';

const HERE = path.dirname(fileURLToPath(import.meta.url));
export const DEFAULT_CACHE_DIR = path.resolve(HERE, '..', '.media-cache');
const BODY_LIMIT = 16 * 1024 * 1024;
const RECORD_BODY_LIMIT = 64 * 1024;
const MAX_RECORDS = 10000;
const WS_PATH = '/events/ws/connect';

export function defaultConfig() {
  return {
    host: '127.0.0.1',
    port: 0,
    updatePort: 0,
    cacheDir: DEFAULT_CACHE_DIR,
    dataDir: null,
    discordDir: process.env.XDG_RUNTIME_DIR || process.env.TMPDIR || '/tmp',
    discordIndex: undefined,
    discord: true,
    media: true,
    demoUsername: 'demo',
    demoPassword: 'kinora-demo',
    peoplePassword: 'kinora-friend',
    aniLibriaTitle: 'AniLibria.TV',
    posterScheme: 'http',
    log: () => {},
    notice: () => {},
  };
}

// Which outside party a path belongs to, for the recorded requests.
// Queries carry tokens (sign-in links, code logins): logs show only that
// there was one.
export function withoutQuery(url) {
  const text = String(url ?? '');
  const cut = text.search(/[?#]/);
  return cut < 0 ? text : `${text.slice(0, cut)}?…`;
}

function classify(server, pathname) {
  if (server === 'https') return pathname.startsWith('/pcapp/') ? 'update' : 'media';
  if (pathname.startsWith('/api/')) return 'api';
  if (pathname === '/i' || pathname.startsWith('/events/')) return 'events';
  if (pathname.startsWith('/media/') || pathname.startsWith('/posters/')) return 'media';
  if (pathname.startsWith('/auth/')) return 'site';
  if (pathname.startsWith('/s/')) return 'short-site';
  if (pathname.startsWith('/cors/')) return 'cors-proxy';
  if (pathname.startsWith('/video/')) return 'video';
  if (pathname.startsWith('/kodik/')) return 'kodik';
  return 'other';
}

// Only loopback names may be used to reach the service: a page elsewhere
// cannot reach it through a DNS name rebound to 127.0.0.1.
function loopbackHostHeader(req) {
  const host = req.headers.host;
  if (!host) return false;
  const m = /^(\[[^\]]+\]|[^:]+)(?::\d+)?$/.exec(host);
  return Boolean(m) && isLoopbackHost(m[1]);
}

function bodyForRecord(buf) {
  if (!buf || buf.length === 0) return {};
  const cut = buf.subarray(0, RECORD_BODY_LIMIT);
  const text = cut.toString('utf8');
  const out = Buffer.from(text, 'utf8').equals(cut) ? { body: text } : { bodyBase64: cut.toString('base64') };
  if (buf.length > RECORD_BODY_LIMIT) out.bodyTruncated = true;
  out.bodyLength = buf.length;
  return out;
}

export class Service {
  constructor(options = {}) {
    this.config = {
      ...defaultConfig(),
      ...Object.fromEntries(Object.entries(options).filter(([, v]) => v !== undefined)),
    };
    if (!['http', 'https'].includes(this.config.posterScheme))
      throw new Error('posterScheme must be "http" or "https"');
    this.config.posterBase = () => (this.config.posterScheme === 'https' ? this.urls.https : this.urls.http);
    this.records = [];
    this.nextSeq = 1;
    this.faults = [];
    this.nextFaultId = 1;
    this.urls = {};
    this.ownDataDir = false;
  }

  log(...args) {
    this.config.log(...args);
  }

  async start() {
    const c = this.config;
    if (c.dataDir) {
      this.dataDir = path.resolve(c.dataDir);
      fs.mkdirSync(this.dataDir, { recursive: true });
    } else {
      this.dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kinora-local-service-'));
      this.ownDataDir = true;
    }
    const onMake = (name, where) => c.notice(`making ${name} once, into ${where}`);
    this.pki = await setupPki(c.cacheDir, onMake);
    this.mediaDir = c.media ? await setupMedia(c.cacheDir, onMake) : null;

    this.router = new Router();
    this.httpsRouter = new Router();
    this.controlRouter = new Router();
    this.media = new Media(this);
    this.events = new Events(this);
    this.update = new UpdateServer(this);
    registerApi(this.router);
    this.media.register(this.router);
    this.events.register(this.router);
    registerSite(this.router, this);
    this.update.register(this.httpsRouter);
    this.httpsRouter.add('GET', '/posters/:file', (ctx) => this.media.servePoster(ctx));
    registerControl(this.controlRouter, this);

    this.httpServer = http.createServer((req, res) => this.handle('http', req, res));
    this.httpServer.on('upgrade', (req, socket, head) => this.handleUpgrade(req, socket, head));
    this.httpsServer = https.createServer(
      { cert: this.pki.serverCert, key: this.pki.serverKey },
      (req, res) => this.handle('https', req, res),
    );
    const httpPort = await listen(this.httpServer, c.port, c.host);
    const httpsPort = await listen(this.httpsServer, c.updatePort, c.host);
    this.urls = { http: `http://${c.host}:${httpPort}`, https: `https://${c.host}:${httpsPort}` };

    this.state = new State(this.config);
    if (c.discord) {
      this.discord = new DiscordListener(this, { dir: c.discordDir, index: c.discordIndex });
      await this.discord.start();
    }
    return this.env();
  }

  // The line printed at start: what the client takes as its environment,
  // plus the control API and the demo account.
  env() {
    const u = this.urls.http;
    return {
      KINORA_API_URL: `${u}/api/`,
      KINORA_EVENTS_URL: u,
      KINORA_MEDIA_URL: u,
      KINORA_SITE_URL: u,
      KINORA_SHORT_SITE_URL: `${u}/s`,
      KINORA_CORS_PROXY_URL: `${u}/cors/`,
      KINORA_UPDATE_ENDPOINT: this.update.endpointTemplate(),
      KINORA_UPDATE_PUBKEY: this.pki.pubkeyBase64,
      KINORA_CA_FILE: this.pki.caFile,
      control: `${u}/__control/`,
      demo: { username: this.config.demoUsername, password: this.config.demoPassword },
      discordSocket: this.discord ? this.discord.socketPath : null,
    };
  }

  resetAll() {
    this.state.reset();
    this.records = [];
    this.faults = [];
    this.events.reset();
    this.update.reset();
    this.media.generated.clear();
    if (this.discord) this.discord.reset();
  }

  async stop() {
    if (this.stopped) return;
    this.stopped = true;
    if (this.events) this.events.close();
    if (this.discord) await this.discord.stop();
    await Promise.all(
      [this.httpServer, this.httpsServer].filter(Boolean).map(
        (s) =>
          new Promise((resolve) => {
            s.close(() => resolve());
            s.closeAllConnections();
          }),
      ),
    );
    if (this.ownDataDir) fs.rmSync(this.dataDir, { recursive: true, force: true });
  }

  // ---- recording and faults

  record(server, req, url, body) {
    const rec = {
      seq: this.nextSeq++,
      time: this.state.now(),
      server,
      host: classify(server, url.pathname),
      method: req.method,
      path: url.pathname + url.search,
      pathname: url.pathname,
      query: Object.fromEntries(url.searchParams),
      headers: { ...req.headers },
      ...bodyForRecord(body),
      status: null,
    };
    this.records.push(rec);
    if (this.records.length > MAX_RECORDS) this.records.splice(0, this.records.length - MAX_RECORDS);
    return rec;
  }

  findFault(server, method, pathname) {
    for (const f of this.faults) {
      if (f.remaining === 0) continue;
      if (f.server && f.server !== server) continue;
      if (f.method) {
        if (f.method !== method) continue;
      } else if (method === 'OPTIONS') {
        continue;
      }
      if (f.path !== undefined && f.path !== pathname) continue;
      if (f.pathPrefix !== undefined && !pathname.startsWith(f.pathPrefix)) continue;
      if (f.regex && !f.regex.test(pathname)) continue;
      if (f.remaining > 0) f.remaining--;
      f.hits++;
      return f;
    }
    return null;
  }

  addFault(body) {
    const f = { id: this.nextFaultId++, hits: 0, remaining: -1 };
    if (body.method !== undefined) f.method = String(body.method).toUpperCase();
    if (body.server !== undefined) {
      if (!['http', 'https'].includes(body.server))
        throw new HttpError(400, '"server" must be "http" or "https"');
      f.server = body.server;
    }
    for (const k of ['path', 'pathPrefix']) {
      if (body[k] !== undefined) {
        if (typeof body[k] !== 'string' || !body[k].startsWith('/'))
          throw new HttpError(400, `"${k}" must start with "/"`);
        f[k] = body[k];
      }
    }
    if (body.pathRegex !== undefined) {
      try {
        f.regex = new RegExp(body.pathRegex);
        f.pathRegex = body.pathRegex;
      } catch (err) {
        throw new HttpError(400, `"pathRegex" does not compile: ${err.message}`);
      }
    }
    if (f.path === undefined && f.pathPrefix === undefined && !f.regex)
      throw new HttpError(400, 'A fault needs "path", "pathPrefix" or "pathRegex"');
    if (body.delayMs !== undefined) {
      if (!Number.isFinite(body.delayMs) || body.delayMs < 0 || body.delayMs > 600000)
        throw new HttpError(400, '"delayMs" must be 0 to 600000');
      f.delayMs = body.delayMs;
    }
    if (body.status !== undefined) {
      if (!Number.isInteger(body.status) || body.status < 200 || body.status > 599)
        throw new HttpError(400, '"status" must be an HTTP status');
      f.status = body.status;
      f.body = body.body;
    }
    if (body.drop !== undefined) f.drop = Boolean(body.drop);
    if (f.delayMs === undefined && f.status === undefined && !f.drop)
      throw new HttpError(400, 'A fault needs "delayMs", "status" or "drop"');
    if (body.times !== undefined) {
      if (!Number.isInteger(body.times) || body.times < 1)
        throw new HttpError(400, '"times" must be a whole number of 1 or more');
      f.remaining = body.times;
    }
    this.faults.push(f);
    return describeFault(f);
  }

  // ---- request handling

  async handle(server, req, res) {
    let url;
    try {
      url = new URL(req.url, 'http://127.0.0.1');
    } catch {
      res.writeHead(400).end();
      return;
    }
    const isControl = server === 'http' && url.pathname.startsWith('/__control/');
    res.kinoraHeaders = isControl ? {} : corsHeaders(req);
    let rec = null;
    try {
      if (!loopbackHostHeader(req)) throw new HttpError(403, 'Reach the service as 127.0.0.1 or localhost');
      // Browsers always send Origin on cross-origin writes: the control API
      // (which can publish any local file) is for test programs only.
      if (isControl && req.headers.origin !== undefined)
        throw new HttpError(403, 'The control API does not answer browsers');
      const body = await readBody(req, BODY_LIMIT);
      if (!isControl) {
        rec = this.record(server, req, url, body);
        res.on('finish', () => {
          rec.status = res.statusCode;
        });
      }
      if (req.method === 'OPTIONS' && !isControl && !this.faults.some((f) => f.method === 'OPTIONS')) {
        res.writeHead(204, preflightHeaders(req));
        res.end();
        return;
      }
      if (!isControl) {
        const fault = this.findFault(server, req.method, url.pathname);
        if (fault) {
          rec.fault = fault.id;
          if (fault.delayMs) await delay(fault.delayMs);
          if (fault.drop) {
            rec.status = 'dropped';
            req.socket.destroy();
            return;
          }
          if (fault.status !== undefined) {
            const payload =
              fault.body === undefined ? { status: fault.status, message: 'Injected fault' } : fault.body;
            const text = typeof payload === 'string' ? payload : JSON.stringify(payload);
            res.writeHead(fault.status, {
              ...res.kinoraHeaders,
              'Content-Type': typeof payload === 'string' ? 'text/plain; charset=utf-8' : 'application/json',
              'Content-Length': Buffer.byteLength(text),
            });
            res.end(text);
            return;
          }
        }
      }
      if (req.method === 'OPTIONS') {
        res.writeHead(204, preflightHeaders(req));
        res.end();
        return;
      }
      const ctx = this.context(req, res, url, body);
      if (server === 'http' && url.pathname.startsWith('/cors/')) {
        await corsProxy(ctx, this);
        return;
      }
      const router = isControl ? this.controlRouter : server === 'https' ? this.httpsRouter : this.router;
      let found = router.match(req.method, url.pathname);
      if (req.method === 'HEAD' && (!found || found.methodMismatch))
        found = router.match('GET', url.pathname);
      if (!found) throw new HttpError(404, `Nothing at ${url.pathname}`);
      if (found.methodMismatch) throw new HttpError(405, `${req.method} is not allowed on ${url.pathname}`);
      ctx.params = found.route ? found.params : {};
      await found.route.handler(ctx);
    } catch (err) {
      if (err instanceof HttpError) {
        sendError(res, err.status, err.message);
      } else {
        this.log(`error on ${req.method} ${withoutQuery(req.url)}: ${err.stack || err}`);
        sendError(res, 500, `Internal error: ${err.message}`);
      }
    }
  }

  context(req, res, url, body) {
    const svc = this;
    return {
      req,
      res,
      url,
      query: url.searchParams,
      body,
      svc,
      state: svc.state,
      params: {},
      json() {
        return parseJsonBody(body);
      },
      async readBody(limit) {
        if (body.length > limit) throw new HttpError(413, `Request body larger than ${limit} bytes`);
        return body;
      },
      user() {
        return svc.state.userFromAuthHeader(req.headers.authorization);
      },
      requireUser() {
        const user = svc.state.userFromAuthHeader(req.headers.authorization);
        if (!user) throw new HttpError(403, 'Access token is missing, unknown or expired');
        return user;
      },
    };
  }

  async handleUpgrade(req, socket, head) {
    socket.on('error', () => {});
    let url;
    try {
      url = new URL(req.url, 'http://127.0.0.1');
    } catch {
      socket.destroy();
      return;
    }
    const rec = this.record('http', req, url, null);
    rec.upgrade = true;
    if (!loopbackHostHeader(req)) {
      rec.status = 403;
      socket.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
      return;
    }
    if (url.pathname !== WS_PATH) {
      rec.status = 404;
      socket.end('HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
      return;
    }
    const fault = this.findFault('http', req.method, url.pathname);
    if (fault) {
      rec.fault = fault.id;
      if (fault.delayMs) await delay(fault.delayMs);
      if (fault.drop) {
        rec.status = 'dropped';
        socket.destroy();
        return;
      }
      if (fault.status !== undefined) {
        rec.status = fault.status;
        socket.end(`HTTP/1.1 ${fault.status} Injected\r\nContent-Length: 0\r\nConnection: close\r\n\r\n`);
        return;
      }
    }
    rec.status = this.events.upgrade(req, socket, head);
  }
}

function listen(server, port, host) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      server.off('error', reject);
      resolve(server.address().port);
    });
  });
}

export async function startService(options) {
  const svc = new Service(options);
  try {
    await svc.start();
  } catch (err) {
    await svc.stop().catch(() => {});
    throw err;
  }
  return svc;
}
