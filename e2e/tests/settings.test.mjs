// The settings page against the local service: version, search, the password
// change and its texts, and the Discord switch as the local listener sees it.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { expectNoSeriousViolations } from '../lib/axe.mjs';
import { addFault } from '../lib/player.mjs';
import { openSignedInStage } from '../lib/stage.mjs';
import { pause } from '../lib/settle.mjs';

const PASSWORD_PATH = '/api/app2/users/update/password';

// The section of the block whose title is `title`.
const blockOf = (title) =>
  `[...document.querySelectorAll('.settings-setting')].find((b) => b.querySelector('.settings-setting-title').textContent === ${JSON.stringify(title)})`;

describe('settings page', () => {
  let stage, service, host;
  const control = (path, body) => service.control(path, body);
  const activityFrames = async () => {
    const all = await control('discord/frames');
    // Frames that set an activity; switching off also sends one that clears it.
    return (all.frames ?? all).filter(
      (f) => f.opcode === 1 && f.json?.cmd === 'SET_ACTIVITY' && f.json.args?.activity,
    );
  };
  const openSettings = async () => {
    await host.execute("document.querySelector('.nav-user-settings').click()");
    await host.waitFor("return !!document.querySelector('.settings-page')");
  };
  const goHome = async () => {
    await host.execute("document.querySelector('.titlebar-home').click()");
    await host.waitFor("return document.querySelectorAll('.index-page-block').length === 4");
  };
  const pressIn = (title, label) =>
    host.execute(
      `[...${blockOf(title)}.querySelectorAll('button')].find((b) => b.textContent === arguments[0]).click()`,
      label,
    );
  const changePassword = async (first, second) => {
    await host.execute(
      `
      const [first, second] = arguments;
      const set = (input, value) => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
        input.dispatchEvent(new Event('input', { bubbles: true }));
      };
      const [a, b] = ${blockOf('Смена пароля')}.querySelectorAll('input');
      set(a, first);
      set(b, second);`,
      first,
      second,
    );
    await pressIn('Смена пароля', 'Сменить');
  };
  const resultText = () =>
    host.execute(
      `return ${blockOf('Смена пароля')}.querySelector('.settings-result-text')?.textContent ?? null`,
    );
  const passwordFields = () =>
    host.execute(`return [...${blockOf('Смена пароля')}.querySelectorAll('input')].map((i) => i.value)`);

  before(async () => {
    ({ stage, service, host } = await openSignedInStage({
      service: (home) => ({ discordDir: home.env.XDG_RUNTIME_DIR }),
    }));
    await openSettings();
  });
  after(() => stage?.close());

  test('shows the host version and system, and finds blocks by title', async () => {
    await host.waitFor(
      `return ${blockOf('Версия приложения')}.querySelector('.value-block').textContent === '0.5.6 (linux)'`,
    );
    await expectNoSeriousViolations(host, 'settings page');
    await host.type('.settings-page > .search_input', 'DISCORD');
    await host.waitFor("return document.querySelectorAll('.settings-setting').length === 1");
    await host.waitFor("return document.querySelector('.queried-setting')?.textContent === 'Discord'");
    assert.equal(
      await host.execute("return document.querySelector('.settings-setting-title').textContent"),
      'Отображение активности в Discord',
    );
    await host.execute(`const s = document.querySelector('.settings-page > .search_input');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(s, '');
      s.dispatchEvent(new Event('input', { bubbles: true }));`);
    await host.waitFor("return document.querySelectorAll('.settings-setting').length === 9");
  });

  test('a password change sends the new password and reports success, then failure', async () => {
    await fetch(new URL('requests', service.info.control), { method: 'DELETE' });
    await changePassword('new secret', 'new secret');
    await host.waitFor(
      `return ${JSON.stringify('Пароль содержит пробелы!')} === (${blockOf('Смена пароля')}.querySelector('.settings-result-text')?.textContent)`,
    );

    await changePassword('kinora-demo-2', 'kinora-demo-2');
    await host.waitFor(
      `return (${blockOf('Смена пароля')}.querySelector('.settings-result-text')?.textContent) === 'Пароль успешно изменен!'`,
    );
    assert.deepEqual(await passwordFields(), ['', '']);
    const recorded = await control(`requests?path=${PASSWORD_PATH}&method=POST`);
    const requests = recorded.requests ?? recorded;
    assert.equal(requests.length, 1, 'the refused pair sent nothing');
    assert.deepEqual(JSON.parse(requests[0].body), { password: 'kinora-demo-2' });
    assert.equal(requests[0].status, 200);
    assert.match(requests[0].headers.authorization, /^Bearer /);

    const removeFault = await addFault(service, { path: PASSWORD_PATH, status: 500 });
    try {
      await changePassword('kinora-demo-3', 'kinora-demo-3');
      await host.waitFor(
        `return (${blockOf('Смена пароля')}.querySelector('.settings-result-text')?.textContent) === 'Ошибка смены пароля.'`,
      );
      assert.deepEqual(await passwordFields(), ['kinora-demo-3', 'kinora-demo-3']);
    } finally {
      await removeFault();
    }
    assert.equal(await resultText(), 'Ошибка смены пароля.');
  });

  test('switching the Discord activity off stops presence frames; on again brings them back', async () => {
    // The home page sets the browsing activity each time it opens.
    await goHome();
    let before = (await activityFrames()).length;
    for (let i = 0; i < 50 && before === 0; i++) {
      await pause(100);
      before = (await activityFrames()).length;
    }
    assert.ok(before > 0, 'the home page set an activity while the switch was on');

    await openSettings();
    await pressIn('Отображение активности в Discord', 'Выключить');
    await host.waitFor(
      `return ${blockOf('Отображение активности в Discord')}.querySelector('.value-block').textContent === 'Текущее значение: Выключено'`,
    );
    assert.equal(await host.execute("return localStorage.getItem('discord_rich_presence_disabled')"), 'true');
    await goHome();
    // A frame set through the host after the home page showed: once it has
    // arrived, a frame the page asked for before it would have too.
    await host.waitFor("return document.querySelectorAll('.index-block-content-element').length > 0");
    assert.deepEqual(
      await host.invoke('update_rich_presence', { details: 'e2e marker', stateText: '-', largeImage: '-' }),
      { ok: true, value: null },
    );
    let frames = await activityFrames();
    for (let i = 0; i < 150 && !frames.some((f) => f.json.args.activity.details === 'e2e marker'); i++) {
      await pause(100);
      frames = await activityFrames();
    }
    assert.deepEqual(
      frames.slice(before).map((f) => f.json.args.activity.details),
      ['e2e marker'],
      'no frame but the marker while the activity is off',
    );
    before += 1;

    await openSettings();
    await pressIn('Отображение активности в Discord', 'Включить');
    await goHome();
    let after = before;
    for (let i = 0; i < 50 && after === before; i++) {
      await pause(100);
      after = (await activityFrames()).length;
    }
    assert.equal(after, before + 1, 'the next home visit set the activity again');
  });
});
