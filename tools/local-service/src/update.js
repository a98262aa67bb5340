// The update server (served over HTTPS by the service): a manifest per
// target/arch and minisign-signed artifacts, with switches that make it
// misbehave in each way the client has to survive.
import fs from 'node:fs';
import path from 'node:path';
import { HttpError, send, sendJson } from './http-util.js';
import { run } from './cache.js';
import { makeZip } from './zip.js';

export const PLATFORM_KEY = 'linux-x86_64';

export const UPDATE_MODES = {
  normal: 'the published release, or 204 when none is published',
  'no-update': '204 No Content',
  'not-found': '404',
  'server-error': '500',
  'bad-json': 'a body that is not JSON',
  'bad-date': 'a manifest whose pub_date is not an RFC 3339 date',
  'missing-version': 'a manifest without version',
  'missing-platform': `platforms without "${PLATFORM_KEY}" (top-level url and signature present)`,
  'top-level': 'no platforms; url and signature at the top level',
  'wrong-key': 'the artifact signed with another minisign key',
  'bad-signature': 'a signature that is not a minisign signature',
  tampered: 'the artifact served with one byte changed',
  'artifact-404': 'the artifact download answers 404',
  'manifest-to-http': 'the manifest request is redirected (302) to the same path over plain HTTP',
  'artifact-to-http': 'the artifact download is redirected (302) to the same path over plain HTTP',
  'file-url': 'a manifest whose artifact address is a file: URL',
};

const VERSION_RE = /^v*\d+\.\d+\.\d+(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$/;

export class UpdateServer {
  constructor(svc) {
    this.svc = svc;
    this.nextId = 1;
    this.reset();
  }

  reset() {
    this.mode = 'normal';
    this.noContentLength = false;
    this.bytesPerSecond = 0;
    this.release = null;
  }

  endpointTemplate() {
    return `${this.svc.urls.https}/pcapp/{{target}}/{{arch}}/manifest.json`;
  }

  setSwitches(body) {
    if (body.mode !== undefined) {
      if (!Object.hasOwn(UPDATE_MODES, body.mode)) {
        throw new HttpError(400, `"mode" must be one of: ${Object.keys(UPDATE_MODES).join(', ')}`);
      }
      this.mode = body.mode;
    }
    if (body.noContentLength !== undefined) this.noContentLength = Boolean(body.noContentLength);
    if (body.bytesPerSecond !== undefined) {
      const rate = Number(body.bytesPerSecond);
      if (!Number.isFinite(rate) || rate < 0)
        throw new HttpError(400, '"bytesPerSecond" must be a number of at least 0');
      this.bytesPerSecond = rate;
    }
  }

  // Copies the file into the data folder (so later changes to the original do
  // not matter), optionally wraps it in a ZIP, and signs it with both keys.
  async publish(body) {
    if (typeof body.version !== 'string' || !VERSION_RE.test(body.version)) {
      throw new HttpError(400, '"version" must be a semantic version such as "0.6.0"');
    }
    if (typeof body.path !== 'string' || body.path === '')
      throw new HttpError(400, '"path" must name a file');
    let data;
    try {
      if (!fs.statSync(body.path).isFile()) throw new Error('not a regular file');
      data = fs.readFileSync(body.path);
    } catch (err) {
      throw new HttpError(400, `Cannot read "${body.path}": ${err.message}`);
    }
    if (body.pub_date !== undefined && typeof body.pub_date !== 'string')
      throw new HttpError(400, '"pub_date" must be a text');
    if (body.notes !== undefined && typeof body.notes !== 'string')
      throw new HttpError(400, '"notes" must be a text');
    const id = this.nextId++;
    const dir = path.join(this.svc.dataDir, 'updates', String(id));
    fs.mkdirSync(dir, { recursive: true });
    let fileName = path.basename(body.path).replace(/[^A-Za-z0-9._-]/g, '_') || 'artifact';
    let payload = data;
    if (body.zip) {
      const inner = typeof body.zipEntryName === 'string' && body.zipEntryName ? body.zipEntryName : fileName;
      payload = makeZip([{ name: inner, data }]);
      fileName = `${fileName}.zip`;
    }
    const file = path.join(dir, fileName);
    fs.writeFileSync(file, payload);
    const pki = this.svc.pki;
    const sign = async (key, out) => {
      await run('minisign', ['-S', '-s', key, '-m', file, '-x', out]);
      return fs.readFileSync(out, 'utf8');
    };
    const signature = await sign(pki.releaseKey, `${file}.minisig`);
    const wrongSignature = await sign(pki.wrongKey, `${file}.wrong.minisig`);
    this.release = {
      id,
      version: body.version,
      notes: body.notes ?? `Kinora ${body.version}`,
      pub_date: body.pub_date ?? new Date(this.svc.state.now()).toISOString().replace(/\.\d+Z$/, 'Z'),
      file,
      fileName,
      size: payload.length,
      zip: Boolean(body.zip),
      signature,
      wrongSignature,
    };
    return this.describeRelease();
  }

  artifactUrl() {
    return `${this.svc.urls.https}/pcapp/artifacts/${this.release.id}/${encodeURIComponent(this.release.fileName)}`;
  }

  describeRelease() {
    if (!this.release) return null;
    const { id, version, notes, pub_date, file, fileName, size, zip, signature } = this.release;
    return {
      id,
      version,
      notes,
      pub_date,
      file,
      fileName,
      size,
      zip,
      url: this.artifactUrl(),
      signatureText: signature,
    };
  }

  status() {
    return {
      mode: this.mode,
      modes: UPDATE_MODES,
      noContentLength: this.noContentLength,
      bytesPerSecond: this.bytesPerSecond,
      platformKey: PLATFORM_KEY,
      release: this.describeRelease(),
      KINORA_UPDATE_ENDPOINT: this.endpointTemplate(),
      KINORA_UPDATE_PUBKEY: this.svc.pki.pubkeyBase64,
      KINORA_CA_FILE: this.svc.pki.caFile,
      publicKeyFile: this.svc.pki.releasePub,
      publicKeyText: fs.readFileSync(this.svc.pki.releasePub, 'utf8'),
    };
  }

  manifest() {
    const r = this.release;
    const b64 = (text) => Buffer.from(text, 'utf8').toString('base64');
    let signature = b64(r.signature);
    if (this.mode === 'wrong-key') signature = b64(r.wrongSignature);
    if (this.mode === 'bad-signature') signature = b64('untrusted comment: not a signature\nAAAA\n');
    const entry = { url: this.mode === 'file-url' ? `file://${r.file}` : this.artifactUrl(), signature };
    const m = { version: r.version, notes: r.notes, pub_date: r.pub_date };
    switch (this.mode) {
      case 'bad-date':
        m.pub_date = 'yesterday at noon';
        m.platforms = { [PLATFORM_KEY]: entry };
        break;
      case 'missing-version':
        delete m.version;
        m.platforms = { [PLATFORM_KEY]: entry };
        break;
      case 'missing-platform':
        m.platforms = { 'windows-x86_64': entry };
        m.url = entry.url;
        m.signature = entry.signature;
        break;
      case 'top-level':
        m.url = entry.url;
        m.signature = entry.signature;
        break;
      default:
        m.platforms = { [PLATFORM_KEY]: entry };
    }
    return m;
  }

  // Sends `data` in 16 KiB pieces at about `rate` bytes a second, so that a
  // download can be watched while it runs.
  trickle(res, data, rate) {
    const piece = 16 * 1024;
    const pause = Math.max(1, Math.round((piece / rate) * 1000));
    return new Promise((resolve) => {
      let at = 0;
      const next = () => {
        if (res.destroyed) return resolve();
        const end = Math.min(data.length, at + piece);
        res.write(data.subarray(at, end));
        at = end;
        if (at >= data.length) {
          res.end();
          return resolve();
        }
        setTimeout(next, pause);
      };
      next();
    });
  }

  // The same path on the service's plain HTTP server, which a client must
  // not follow to: nothing there is signed, the manifest's version least of all.
  redirectToHttp(ctx) {
    const location = this.svc.urls.http + ctx.req.url;
    ctx.res.writeHead(302, { ...ctx.res.kinoraHeaders, Location: location, 'Content-Length': '0' });
    ctx.res.end();
  }

  register(router) {
    router.add('GET', '/pcapp/:target/:arch/manifest.json', (ctx) => {
      switch (this.mode) {
        case 'no-update':
          return send(ctx.res, 204, '');
        case 'not-found':
          throw new HttpError(404, 'No manifest here');
        case 'server-error':
          throw new HttpError(500, 'Update server failure (switched on)');
        case 'bad-json':
          return send(ctx.res, 200, '{"version": "9.9.9", "platforms": {', {
            'Content-Type': 'application/json',
          });
        case 'manifest-to-http':
          return this.redirectToHttp(ctx);
        default:
      }
      if (!this.release) return send(ctx.res, 204, '');
      sendJson(ctx.res, 200, this.manifest());
    });

    router.add('GET', '/pcapp/artifacts/:id/:file', (ctx) => {
      const r = this.release;
      if (
        !r ||
        String(r.id) !== ctx.params.id ||
        r.fileName !== ctx.params.file ||
        this.mode === 'artifact-404'
      ) {
        throw new HttpError(404, 'No such artifact');
      }
      if (this.mode === 'artifact-to-http') return this.redirectToHttp(ctx);
      let data = fs.readFileSync(r.file);
      if (this.mode === 'tampered') {
        data = Buffer.from(data);
        const at = Math.floor(data.length / 2);
        data[at] ^= 0x01;
      }
      const headers = {
        'Content-Type': r.zip ? 'application/zip' : 'application/octet-stream',
        'Cache-Control': 'no-store',
      };
      if (this.bytesPerSecond > 0) {
        if (!this.noContentLength) headers['Content-Length'] = String(data.length);
        ctx.res.writeHead(200, { ...ctx.res.kinoraHeaders, ...headers });
        return this.trickle(ctx.res, data, this.bytesPerSecond);
      }
      if (this.noContentLength) {
        ctx.res.writeHead(200, { ...ctx.res.kinoraHeaders, ...headers });
        // Two writes so that the client sees more than one piece.
        const half = Math.floor(data.length / 2);
        ctx.res.write(data.subarray(0, half));
        ctx.res.end(data.subarray(half));
        return;
      }
      send(ctx.res, 200, data, headers);
    });
  }
}
