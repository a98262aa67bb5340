import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { expectNoSeriousViolations } from '../lib/axe.mjs';
import { hostBinary } from '../lib/paths.mjs';
import { fillAndSubmit, storedTokens, waitForShell, waitForSignInScreen } from '../lib/signin.mjs';
import { until } from '../lib/settle.mjs';
import { openStage } from '../lib/stage.mjs';
import { DEMO } from '../lib/seed.mjs';

function filesUnder(dir) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name);
    return statSync(p).isDirectory() ? filesUnder(p) : [p];
  });
}

describe('signing in, staying signed in, signing out', () => {
  let stage, display, home, service, host, env;
  before(async () => {
    stage = await openStage({ service: true });
    ({ display, home, service, env } = stage);
    host = await stage.startHost();
  });
  after(() => stage?.close());

  test('a wrong password shows the error and keeps the screen', async () => {
    await waitForSignInScreen(host);
    await expectNoSeriousViolations(host, 'the sign-in screen');
    await fillAndSubmit(host, DEMO.username, 'not-the-password');
    const text = await host.waitFor(
      "const e = document.querySelector('.auth_error'); return e && e.textContent",
    );
    assert.equal(text, 'Ошибка авторизации. Проверьте данные');
    assert.deepEqual(await storedTokens(host), { access: null, refresh: null, refreshTime: null });
  });

  test('a password sign-in shows the user in the shell; no token is kept in the clear', async () => {
    await host.execute("document.querySelectorAll('.auth_form input').forEach((i) => { i.value = ''; })");
    await fillAndSubmit(host, DEMO.username, DEMO.password);
    assert.equal(await waitForShell(host), DEMO.username);
    assert.equal(
      await host.execute("return document.querySelector('.nav-user-level').textContent"),
      '17 уровень',
    );
    await expectNoSeriousViolations(host, 'the shell');

    // The bearer token the page really sends...
    const recordedMe = await service.control('requests?path=/api/users/me');
    const requests = Array.isArray(recordedMe) ? recordedMe : recordedMe.requests;
    const bearer = requests.map((r) => r.headers.authorization).find(Boolean);
    assert.match(bearer, /^Bearer \S+$/);
    const access = bearer.slice('Bearer '.length);
    // ...is stored only in protected form, which the host can open again.
    const stored = await storedTokens(host);
    assert.ok(stored.access && stored.refresh && stored.refreshTime);
    assert.ok(!stored.access.includes(access));
    const sealed = (value) => value.slice(0, value.lastIndexOf(':'));
    assert.deepEqual(await host.invoke('unprotect_text', { text: sealed(stored.access) }), {
      ok: true,
      value: access,
    });
    const refresh = (await host.invoke('unprotect_text', { text: sealed(stored.refresh) })).value;
    assert.ok(refresh && refresh.length > 10);

    // Neither the mirror file nor the web view's own storage holds either token.
    // The mirror is written a moment after the page stores: checked once it holds what the page stored.
    const mirror = join(home.cacheDir, 'local-storage.json');
    const readMirror = () => {
      try {
        return JSON.parse(readFileSync(mirror, 'utf8'));
      } catch {
        return null; // not written yet
      }
    };
    const mirrored = await until(
      async () => readMirror(),
      (m) => !!m && ['access', 'refresh', 'refreshTime'].every((n) => m[n + 'auth_token'] === stored[n]),
    );
    assert.ok(mirrored, 'the stored values are mirrored');
    const files = [mirror, ...filesUnder(join(home.env.XDG_DATA_HOME, 'tv.kinora.client', 'webview'))];
    for (const file of files) {
      const bytes = readFileSync(file);
      for (const secret of [access, refresh]) {
        assert.equal(bytes.includes(Buffer.from(secret)), false, `${file} holds a token in the clear`);
        assert.equal(bytes.includes(Buffer.from(secret, 'utf16le')), false, `${file} holds a token (UTF-16)`);
      }
    }
  });

  test('after a restart the user is still signed in', async () => {
    await host.close();
    host = await stage.startHost();
    assert.equal(await waitForShell(host), DEMO.username);
    assert.equal(await host.execute("return !!document.querySelector('.auth_container')"), false);
  });

  test('signing out shows the sign-in screen and forgets every token', async () => {
    await host.execute(`
      const nav = document.querySelector('.navigation');
      nav.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
      nav.dispatchEvent(new MouseEvent('mouseenter'));`);
    await host.execute(
      "document.querySelector('.nav-user-exit:not(.nav-user-settings)').dispatchEvent(new MouseEvent('click', { bubbles: true }))",
    );
    await host.waitFor("return !!document.querySelector('.auth_container')");
    // What is left is an empty text that expired before the sign-out.
    const now = Math.floor(Date.now() / 1000);
    const gone = (v) => v === null || (/^:\d+$/.test(v) && Number(v.slice(1)) <= now);
    await host.waitFor(
      "return ['access', 'refresh', 'refreshTime'].every((n) => /^:\\d+$/.test(localStorage.getItem(n + 'auth_token') ?? ':0'))",
    );
    const stored = await storedTokens(host);
    for (const [name, value] of Object.entries(stored)) assert.ok(gone(value), `${name}: ${value}`);
    assert.equal(await host.execute('return document.cookie'), '');
    const file = join(home.cacheDir, 'local-storage.json');
    const mirror = await until(
      async () => JSON.parse(readFileSync(file, 'utf8')),
      (m) => ['access', 'refresh', 'refreshTime'].every((n) => (m[n + 'auth_token'] ?? null) === stored[n]),
    );
    for (const name of ['access', 'refresh', 'refreshTime'])
      assert.ok(gone(mirror[name + 'auth_token'] ?? null));
  });

  test('a second launch with an auth deep link signs in', async () => {
    const res = await fetch(new URL('app2/auth/login', service.info.KINORA_API_URL), {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ username: DEMO.username, password: DEMO.password }),
    });
    const pair = await res.json();
    const link = `knra://auth?access=${encodeURIComponent(pair.accessToken)}&refresh=${encodeURIComponent(pair.refreshToken)}`;
    const second = spawn(hostBinary, [link], {
      env: { ...process.env, ...env, DISPLAY: display.display },
      stdio: 'ignore',
    });
    const [code] = await once(second, 'exit');
    assert.equal(code, 0);
    assert.equal(await waitForShell(host), DEMO.username);
  });
});
