// What the page does with answers it cannot trust or use: an update that
// cannot be downloaded, in the real host against the local update server.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { repoRoot } from '../lib/paths.mjs';
import { fillAndSubmit, waitForShell } from '../lib/signin.mjs';
import { openStage } from '../lib/stage.mjs';
import { DEMO } from '../lib/seed.mjs';

const nextBinary = process.env.KINORA_NEXT_BINARY ?? join(repoRoot, 'build', 'test-artifacts', 'kinora');

// The update screen's rows and buttons as a user reads them.
const updateScreen = `
  const box = document.querySelector('.update_container_2');
  if (!box) return null;
  const rows = [...box.querySelectorAll(':scope > .update_container_3')].map((r) => r.textContent);
  return {
    rows,
    spinner: !!box.querySelector('.loader'),
    buttons: [...box.querySelectorAll('button')].map((b) => b.textContent),
  };`;

describe('an update whose download fails', () => {
  let stage;
  before(async () => {
    stage = await openStage({ service: true });
    await stage.service.control('update/publish', { version: 'v0.5.7', path: nextBinary });
    await stage.service.control('update', { mode: 'artifact-404' });
  });
  after(async () => {
    await stage?.close();
  });

  test('says what failed, lets the user go on, and is offered again at the next start', async () => {
    const first = await stage.startHost();
    await first.waitFor(`return !!(() => { ${updateScreen} })()?.buttons.length`, { timeout: 30000 });
    assert.deepEqual(await first.execute(updateScreen), {
      rows: ['Не удалось загрузить обновление: сервер обновлений ответил ошибкой 404'],
      spinner: false,
      buttons: ['Продолжить'],
    });
    await first.click('.update_container_2 button');
    await first.waitFor("return !!document.querySelector('.auth_form')");
    assert.equal(await first.execute(updateScreen), null);
    // The app is usable: a sign-in reaches the pages.
    const { username, password } = DEMO;
    await fillAndSubmit(first, username, password);
    await waitForShell(first);
    await first.close();

    // Nothing of the failure was remembered: the next start finds the update again.
    const second = await stage.startHost();
    await second.waitFor(`return !!(() => { ${updateScreen} })()?.buttons.length`, { timeout: 30000 });
    assert.deepEqual((await second.execute(updateScreen)).rows, [
      'Не удалось загрузить обновление: сервер обновлений ответил ошибкой 404',
    ]);
    assert.equal(await second.execute("return !!document.querySelector('.nav-user-name')"), false);
  });
});
