// Starts a service inside the test process, with throw-away data and socket
// folders, and offers small request helpers.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import https from 'node:https';
import { startService } from '../src/service.js';

export async function startTestService(options = {}) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'kinora-ls-test-'));
  const svc = await startService({ media: false, discordDir: path.join(tmp, 'run'), ...options });
  const env = svc.env();
  return {
    svc,
    env,
    tmp,
    api: (method, p, opts) => request(method, env.KINORA_API_URL + p, opts),
    http: (method, p, opts) => request(method, svc.urls.http + p, opts),
    control: (method, p, body) => request(method, env.control + p, { body }),
    async login(username = env.demo.username, password = env.demo.password) {
      const r = await request('POST', `${env.KINORA_API_URL}app2/auth/login`, {
        body: { username, password },
      });
      if (r.status !== 200) throw new Error(`login failed: ${r.status} ${r.text}`);
      return r.json;
    },
    async close() {
      await svc.stop();
      fs.rmSync(tmp, { recursive: true, force: true });
    },
  };
}

export async function request(method, url, { body, token, headers = {}, raw } = {}) {
  const h = { ...headers };
  if (token) h.Authorization = `Bearer ${token}`;
  let payload;
  if (raw !== undefined) {
    payload = raw;
  } else if (body !== undefined) {
    payload = JSON.stringify(body);
    h['Content-Type'] = 'application/json';
  }
  const res = await fetch(url, { method, headers: h, body: payload, redirect: 'manual' });
  const buf = Buffer.from(await res.arrayBuffer());
  const text = buf.toString('utf8');
  let json;
  try {
    json = JSON.parse(text);
  } catch {
    json = undefined;
  }
  return { status: res.status, headers: res.headers, text, json, buf };
}

// GET over HTTPS trusting only the given CA file.
export function httpsGet(url, caFile, { servername } = {}) {
  return new Promise((resolve, reject) => {
    const opts = { ca: fs.readFileSync(caFile), agent: false };
    if (servername) opts.servername = servername;
    https
      .get(url, opts, (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () =>
          resolve({
            status: res.statusCode,
            headers: res.headers,
            buf: Buffer.concat(chunks),
            text: Buffer.concat(chunks).toString('utf8'),
          }),
        );
        res.on('error', reject);
      })
      .on('error', reject);
  });
}
