// A local CA with a server certificate for the update server, and the
// minisign key pairs that sign update artifacts (plus a second, "wrong" one).
import fs from 'node:fs';
import path from 'node:path';
import crypto from 'node:crypto';
import { ensureCached, run } from './cache.js';

const DAY_MS = 24 * 3600 * 1000;

async function makeTls(dir) {
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  await run('openssl', [
    'req', '-x509', ...ec, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '3650',
    '-subj', '/O=Kinora local service/CN=Kinora Local Test CA',
    '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign,cRLSign',
    '-addext', 'subjectKeyIdentifier=hash',
  ], { cwd: dir });
  await run('openssl', ['req', ...ec, '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=127.0.0.1'], { cwd: dir });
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
  await run('openssl', [
    'x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key',
    '-set_serial', `0x${crypto.randomBytes(8).toString('hex')}`,
    '-out', 'server.pem', '-days', '365', '-extfile', 'server.ext',
  ], { cwd: dir });
  fs.rmSync(path.join(dir, 'server.csr'));
  for (const f of ['ca.key', 'server.key']) fs.chmodSync(path.join(dir, f), 0o600);
}

// The certificate is made again when it has less than 30 days left.
function tlsStillValid(dir) {
  const cert = new crypto.X509Certificate(fs.readFileSync(path.join(dir, 'server.pem')));
  return Date.parse(cert.validTo) - Date.now() > 30 * DAY_MS;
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
