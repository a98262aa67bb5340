import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import crypto from 'node:crypto';
import { derElement, ecdsaSignatureIsFullLength, setupPki } from '../src/pki.js';

function derLength(n) {
  if (n < 0x80) return Buffer.from([n]);
  const bytes = [];
  for (let v = n; v > 0; v = Math.floor(v / 256)) bytes.unshift(v % 256);
  return Buffer.from([0x80 | bytes.length, ...bytes]);
}
const der = (tag, body) => Buffer.concat([Buffer.from([tag]), derLength(body.length), body]);

// The same certificate with its signature replaced by the integers given
// (X509Certificate parses it; nothing checks the signature here).
function withSignature(pem, r, s) {
  const raw = new crypto.X509Certificate(pem).raw;
  const cert = derElement(raw, 0);
  const tbs = derElement(raw, cert.start);
  const algorithm = derElement(raw, tbs.end);
  const head = raw.subarray(cert.start, algorithm.end);
  const sig = der(0x30, Buffer.concat([der(0x02, r), der(0x02, s)]));
  const body = Buffer.concat([head, der(0x03, Buffer.concat([Buffer.from([0]), sig]))]);
  const out = der(0x30, body);
  return `-----BEGIN CERTIFICATE-----\n${out
    .toString('base64')
    .match(/.{1,64}/g)
    .join('\n')}\n-----END CERTIFICATE-----\n`;
}

describe('local certificate authority', () => {
  const cacheDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kinora-ls-pki-'));

  test('an ECDSA signature integer shorter than 32 bytes is told apart from a full one', async () => {
    const pki = await setupPki(cacheDir);
    assert.equal(ecdsaSignatureIsFullLength(pki.serverCert), true);
    assert.equal(ecdsaSignatureIsFullLength(pki.caPem), true);
    const full = Buffer.alloc(32, 0x11);
    const high = Buffer.concat([Buffer.from([0]), Buffer.alloc(32, 0x91)]); // sign-padded, still 32 bytes
    const short = Buffer.alloc(31, 0x11);
    const cases = [
      [full, full, true],
      [high, high, true],
      [short, full, false],
      [full, short, false],
    ];
    for (const [r, s, want] of cases) {
      assert.equal(
        ecdsaSignatureIsFullLength(withSignature(pki.serverCert, r, s)),
        want,
        `r ${r.length} s ${s.length}`,
      );
    }
  });

  test('a cached server certificate with a short signature is made again', async () => {
    const first = await setupPki(cacheDir);
    const serverPem = path.join(cacheDir, 'tls', 'server.pem');
    const short = withSignature(first.serverCert, Buffer.alloc(31, 0x22), Buffer.alloc(32, 0x22));
    assert.equal(ecdsaSignatureIsFullLength(short), false);
    fs.writeFileSync(serverPem, short);
    const again = await setupPki(cacheDir);
    assert.notEqual(again.serverCert, first.serverCert);
    assert.equal(ecdsaSignatureIsFullLength(again.serverCert), true);
    assert.equal(ecdsaSignatureIsFullLength(again.caPem), true);
    fs.rmSync(cacheDir, { recursive: true, force: true });
  });
});
