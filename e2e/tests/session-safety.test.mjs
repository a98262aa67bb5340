import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { hostBinary } from '../lib/paths.mjs';
import { expectNoSeriousViolations } from '../lib/axe.mjs';
import { fillAndSubmit, storedTokens, waitForShell, waitForSignInScreen } from '../lib/signin.mjs';
import { pause, settle } from '../lib/settle.mjs';
import { openSignedInStage } from '../lib/stage.mjs';
import { DEMO, FRIEND } from '../lib/seed.mjs';

async function controlDelete(service, path) {
  const res = await fetch(new URL(path, service.info.control), { method: 'DELETE' });
  if (!res.ok) throw new Error(`control DELETE ${path}: ${res.status} ${await res.text()}`);
}

async function meRequests(service) {
  const list = await service.control('requests?path=/api/users/me&method=GET');
  return (Array.isArray(list) ? list : list.requests).length;
}

async function signOut(host) {
  await host.execute(
    "document.querySelector('.nav-user-exit:not(.nav-user-settings)').dispatchEvent(new MouseEvent('click', { bubbles: true }))",
  );
  await host.waitFor("return !!document.querySelector('.auth_container')");
}

describe('the session stays what the user made it', () => {
  let stage, display, service, host, env;
  before(async () => {
    ({ stage, service, host } = await openSignedInStage());
    ({ display, env } = stage);
  });
  after(() => stage?.close());

  const restart = async () => {
    await host.close();
    host = await stage.startHost();
  };
  const addFault = (fault) => service.control('faults', fault);

  for (const [name, fault] of [
    ['no content (204)', { path: '/api/users/me', status: 204 }],
    ['null', { path: '/api/users/me', status: 200, body: 'null' }],
  ]) {
    test(`users/me answering ${name} is asked once; the cached user stays`, async () => {
      await addFault(fault);
      try {
        await controlDelete(service, 'requests');
        await restart();
        assert.equal(await waitForShell(host), DEMO.username);
        await pause(3000);
        assert.equal(await meRequests(service), 1);
        assert.equal(
          await host.execute("return document.querySelector('.nav-user-name').textContent"),
          DEMO.username,
        );
      } finally {
        await controlDelete(service, 'faults');
      }
    });
  }

  test('a sign-out while the start-up user load waits stays signed out', async () => {
    await addFault({ path: '/api/users/me', delayMs: 3000, times: 1 });
    await controlDelete(service, 'requests');
    await restart();
    // The cached user shows at once, while users/me is held back.
    assert.equal(await waitForShell(host), DEMO.username);
    await signOut(host);
    await pause(4000);
    assert.equal(await meRequests(service), 1, 'the held-back users/me was sent and answered');
    assert.equal(await host.execute("return !!document.querySelector('.nav-user-name')"), false);
    assert.equal(await host.execute("return !!document.querySelector('.auth_container')"), true);
    await waitForSignInScreen(host);
    await expectNoSeriousViolations(host, 'the sign-in screen after a sign-out');
  });

  async function openLinkBySecondLaunch(username) {
    const { url, refreshToken } = await service.control('deeplink', { username });
    const second = spawn(hostBinary, [url], {
      env: { ...process.env, ...env, DISPLAY: display.display },
      stdio: 'ignore',
    });
    const [code] = await once(second, 'exit');
    assert.equal(code, 0);
    return refreshToken;
  }
  const dialogText = () =>
    host.waitFor("const d = document.querySelector('[role=dialog]'); return d && d.textContent");

  test('a sign-in link while signed in changes nothing until confirmed, then signs into that account', async () => {
    await fillAndSubmit(host, DEMO.username, DEMO.password);
    assert.equal(await waitForShell(host), DEMO.username);
    await pause(500); // the token writes of the sign-in settle
    const before = await storedTokens(host);

    await openLinkBySecondLaunch(FRIEND.username);
    assert.match(
      await dialogText(),
      new RegExp(`Сменить аккаунт\\?.*«${FRIEND.username}».*Войти как ${FRIEND.username}.*Отмена`),
    );
    // The first focus lands in the dialog's effect, after it shows.
    assert.equal(
      await settle(() => host.execute('return document.activeElement.textContent'), 'Отмена'),
      'Отмена',
    );
    await expectNoSeriousViolations(host, 'the account switch dialog');
    assert.deepEqual(await storedTokens(host), before);
    assert.equal(
      await host.execute("return document.querySelector('.nav-user-name').textContent"),
      DEMO.username,
    );

    // Escape refuses: the session is the one it was.
    await host.execute(
      "document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))",
    );
    await host.waitFor("return !document.querySelector('[role=dialog]')");
    await pause(500);
    assert.deepEqual(await storedTokens(host), before);
    assert.equal(
      await host.execute("return document.querySelector('.nav-user-name').textContent"),
      DEMO.username,
    );

    // Confirming signs in with the link's tokens.
    const refresh = await openLinkBySecondLaunch(FRIEND.username);
    await dialogText();
    await host.click('.account-switch-confirm');
    await host.waitFor(
      "const n = document.querySelector('.nav-user-name'); return n && n.textContent === arguments[0]",
      { args: [FRIEND.username] },
    );
    await host.waitFor("return !document.querySelector('[role=dialog]')");
    const stored = await storedTokens(host);
    const sealed = stored.refresh.slice(0, stored.refresh.lastIndexOf(':'));
    assert.deepEqual(await host.invoke('unprotect_text', { text: sealed }), { ok: true, value: refresh });
    await expectNoSeriousViolations(host, `the shell signed in as ${FRIEND.username}`);
  });
});
