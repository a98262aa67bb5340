// A local CA with a server certificate for the update server, and the
// minisign key pairs that sign update artifacts (plus a second, "wrong" one).
import fs from 'node:fs';
import path from 'node:path';
import crypto from 'node:crypto';
import { ensureCached, run } from './cache.js';

const DAY_MS = 24 * 3600 * 1000;

// Reads one DER element at `at`: its tag, where its content starts and ends.
export function derElement(buf, at) {
  const tag = buf[at];
  let len = buf[at + 1];
  let start = at + 2;
  if (len & 0x80) {
    const n = len & 0x7f;
    if (n < 1 || n > 4) throw new Error('unsupported DER length');
    len = 0;
    for (let i = 0; i < n; i += 1) len = len * 256 + buf[start + i];
    start += n;
  }
  const end = start + len;
  if (tag === undefined || end > buf.length) throw new Error('truncated DER');
  return { tag, start, end };
}

// True when both integers of the certificate's ECDSA signature are 32 bytes
// long. Wine's signature check refuses shorter ones (about one signature in
// 128 has a leading zero byte), which would fail the Windows tests at random.
export function ecdsaSignatureIsFullLength(pem) {
  const der = new crypto.X509Certificate(pem).raw;
  const cert = derElement(der, 0);
  const tbs = derElement(der, cert.start);
  const algorithm = derElement(der, tbs.end);
  const bits = derElement(der, algorithm.end);
  if (bits.tag !== 0x03) throw new Error('certificate has no signature bit string');
  const sig = derElement(der, bits.start + 1);
  let at = sig.start;
  for (let i = 0; i < 2; i += 1) {
    const int = derElement(der, at);
    if (int.tag !== 0x02) throw new Error('signature is not two integers');
    let first = int.start;
    if (der[first] === 0 && int.end - first > 1) first += 1;
    if (int.end - first !== 32) return false;
    at = int.end;
  }
  return true;
}

function tlsSignaturesFullLength(dir) {
  return ['ca.pem', 'server.pem'].every((f) =>
    ecdsaSignatureIsFullLength(fs.readFileSync(path.join(dir, f))),
  );
}

async function makeTls(dir) {
  for (let attempt = 0; attempt < 50; attempt += 1) {
    await makeTlsOnce(dir);
    if (tlsSignaturesFullLength(dir)) return;
  }
  throw new Error('could not make certificates with full-length signatures');
}

async function makeTlsOnce(dir) {
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  await run(
    'openssl',
    [
      'req',
      '-x509',
      ...ec,
      '-keyout',
      'ca.key',
      '-out',
      'ca.pem',
      '-days',
      '3650',
      '-subj',
      '/O=Kinora local service/CN=Kinora Local Test CA',
      '-addext',
      'basicConstraints=critical,CA:TRUE',
      '-addext',
      'keyUsage=critical,keyCertSign,cRLSign',
      '-addext',
      'subjectKeyIdentifier=hash',
    ],
    { cwd: dir },
  );
  await run(
    'openssl',
    ['req', ...ec, '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=127.0.0.1'],
    { cwd: dir },
  );
  fs.writeFileSync(
    path.join(dir, 'server.ext'),
    [
      'basicConstraints=critical,CA:FALSE',
      'keyUsage=critical,digitalSignature,keyEncipherment',
      'extendedKeyUsage=serverAuth',
      'subjectAltName=IP:127.0.0.1,DNS:localhost',
      'authorityKeyIdentifier=keyid,issuer',
      'subjectKeyIdentifier=hash',
      '',
    ].join('\n'),
  );
  await run(
    'openssl',
    [
      'x509',
      '-req',
      '-in',
      'server.csr',
      '-CA',
      'ca.pem',
      '-CAkey',
      'ca.key',
      '-set_serial',
      `0x${crypto.randomBytes(8).toString('hex')}`,
      '-out',
      'server.pem',
      '-days',
      '365',
      '-extfile',
      'server.ext',
    ],
    { cwd: dir },
  );
  fs.rmSync(path.join(dir, 'server.csr'));
  for (const f of ['ca.key', 'server.key']) fs.chmodSync(path.join(dir, f), 0o600);
}

// The certificates are made again when the server's has less than 30 days
// left, or when a cache from before the signature check holds a short one.
function tlsStillValid(dir) {
  const cert = new crypto.X509Certificate(fs.readFileSync(path.join(dir, 'server.pem')));
  return Date.parse(cert.validTo) - Date.now() > 30 * DAY_MS && tlsSignaturesFullLength(dir);
}

async function makeMinisign(dir) {
  for (const name of ['release', 'wrong']) {
    await run('minisign', ['-G', '-W', '-p', `${name}.pub`, '-s', `${name}.key`], { cwd: dir });
    fs.chmodSync(path.join(dir, `${name}.key`), 0o600);
  }
}

export async function setupPki(cacheDir, onMake) {
  const tlsDir = await ensureCached(cacheDir, 'tls', 'tls-v1', makeTls, tlsStillValid, onMake);
  const signDir = await ensureCached(cacheDir, 'minisign', 'minisign-v1', makeMinisign, undefined, onMake);
  const caFile = path.join(tlsDir, 'ca.pem');
  const pubFile = path.join(signDir, 'release.pub');
  return {
    caFile,
    caPem: fs.readFileSync(caFile, 'utf8'),
    serverCert: fs.readFileSync(path.join(tlsDir, 'server.pem'), 'utf8'),
    serverKey: fs.readFileSync(path.join(tlsDir, 'server.key'), 'utf8'),
    releaseKey: path.join(signDir, 'release.key'),
    releasePub: pubFile,
    wrongKey: path.join(signDir, 'wrong.key'),
    wrongPub: path.join(signDir, 'wrong.pub'),
    // What the client takes as KINORA_UPDATE_PUBKEY: the whole public-key
    // file (both lines) in base64.
    pubkeyBase64: Buffer.from(fs.readFileSync(pubFile, 'utf8'), 'utf8').toString('base64'),
  };
}
