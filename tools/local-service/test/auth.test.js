import { test, describe, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { startTestService, request } from './helpers.js';

const HOUR = 3600 * 1000;
const DAY = 24 * HOUR;

describe('token life cycle', () => {
  let t;
  before(async () => {
    t = await startTestService();
  });
  after(() => t.close());
  beforeEach(() => t.control('POST', 'reset'));

  test('password sign-in issues a pair of distinct opaque tokens; a wrong password is refused', async () => {
    const pair = await t.login();
    assert.match(pair.accessToken, /^[A-Za-z0-9_-]{40,}$/);
    assert.match(pair.refreshToken, /^[A-Za-z0-9_-]{40,}$/);
    assert.notEqual(pair.accessToken, pair.refreshToken);
    const again = await t.login();
    assert.notEqual(again.accessToken, pair.accessToken);
    for (const body of [
      { username: 'demo', password: 'wrong' },
      { username: 'nobody', password: 'x' },
      { username: 'demo' },
    ]) {
      const r = await t.api('POST', 'app2/auth/login', { body });
      assert.ok(r.status === 401 || r.status === 400, `status ${r.status} for ${JSON.stringify(body)}`);
      assert.equal(r.json.accessToken, undefined);
    }
  });

  test('users/me answers the record for a valid access token and 403 otherwise', async () => {
    const pair = await t.login();
    const me = await t.api('GET', 'users/me', { token: pair.accessToken });
    assert.equal(me.status, 200);
    assert.equal(me.json.username, 'demo');
    assert.match(me.json.id, /-/);
    assert.equal(typeof me.json.level, 'number');
    for (const token of [undefined, 'unknown-token', pair.refreshToken]) {
      const r = await t.api('GET', 'users/me', { token });
      assert.equal(r.status, 403, `token ${token}`);
    }
  });

  test('an access token lasts 12 hours, a refresh token 7 days, by the service clock', async () => {
    const pair = await t.login();
    await t.control('POST', 'clock', { advanceMs: 12 * HOUR - 60000 });
    assert.equal((await t.api('GET', 'users/me', { token: pair.accessToken })).status, 200);
    await t.control('POST', 'clock', { advanceMs: 61000 });
    assert.equal((await t.api('GET', 'users/me', { token: pair.accessToken })).status, 403);

    const renewed = await t.api('POST', 'users/auth/access', { body: { refreshToken: pair.refreshToken } });
    assert.equal(renewed.status, 200);
    assert.ok(renewed.json.accessToken);
    assert.equal((await t.api('GET', 'users/me', { token: renewed.json.accessToken })).status, 200);

    await t.control('POST', 'clock', { offsetMs: 7 * DAY + 1000 });
    const late = await t.api('POST', 'users/auth/access', { body: { refreshToken: pair.refreshToken } });
    assert.equal(late.status, 401);
    const lateRotate = await t.api('POST', 'users/auth/refresh', {
      body: { refreshToken: pair.refreshToken },
    });
    assert.equal(lateRotate.status, 401);
  });

  test('rotation answers a new working pair; the old refresh token stays valid unless revocation is switched on', async () => {
    const pair = await t.login();
    const rot = await t.api('POST', 'users/auth/refresh', { body: { refreshToken: pair.refreshToken } });
    assert.equal(rot.status, 200);
    assert.ok(rot.json.accessToken && rot.json.refreshToken);
    assert.notEqual(rot.json.refreshToken, pair.refreshToken);
    assert.equal((await t.api('GET', 'users/me', { token: rot.json.accessToken })).status, 200);
    // A new refresh token gets a full 7 days from the rotation.
    await t.control('POST', 'clock', { advanceMs: 6 * DAY });
    const rot2 = await t.api('POST', 'users/auth/refresh', { body: { refreshToken: rot.json.refreshToken } });
    await t.control('POST', 'clock', { advanceMs: 6 * DAY });
    assert.equal(
      (await t.api('POST', 'users/auth/access', { body: { refreshToken: rot2.json.refreshToken } })).status,
      200,
    );
    assert.equal(
      (await t.api('POST', 'users/auth/access', { body: { refreshToken: pair.refreshToken } })).status,
      401,
    );

    await t.control('POST', 'reset');
    await t.control('POST', 'tokens', { revokeOnRotate: true });
    const p2 = await t.login();
    assert.equal(
      (await t.api('POST', 'users/auth/refresh', { body: { refreshToken: p2.refreshToken } })).status,
      200,
    );
    assert.equal(
      (await t.api('POST', 'users/auth/refresh', { body: { refreshToken: p2.refreshToken } })).status,
      401,
    );
  });

  test('renewal endpoints refuse access tokens, unknown tokens and malformed bodies', async () => {
    const pair = await t.login();
    for (const path of ['users/auth/refresh', 'users/auth/access']) {
      assert.equal((await t.api('POST', path, { body: { refreshToken: pair.accessToken } })).status, 401);
      assert.equal((await t.api('POST', path, { body: { refreshToken: 'nope' } })).status, 401);
      assert.equal((await t.api('POST', path, { body: {} })).status, 400);
      assert.equal(
        (await t.api('POST', path, { raw: '{not json', headers: { 'Content-Type': 'application/json' } }))
          .status,
        400,
      );
    }
  });

  test('lifetimes shortened through the control API apply to tokens issued afterwards', async () => {
    const old = await t.login();
    await t.control('POST', 'tokens', { accessTtlSec: 30, refreshTtlSec: 90 });
    const pair = await t.login();
    await t.control('POST', 'clock', { advanceMs: 31000 });
    assert.equal((await t.api('GET', 'users/me', { token: pair.accessToken })).status, 403);
    assert.equal((await t.api('GET', 'users/me', { token: old.accessToken })).status, 200);
    assert.equal(
      (await t.api('POST', 'users/auth/access', { body: { refreshToken: pair.refreshToken } })).status,
      200,
    );
    await t.control('POST', 'clock', { advanceMs: 60000 });
    assert.equal(
      (await t.api('POST', 'users/auth/access', { body: { refreshToken: pair.refreshToken } })).status,
      401,
    );
    const bad = await t.control('POST', 'tokens', { accessTtlSec: -1 });
    assert.equal(bad.status, 400);
  });

  test('expiring one token through the control API', async () => {
    const pair = await t.login();
    await t.control('POST', 'tokens/expire', { token: pair.accessToken });
    assert.equal((await t.api('GET', 'users/me', { token: pair.accessToken })).status, 403);
  });
});

describe('e-mail code and browser sign-in', () => {
  let t;
  before(async () => {
    t = await startTestService();
  });
  after(() => t.close());
  beforeEach(() => t.control('POST', 'reset'));

  test('the code arrives in the mailbox, signs in once and then no more', async () => {
    const redirect = `${t.env.KINORA_SITE_URL}/auth/email`;
    const sent = await t.api('POST', 'app2/auth/email/send', {
      body: { redirect, email: 'Demo@kinora.example' },
    });
    assert.equal(sent.status, 200);
    const mails = (await t.control('GET', 'mailbox?to=demo@kinora.example')).json;
    assert.equal(mails.length, 1);
    const { code, link, text } = mails[0];
    assert.match(code, /^\d{6}$/);
    assert.equal(link, `${redirect}?code=${code}`);
    assert.ok(text.includes(code));
    const login = await t.api('POST', 'app2/auth/email/login', { body: { code } });
    assert.equal(login.status, 200);
    assert.equal((await t.api('GET', 'users/me', { token: login.json.accessToken })).json.username, 'demo');
    assert.equal((await t.api('POST', 'app2/auth/email/login', { body: { code } })).status, 401);
  });

  test('unknown addresses, addresses without "@" and stale codes fail', async () => {
    assert.equal(
      (await t.api('POST', 'app2/auth/email/send', { body: { email: 'nobody@x.y' } })).status,
      404,
    );
    assert.equal((await t.api('POST', 'app2/auth/email/send', { body: { email: 'demo' } })).status, 400);
    assert.equal((await t.control('GET', 'mailbox')).json.length, 0);
    await t.api('POST', 'app2/auth/email/send', { body: { email: 'demo@kinora.example' } });
    const { code } = (await t.control('GET', 'mailbox')).json[0];
    await t.control('POST', 'clock', { advanceMs: 16 * 60 * 1000 });
    assert.equal((await t.api('POST', 'app2/auth/email/login', { body: { code } })).status, 401);
  });

  test('the site sign-in page ends with a knra://auth link carrying a working pair', async () => {
    const form = await t.http('GET', '/auth/goapp');
    assert.equal(form.status, 200);
    assert.match(form.text, /name="username"/);
    const bad = await t.http('POST', '/auth/goapp', {
      raw: 'username=demo&password=wrong',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    });
    assert.equal(bad.status, 401);
    assert.doesNotMatch(bad.text, /knra:\/\//);
    const good = await t.http('POST', '/auth/goapp', {
      raw: `username=demo&password=${encodeURIComponent(t.env.demo.password)}`,
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    });
    assert.equal(good.status, 200);
    const link = /data-deep-link="([^"]+)"/.exec(good.text)[1].replace(/&amp;/g, '&');
    const url = new URL(link);
    assert.equal(url.protocol, 'knra:');
    assert.equal(url.host, 'auth');
    const access = url.searchParams.get('access');
    assert.equal((await t.api('GET', 'users/me', { token: access })).status, 200);
    assert.equal(
      (await t.api('POST', 'users/auth/access', { body: { refreshToken: url.searchParams.get('refresh') } }))
        .status,
      200,
    );
  });

  test('the e-mail link page shows the code and can finish the sign-in in the browser', async () => {
    await t.api('POST', 'app2/auth/email/send', {
      body: { email: 'demo@kinora.example', redirect: `${t.env.KINORA_SITE_URL}/auth/email` },
    });
    const mail = (await t.control('GET', 'mailbox')).json[0];
    const pageRes = await request('GET', mail.link);
    assert.equal(pageRes.status, 200);
    assert.ok(pageRes.text.includes(mail.code));
    const done = await t.http('POST', '/auth/email', {
      raw: `code=${mail.code}`,
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    });
    assert.equal(done.status, 200);
    assert.match(done.text, /knra:\/\/auth\?access=/);
  });

  test('the control API hands out a deep link for tests', async () => {
    const r = await t.control('POST', 'deeplink', { username: 'tanuki' });
    const url = new URL(r.json.url);
    const me = await t.api('GET', 'users/me', { token: url.searchParams.get('access') });
    assert.equal(me.json.username, 'tanuki');
    assert.equal((await t.control('POST', 'deeplink', { username: 'ghost' })).status, 404);
  });

  test('password change needs a token and a password the client would accept', async () => {
    const pair = await t.login();
    assert.equal(
      (await t.api('POST', 'app2/users/update/password', { body: { password: 'new-secret-1' } })).status,
      403,
    );
    for (const password of ['short', 'with space 123']) {
      assert.equal(
        (await t.api('POST', 'app2/users/update/password', { token: pair.accessToken, body: { password } }))
          .status,
        400,
      );
    }
    assert.equal(
      (
        await t.api('POST', 'app2/users/update/password', {
          token: pair.accessToken,
          body: { password: 'new-secret-1' },
        })
      ).status,
      200,
    );
    assert.equal(
      (await t.api('POST', 'app2/auth/login', { body: { username: 'demo', password: t.env.demo.password } }))
        .status,
      401,
    );
    assert.equal(
      (await t.api('POST', 'app2/auth/login', { body: { username: 'demo', password: 'new-secret-1' } }))
        .status,
      200,
    );
  });
});
