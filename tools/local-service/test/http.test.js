import { test, describe, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import zlib from 'node:zlib';
import { startTestService, request } from './helpers.js';
import { encodePng } from '../src/png.js';

// Decodes the generated (8-bit RGB, filter 0) PNGs enough to check them.
function pngInfo(buf) {
  assert.ok(
    buf.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])),
    'PNG signature',
  );
  const width = buf.readUInt32BE(16);
  const height = buf.readUInt32BE(20);
  const idat = [];
  for (let pos = 8; pos < buf.length;) {
    const len = buf.readUInt32BE(pos);
    const type = buf.subarray(pos + 4, pos + 8).toString('latin1');
    if (type === 'IDAT') idat.push(buf.subarray(pos + 8, pos + 8 + len));
    pos += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  assert.equal(raw.length, (width * 3 + 1) * height);
  return { width, height };
}

describe('HTTP behaviour shared by every host', () => {
  let t;
  let token;
  before(async () => {
    t = await startTestService();
  });
  after(() => t.close());
  beforeEach(async () => {
    await t.control('POST', 'reset');
    token = (await t.login()).accessToken;
  });

  test('CORS: the origin is echoed on answers and preflights allow the headers asked for', async () => {
    const pre = await t.api('OPTIONS', 'users/me', {
      headers: {
        Origin: 'kinora://app',
        'Access-Control-Request-Method': 'GET',
        'Access-Control-Request-Headers': 'authorization',
      },
    });
    assert.equal(pre.status, 204);
    assert.equal(pre.headers.get('access-control-allow-origin'), 'kinora://app');
    assert.match(pre.headers.get('access-control-allow-headers'), /authorization/i);
    assert.match(pre.headers.get('access-control-allow-methods'), /PUT/);
    for (const p of ['/api/users/me', '/api/anime/ids?ids=1', '/media/user/demo/60', '/i', '/nowhere']) {
      const r = await t.http('GET', p, { token, headers: { Origin: 'kinora://app' } });
      assert.equal(r.headers.get('access-control-allow-origin'), 'kinora://app', p);
    }
  });

  test('requests are recorded with method, path, headers and body; control calls are not', async () => {
    await t.control('DELETE', 'requests');
    await t.api('POST', 'episodes/saves/save', {
      token,
      body: { anime_id: 1, number: 1, time: 5, duration: 24 },
    });
    await t.api('GET', 'anime/search?keyword=a&limit=10&page=0');
    const recs = (await t.control('GET', 'requests')).json;
    assert.deepEqual(
      recs.map((r) => [r.method, r.path, r.host, r.status]),
      [
        ['POST', '/api/episodes/saves/save', 'api', 200],
        ['GET', '/api/anime/search?keyword=a&limit=10&page=0', 'api', 200],
      ],
    );
    assert.equal(recs[0].headers.authorization, `Bearer ${token}`);
    assert.deepEqual(JSON.parse(recs[0].body), { anime_id: 1, number: 1, time: 5, duration: 24 });
    assert.deepEqual(recs[1].query, { keyword: 'a', limit: '10', page: '0' });
    const since = (await t.control('GET', `requests?since=${recs[0].seq}`)).json;
    assert.equal(since.length, 1);
  });

  test('faults: status, delay, drop, a limited number of times, and OPTIONS left alone', async () => {
    const f = (await t.control('POST', 'faults', { path: '/api/users/me', status: 500, times: 2 })).json;
    assert.equal(f.remaining, 2);
    const pre = await t.api('OPTIONS', 'users/me', {
      headers: { Origin: 'kinora://app', 'Access-Control-Request-Method': 'GET' },
    });
    assert.equal(pre.status, 204);
    const statuses = [];
    for (let i = 0; i < 3; i++)
      statuses.push((await t.api('GET', 'users/me', { token, headers: { Origin: 'kinora://app' } })).status);
    assert.deepEqual(statuses, [500, 500, 200]);

    await t.control('POST', 'faults', { pathPrefix: '/api/anime/', delayMs: 300, times: 1 });
    const start = Date.now();
    assert.equal((await t.api('GET', 'anime/ids?ids=1')).status, 200);
    assert.ok(Date.now() - start >= 290);

    await t.control('POST', 'faults', { pathRegex: '^/api/skips/', method: 'GET', drop: true });
    await assert.rejects(t.api('GET', 'skips/find/1/1'));
    await t.control('DELETE', 'faults');
    assert.equal((await t.api('GET', 'skips/find/1/1')).status, 200);

    const bad = [
      { status: 500 },
      { path: 'x', status: 500 },
      { path: '/x' },
      { path: '/x', status: 99 },
      { pathRegex: '(', drop: true },
    ];
    for (const b of bad) assert.equal((await t.control('POST', 'faults', b)).status, 400, JSON.stringify(b));
  });

  test('reset brings the seed back', async () => {
    await t.api('DELETE', 'users/friends/sakura_fan', { token });
    await t.control('POST', 'i', { country: 'RU' });
    await t.control('POST', 'sources', { origin: 'own', translation: 'JAM', entries: [] });
    await t.control('POST', 'reset');
    assert.equal((await t.api('GET', 'users/me', { token })).status, 403);
    const fresh = (await t.login()).accessToken;
    assert.equal((await t.api('GET', 'users/friends/status/sakura_fan', { token: fresh })).text, 'friend');
    assert.notEqual((await t.http('GET', '/i')).json.country, 'RU');
    assert.equal((await t.control('GET', 'sources')).json.overrides.length, 0);
    // Only what came after the reset is still recorded.
    const paths = (await t.control('GET', 'requests')).json.map((r) => r.pathname);
    assert.deepEqual(paths, [
      '/api/users/me',
      '/api/app2/auth/login',
      '/api/users/friends/status/sakura_fan',
      '/i',
    ]);
  });

  test('only loopback Host names are served, and the control API refuses browsers', async () => {
    const port = new URL(t.env.KINORA_API_URL).port;
    const get = (p, host) =>
      new Promise((resolve, reject) => {
        http
          .get({ host: '127.0.0.1', port, path: p, headers: { Host: host } }, (res) => {
            res.resume();
            res.on('end', () => resolve(res.statusCode));
          })
          .on('error', reject);
      });
    assert.equal(await get('/i', `rebound.example:${port}`), 403);
    assert.equal(await get('/__control/requests', 'rebound.example'), 403);
    assert.equal(await get('/i', `localhost:${port}`), 200);
    assert.equal(await get('/i', `127.0.0.1:${port}`), 200);

    const fromPage = await request('POST', `${t.env.control}update/publish`, {
      raw: JSON.stringify({ version: '9.9.9', path: '/etc/hostname' }),
      headers: { Origin: 'https://somewhere.example', 'Content-Type': 'text/plain' },
    });
    assert.equal(fromPage.status, 403);
    assert.equal(fromPage.headers.get('access-control-allow-origin'), null);
    assert.equal((await t.control('GET', 'update')).json.release, null);
  });

  test('unknown paths and methods', async () => {
    assert.equal((await t.api('GET', 'no/such/path')).status, 404);
    assert.equal((await t.api('DELETE', 'anime/filter')).status, 405);
    assert.equal(
      (
        await t.api('POST', 'episodes/saves/save', {
          token,
          raw: '[1]',
          headers: { 'Content-Type': 'application/json' },
        })
      ).status,
      400,
    );
  });

  test('pictures: generated PNGs for users, posters and stills; unknown ones 404', async () => {
    for (const [p, w, h] of [
      ['/media/user/demo/60', 60, 60],
      ['/media/userbanner/demo', 800, 200],
      ['/posters/1.png', 300, 400],
      ['/posters/1-h.png', 640, 360],
      ['/media/still/1/2.png', 320, 180],
    ]) {
      const r = await t.http('GET', p);
      assert.equal(r.status, 200, p);
      assert.equal(r.headers.get('content-type'), 'image/png');
      assert.deepEqual(pngInfo(r.buf), { width: w, height: h }, p);
    }
    for (const p of [
      '/media/user/ghost/60',
      '/posters/999.png',
      '/posters/1.svg',
      '/media/userbanner/ghost',
    ]) {
      assert.equal((await t.http('GET', p)).status, 404, p);
    }
  });

  test('uploads are stored and then served in place of the generated picture', async () => {
    const png = encodePng(2, 2, Buffer.alloc(12, 200));
    const form = new FormData();
    form.append('upload', new Blob([png], { type: 'image/png' }), 'blob');
    const up = await fetch(`${t.env.KINORA_API_URL}media/a/upload/avatar`, {
      method: 'POST',
      body: form,
      headers: { Authorization: `Bearer ${token}` },
    });
    assert.equal(up.status, 200);
    const got = await t.http('GET', '/media/user/demo/60');
    assert.ok(got.buf.equals(png));
    const gif = Buffer.from('GIF89a\x01\x00\x01\x00\x00\x00\x00;', 'latin1');
    const form2 = new FormData();
    form2.append('upload', new Blob([gif], { type: 'image/gif' }), 'a.gif');
    await fetch(`${t.env.KINORA_API_URL}media/a/upload/banner`, {
      method: 'POST',
      body: form2,
      headers: { Authorization: `Bearer ${token}` },
    });
    const banner = await t.http('GET', '/media/userbanner/demo');
    assert.equal(banner.headers.get('content-type'), 'image/gif');
    assert.ok(banner.buf.equals(gif));

    const refused = async (kind, name, data, auth = true) => {
      const f = new FormData();
      f.append(name, new Blob([data]), 'x');
      return (
        await fetch(`${t.env.KINORA_API_URL}media/a/upload/${kind}`, {
          method: 'POST',
          body: f,
          headers: auth ? { Authorization: `Bearer ${token}` } : {},
        })
      ).status;
    };
    assert.equal(await refused('avatar', 'upload', png, false), 403);
    assert.equal(await refused('cover', 'upload', png), 400);
    assert.equal(await refused('avatar', 'file', png), 400);
    assert.equal(await refused('avatar', 'upload', Buffer.from('not a picture')), 415);
  });

  test('the CORS proxy fetches loopback addresses only, with or without scheme', async () => {
    const host = new URL(t.env.KINORA_API_URL).host;
    const withScheme = await request('GET', `${t.env.KINORA_CORS_PROXY_URL}http://${host}/posters/2.png`, {
      headers: { Origin: 'kinora://app' },
    });
    assert.equal(withScheme.status, 200);
    assert.equal(withScheme.headers.get('access-control-allow-origin'), 'kinora://app');
    assert.equal(withScheme.headers.get('content-type'), 'image/png');
    const direct = await t.http('GET', '/posters/2.png');
    assert.ok(withScheme.buf.equals(direct.buf));
    // Without scheme it is https: the update server's TLS port serves posters too.
    const tlsHost = new URL(t.env.KINORA_UPDATE_ENDPOINT).host;
    const noScheme = await request('GET', `${t.env.KINORA_CORS_PROXY_URL}${tlsHost}/posters/2.png`);
    assert.equal(noScheme.status, 200);
    assert.ok(noScheme.buf.equals(direct.buf));
    assert.equal((await request('GET', `${t.env.KINORA_CORS_PROXY_URL}example.com/x.png`)).status, 403);
    assert.equal((await request('GET', `${t.env.KINORA_CORS_PROXY_URL}http://10.0.0.1/x.png`)).status, 403);
    assert.equal((await request('GET', `${t.env.KINORA_CORS_PROXY_URL}http://${host}/cors/x`)).status, 400);
    // A closed loopback port gives a clean 502.
    const closed = http.createServer();
    await new Promise((r) => closed.listen(0, '127.0.0.1', r));
    const port = closed.address().port;
    await new Promise((r) => closed.close(r));
    assert.equal(
      (await request('GET', `${t.env.KINORA_CORS_PROXY_URL}http://127.0.0.1:${port}/x`)).status,
      502,
    );
  });

  test('the short site and the embed page answer per anime', async () => {
    const page = await request('GET', `${t.env.KINORA_SHORT_SITE_URL}/anime/3`);
    assert.equal(page.status, 200);
    assert.ok(page.text.includes('Стальной горизонт'));
    assert.doesNotMatch(page.text, /\[character/);
    assert.equal((await request('GET', `${t.env.KINORA_SHORT_SITE_URL}/anime/999`)).status, 404);
    assert.equal((await t.http('GET', '/kodik/embed/999')).status, 404);
  });
});

describe('posters over https', () => {
  test('with the https poster scheme, poster addresses use the TLS port and the proxy fetches them', async () => {
    const t = await startTestService({ posterScheme: 'https', discord: false });
    try {
      const [a] = (await t.api('GET', 'anime/ids?ids=1')).json;
      assert.ok(a.poster.startsWith(t.env.KINORA_UPDATE_ENDPOINT.split('/pcapp/')[0]));
      const proxied = await request('GET', t.env.KINORA_CORS_PROXY_URL + a.poster.replace('https://', ''));
      assert.equal(proxied.status, 200);
      assert.equal(proxied.headers.get('content-type'), 'image/png');
    } finally {
      await t.close();
    }
  });
});
