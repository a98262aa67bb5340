import { test, describe, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import crypto from 'node:crypto';
import { execFileSync, spawnSync } from 'node:child_process';
import { startTestService, httpsGet } from './helpers.js';

// Checks bytes against a base64 minisign signature with the public key the
// client is given, using the minisign tool itself.
function minisignVerifies(dir, bytes, signatureB64, pubkeyB64) {
  const file = path.join(dir, `artifact-${crypto.randomUUID()}`);
  fs.writeFileSync(file, bytes);
  fs.writeFileSync(`${file}.minisig`, Buffer.from(signatureB64, 'base64'));
  fs.writeFileSync(`${file}.pub`, Buffer.from(pubkeyB64, 'base64'));
  const r = spawnSync('minisign', ['-V', '-m', file, '-x', `${file}.minisig`, '-p', `${file}.pub`]);
  return r.status === 0;
}

describe('update server', () => {
  let t;
  let artifact;
  let manifestUrl;
  before(async () => {
    t = await startTestService();
    artifact = path.join(t.tmp, 'kinora-client');
    fs.writeFileSync(artifact, crypto.randomBytes(200000));
    manifestUrl = t.env.KINORA_UPDATE_ENDPOINT.replace('{{target}}', 'linux').replace('{{arch}}', 'x86_64');
  });
  after(() => t.close());
  beforeEach(() => t.control('POST', 'reset'));

  const get = (url) => httpsGet(url, t.env.KINORA_CA_FILE);

  test('the endpoint and keys are given in the form the client takes', async () => {
    assert.match(
      t.env.KINORA_UPDATE_ENDPOINT,
      /^https:\/\/127\.0\.0\.1:\d+\/pcapp\/\{\{target\}\}\/\{\{arch\}\}\/manifest\.json$/,
    );
    const keyText = Buffer.from(t.env.KINORA_UPDATE_PUBKEY, 'base64').toString('utf8');
    const lines = keyText.trim().split('\n');
    assert.equal(lines.length, 2);
    assert.match(lines[0], /^untrusted comment: /);
    assert.match(lines[1], /^RW[A-Za-z0-9+/=]{54}$/);
    assert.ok(fs.readFileSync(t.env.KINORA_CA_FILE, 'utf8').includes('BEGIN CERTIFICATE'));
    const status = (await t.control('GET', 'update')).json;
    assert.equal(status.KINORA_UPDATE_PUBKEY, t.env.KINORA_UPDATE_PUBKEY);
    assert.equal(status.publicKeyText, keyText);
  });

  test('TLS: the certificate is trusted through the CA file for 127.0.0.1 and localhost, and only through it', async () => {
    assert.equal((await get(manifestUrl)).status, 204);
    const port = new URL(manifestUrl).port;
    assert.equal((await get(`https://localhost:${port}/pcapp/linux/x86_64/manifest.json`)).status, 204);
    await assert.rejects(
      new Promise((resolve, reject) => {
        import('node:https').then(({ default: https }) =>
          https.get(manifestUrl, { agent: false }, resolve).on('error', reject),
        );
      }),
      /self[- ]signed|unable to (get|verify)/i,
    );
    const text = execFileSync('openssl', ['x509', '-noout', '-ext', 'subjectAltName'], {
      input: fs.readFileSync(path.join(path.dirname(t.env.KINORA_CA_FILE), 'server.pem')),
    }).toString();
    assert.match(text, /IP Address:127\.0\.0\.1/);
    assert.match(text, /DNS:localhost/);
  });

  test('a published artifact is offered for linux-x86_64 with a signature that verifies against the public key', async () => {
    const pub = await t.control('POST', 'update/publish', {
      version: '0.6.0',
      path: artifact,
      notes: 'Новая версия',
    });
    assert.equal(pub.status, 200, pub.text);
    const res = await get(manifestUrl);
    assert.equal(res.status, 200);
    const m = JSON.parse(res.text);
    assert.equal(m.version, '0.6.0');
    assert.equal(m.notes, 'Новая версия');
    assert.ok(!Number.isNaN(Date.parse(m.pub_date)));
    const entry = m.platforms['linux-x86_64'];
    assert.ok(entry.url.startsWith('https://127.0.0.1:'));
    const sigText = Buffer.from(entry.signature, 'base64').toString('utf8');
    assert.match(sigText, /^untrusted comment: .*\n[A-Za-z0-9+/=]+\ntrusted comment: .*\n[A-Za-z0-9+/=]+\n$/);
    const dl = await get(entry.url);
    assert.equal(dl.status, 200);
    assert.equal(Number(dl.headers['content-length']), 200000);
    assert.ok(dl.buf.equals(fs.readFileSync(artifact)));
    assert.ok(minisignVerifies(t.tmp, dl.buf, entry.signature, t.env.KINORA_UPDATE_PUBKEY));
    // The target and arch the client asked with are recorded.
    const recs = (await t.control('GET', 'requests?host=update')).json;
    assert.ok(recs.some((r) => r.pathname === '/pcapp/linux/x86_64/manifest.json'));
  });

  test('switches: what each one makes the client see', async () => {
    await t.control('POST', 'update/publish', { version: '0.6.0', path: artifact });
    const cases = [
      ['no-update', (r) => assert.equal(r.status, 204)],
      ['not-found', (r) => assert.equal(r.status, 404)],
      ['server-error', (r) => assert.equal(r.status, 500)],
      [
        'bad-json',
        (r) => {
          assert.equal(r.status, 200);
          assert.throws(() => JSON.parse(r.text));
        },
      ],
      ['bad-date', (r) => assert.ok(Number.isNaN(Date.parse(JSON.parse(r.text).pub_date)))],
      ['missing-version', (r) => assert.equal(JSON.parse(r.text).version, undefined)],
      [
        'missing-platform',
        (r) => {
          const m = JSON.parse(r.text);
          assert.equal(m.platforms['linux-x86_64'], undefined);
          assert.ok(m.url && m.signature);
        },
      ],
      [
        'top-level',
        (r) => {
          const m = JSON.parse(r.text);
          assert.equal(m.platforms, undefined);
          assert.ok(m.url && m.signature);
        },
      ],
      [
        'manifest-to-http',
        (r) => {
          assert.equal(r.status, 302);
          const to = new URL(r.headers.location);
          assert.equal(to.protocol, 'http:');
          assert.equal(to.pathname, new URL(manifestUrl).pathname);
        },
      ],
      ['file-url', (r) => assert.match(JSON.parse(r.text).platforms['linux-x86_64'].url, /^file:\/\/\//)],
    ];
    for (const [mode, check] of cases) {
      assert.equal((await t.control('POST', 'update', { mode })).status, 200);
      await check(await get(manifestUrl));
    }
    assert.equal((await t.control('POST', 'update', { mode: 'sideways' })).status, 400);
  });

  test('wrong key, bad signature and tampered byte each fail verification; artifact-404 fails the download', async () => {
    await t.control('POST', 'update/publish', { version: '0.6.0', path: artifact });
    const original = fs.readFileSync(artifact);
    for (const mode of ['wrong-key', 'bad-signature', 'tampered']) {
      await t.control('POST', 'update', { mode });
      const entry = JSON.parse((await get(manifestUrl)).text).platforms['linux-x86_64'];
      const dl = await get(entry.url);
      assert.equal(dl.status, 200);
      assert.equal(dl.buf.length, original.length);
      assert.equal(dl.buf.equals(original), mode !== 'tampered', mode);
      assert.equal(minisignVerifies(t.tmp, dl.buf, entry.signature, t.env.KINORA_UPDATE_PUBKEY), false, mode);
    }
    await t.control('POST', 'update', { mode: 'artifact-404' });
    const entry = JSON.parse((await get(manifestUrl)).text).platforms['linux-x86_64'];
    assert.equal((await get(entry.url)).status, 404);
    await t.control('POST', 'update', { mode: 'artifact-to-http' });
    const moved = await get(entry.url);
    assert.equal(moved.status, 302);
    assert.equal(
      moved.headers.location,
      entry.url.replace(/^https:\/\/[^/]+/, new URL(t.env.KINORA_API_URL).origin),
    );
  });

  test('a ZIP publication holds the file and is signed as a whole; downloads can go without a length', async () => {
    const pub = (await t.control('POST', 'update/publish', { version: 'v0.7.0', path: artifact, zip: true }))
      .json;
    assert.ok(pub.fileName.endsWith('.zip'));
    await t.control('POST', 'update', { noContentLength: true });
    const entry = JSON.parse((await get(manifestUrl)).text).platforms['linux-x86_64'];
    const dl = await get(entry.url);
    assert.equal(dl.headers['content-length'], undefined);
    assert.ok(minisignVerifies(t.tmp, dl.buf, entry.signature, t.env.KINORA_UPDATE_PUBKEY));
    const zipFile = path.join(t.tmp, 'got.zip');
    fs.writeFileSync(zipFile, dl.buf);
    // Read back with an independent ZIP reader.
    const out = execFileSync('python3', [
      '-c',
      `
import sys, zipfile, hashlib
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
for i in z.infolist():
    print(i.filename, hashlib.sha256(z.read(i)).hexdigest(), oct(i.external_attr >> 16))
`,
      zipFile,
    ])
      .toString()
      .trim();
    const sha = crypto.createHash('sha256').update(fs.readFileSync(artifact)).digest('hex');
    assert.equal(out, `kinora-client ${sha} 0o100755`);
  });

  test('a trickled download arrives whole, in pieces over time, with or without a length', async () => {
    await t.control('POST', 'update/publish', { version: '0.7.0', path: artifact });
    const original = fs.readFileSync(artifact);
    // 200,000 bytes at 400,000 a second: 13 pieces about 41 ms apart.
    for (const noContentLength of [false, true]) {
      await t.control('POST', 'update', { bytesPerSecond: 400000, noContentLength });
      const entry = JSON.parse((await get(manifestUrl)).text).platforms['linux-x86_64'];
      const began = Date.now();
      const dl = await get(entry.url);
      assert.ok(Date.now() - began >= 300, 'the pieces were spread out');
      assert.equal(dl.headers['content-length'], noContentLength ? undefined : String(original.length));
      assert.ok(dl.buf.equals(original));
      assert.ok(minisignVerifies(t.tmp, dl.buf, entry.signature, t.env.KINORA_UPDATE_PUBKEY));
    }
    for (const bad of [-1, 'fast']) {
      assert.equal((await t.control('POST', 'update', { bytesPerSecond: bad })).status, 400);
    }
    await t.control('POST', 'reset');
    assert.equal((await t.control('GET', 'update')).json.bytesPerSecond, 0);
  });

  test('publishing refuses bad versions and unreadable paths', async () => {
    const cases = [
      [{ version: 'latest', path: artifact }, 400],
      [{ version: '1.0', path: artifact }, 400],
      [{ version: '1.0.0', path: path.join(t.tmp, 'missing') }, 400],
      [{ version: '1.0.0', path: t.tmp }, 400],
      [{ version: '1.0.0' }, 400],
    ];
    for (const [body, status] of cases) {
      assert.equal((await t.control('POST', 'update/publish', body)).status, status, JSON.stringify(body));
    }
    assert.equal((await get(manifestUrl)).status, 204);
  });
});
