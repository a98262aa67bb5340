// Friends, profiles and the library against the local service: presence
// lines and paging, accepting a request, the user search, a friend's profile
// from the cache and then fresh, the friendship button, avatar uploads
// (resized to 250 × 250 in the page) and their refusals, the library.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expectNoSeriousViolations } from '../lib/axe.mjs';
import { chooseFile, decodePng, encodePng } from '../lib/social.mjs';
import { pause, settle } from '../lib/settle.mjs';
import { openSignedInStage } from '../lib/stage.mjs';
import { DEMO } from '../lib/seed.mjs';

const rowCount = (block, n) => `
  const block = document.querySelectorAll('.friends-block-content')[${block}];
  return !!block && !block.querySelector('.loader') && block.querySelectorAll('.friends-block-element').length === ${n};`;
const rowsIn = (block) => `
  const block = document.querySelectorAll('.friends-block-content')[${block}];
  return block ? [...block.querySelectorAll('.friends-block-element-main-info')].map((info) =>
    [...info.children].map((e) => e.textContent).join(' | ')) : [];`;

describe('social pages', () => {
  let stage, service, host;
  const control = (path, body) => service.control(path, body);
  const requests = (query) => control(`requests?${new URLSearchParams(query)}`);
  const clickNav = (index) =>
    host.execute('document.querySelectorAll(".navigation-button")[arguments[0]].click()', index);
  const openFriends = async () => {
    await clickNav(3);
    await host.waitFor(rowCount(0, 5));
  };
  const clickButtonNamed = async (name) => {
    const found = await host.execute(
      `document.querySelectorAll('[data-e2e-target]').forEach((e) => e.removeAttribute('data-e2e-target'));
       const b = [...document.querySelectorAll('button')].find((x) => (x.getAttribute('aria-label') ?? x.textContent) === arguments[0]);
       if (!b) return false;
       b.setAttribute('data-e2e-target', '');
       return true;`,
      name,
    );
    assert.ok(found, `a button "${name}" is shown`);
    await host.click('[data-e2e-target]');
  };
  const profileName = () =>
    host.waitFor(
      "const n = document.querySelector('.profile-avatar-block-info-username span:nth-child(2)'); return n && n.textContent",
    );
  const friendshipLabel = () =>
    host.waitFor("const b = document.querySelector('.profile-friendship-button'); return b && b.textContent");

  before(async () => {
    ({ stage, service, host } = await openSignedInStage({
      async prepare(s) {
        service = s.service;
        await control('presence', {
          username: 'night_owl',
          live: true,
          anime_id: 2,
          anime_title: 'Кофейня на краю света',
          episode: 4,
          translation: 'Studio Band',
          time: 75,
        });
      },
    }));
  });
  after(() => stage?.close());

  test('the friends page: rows with presence lines or levels, three page buttons, paging by 5', async () => {
    await openFriends();
    // The rows show with levels first; the presence lookup that follows the
    // page replaces them with what each friend is doing.
    const withPresence = [
      'sakura_fan | смотрит Клинок северного ветра, 3 серия, AniDUB, 01:15',
      'night_owl | смотрит Кофейня на краю света, 4 серия, Studio Band, 01:15',
      'tanuki | смотрит Стальной горизонт, 2 серия, JAM, 01:02:05',
      'mecha_pilot | 3 уровень',
      'kitsune | онлайн',
    ];
    assert.deepEqual(await settle(() => host.execute(rowsIn(0)), withPresence), withPresence);
    assert.equal(
      await host.execute("return document.querySelector('.friends-block-content h2').textContent"),
      'Друзья (12)',
    );
    assert.deepEqual(
      await host.execute(
        "return [...document.querySelectorAll('.pages-list-page')].map((b) => b.textContent)",
      ),
      ['1', '2', '3'],
    );
    await expectNoSeriousViolations(host, 'the friends page');

    await clickButtonNamed('Страница 3');
    await host.waitFor(rowCount(0, 2));
    // Levels, not presence lines: read once this page's lookup has been answered.
    const lastLookup = async () => {
      const last = (await requests({ path: '/api/events/presense' })).at(-1);
      return last && last.status !== null ? last.query.users : null;
    };
    assert.equal(await settle(lastLookup, 'senpai,hikari'), 'senpai,hikari');
    assert.deepEqual(
      await settle(() => host.execute(rowsIn(0)), ['senpai | 27 уровень', 'hikari | 4 уровень']),
      ['senpai | 27 уровень', 'hikari | 4 уровень'],
    );
  });

  test('accepting a request shows "Заявка принята", stays on the page, and the service records the PUT', async () => {
    await host.waitFor(rowCount(1, 3));
    assert.deepEqual(await host.execute(rowsIn(1)), [
      'ronin | 14 уровень',
      'yuzu | 8 уровень',
      'kaiju | 21 уровень',
    ]);
    await clickButtonNamed('Принять: ronin');
    await host.waitFor(
      "return [...document.querySelectorAll('.friend-requests-accept')].some((b) => b.textContent === 'Заявка принята')",
    );
    const puts = await requests({ method: 'PUT', path: '/api/users/friends/requests/ronin' });
    assert.equal(puts.length, 1);
    assert.ok(
      await host.execute("return !!document.querySelector('.friends-block-split-page')"),
      'still on the friends page',
    );
  });

  test('a user search shows its results after the typing pause, one request for the whole text', async () => {
    const since = (await requests({})).at(-1)?.seq ?? 0;
    await host.type('.search_input', 'tan');
    assert.equal(
      await host.execute("return document.querySelector('.search-page-block-title').textContent"),
      'Поиск "tan":',
    );
    await host.waitFor(
      "return !document.querySelector('.search_loader') && document.querySelectorAll('.index-block-content .friends-block-element').length > 0",
    );
    assert.deepEqual(
      await host.execute(
        "return [...document.querySelectorAll('.index-block-content .friends-block-element-main-info')].map((i) => i.textContent)",
      ),
      ['tanuki23 уровень'],
    );
    const searches = (await requests({ since, method: 'GET', pathPrefix: '/api/app2/users/search/' })).map(
      (r) => r.pathname,
    );
    assert.deepEqual(searches, ['/api/app2/users/search/tan']);
    await expectNoSeriousViolations(host, 'the user search');
    // Emptying the box brings the lists back.
    await host.execute(
      `const box = document.querySelector('.search_input');
       Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(box, '');
       box.dispatchEvent(new Event('input', { bubbles: true }));`,
    );
    await host.waitFor("return !!document.querySelector('.friends-block-split-page')");
  });

  test("a friend's profile shows the cached record, then the fresh one; the friendship button removes and re-adds", async () => {
    // The friends page cached the friends; a stale copy shows which record is on screen.
    // It is written while no page that writes the cache is open.
    await clickNav(1);
    await host.waitFor("return document.querySelectorAll('.index-page-block').length === 4");
    await pause(500);
    const file = join(stage.home.cacheDir, 'users.json');
    let cached = [];
    for (let i = 0; i < 50 && !cached.some((u) => u.username === 'kitsune'); i++) {
      try {
        cached = JSON.parse(readFileSync(file, 'utf8'));
      } catch {
        cached = [];
      }
      if (!cached.some((u) => u.username === 'kitsune')) await pause(100);
    }
    assert.ok(
      cached.some((u) => u.username === 'kitsune'),
      'the friends page cached kitsune',
    );
    writeFileSync(
      file,
      JSON.stringify(
        cached.map((u) => (u.username === 'kitsune' ? { ...u, level: 99 } : u)),
        null,
        2,
      ),
    );
    const fault = await control('faults', { pathPrefix: '/api/users/info/kitsune', delayMs: 2500 });

    await openFriends();
    await host.execute(
      `const name = [...document.querySelectorAll('.friends-block-element-main-info-username')].find((n) => n.textContent === 'kitsune');
       name.click();`,
    );
    assert.equal(await profileName(), 'kitsune');
    await host.waitFor("return document.querySelector('.profile-card-right')?.textContent === '99'");
    await host.waitFor("return document.querySelector('.profile-card-right')?.textContent === '15'", {
      timeout: 10000,
    });
    await fetch(new URL(`faults/${fault.id}`, service.info.control), { method: 'DELETE' });
    let stored;
    for (let i = 0; i < 50; i++) {
      stored = JSON.parse(readFileSync(file, 'utf8')).find((u) => u.username === 'kitsune');
      if (stored.level === 15) break;
      await pause(100);
    }
    assert.equal(stored.level, 15, 'the fresh record replaced the cached one');
    // The presence line comes from its own lookup, after the record.
    assert.equal(
      await settle(
        () => host.execute("return document.querySelector('.profile-element-main-info-plays').textContent"),
        'онлайн',
      ),
      'онлайн',
    );
    await expectNoSeriousViolations(host, "a friend's profile");

    assert.equal(await friendshipLabel(), 'Удалить из друзей');
    await host.click('.profile-friendship-button');
    await host.waitFor(
      "return document.querySelector('.profile-friendship-button')?.textContent === 'Добавить в друзья'",
    );
    assert.equal((await requests({ method: 'DELETE', path: '/api/users/friends/kitsune' })).length, 1);
    await host.click('.profile-friendship-button');
    await host.waitFor(
      "return document.querySelector('.profile-friendship-button')?.textContent === 'Заявка отправлена'",
    );
    assert.equal((await requests({ method: 'PUT', path: '/api/users/friends/requests/kitsune' })).length, 1);
    // kitsune accepts: the service now counts them as friends again.
    const token = await control('tokens/issue', { username: 'kitsune' });
    const accepted = await fetch(`${service.info.KINORA_API_URL}users/friends/requests/${DEMO.username}`, {
      method: 'PUT',
      headers: { Authorization: `Bearer ${token.accessToken}` },
    });
    assert.equal(accepted.status, 200);
    // Back among the friends, last in the list: ronin, accepted above, came first.
    await openFriends();
    await clickButtonNamed('Страница 3');
    await host.waitFor(rowCount(0, 3));
    assert.deepEqual(
      (await host.execute(rowsIn(0))).map((row) => row.split(' | ')[0]),
      ['hikari', 'ronin', 'kitsune'],
    );
  });

  test('the own profile uploads a 1920 × 1080 PNG avatar; the service gets it as a 250 × 250 PNG, stretched whole', async () => {
    await host.execute("document.querySelector('.nav-user').click()");
    assert.equal(await profileName(), DEMO.username);
    await host.waitFor("return !!document.querySelector('.profile-avatar-change-input')");
    await expectNoSeriousViolations(host, 'the own profile');

    // Red, green and blue bands: a crop to the middle would lose the red and blue ones.
    const bands = Object.assign((x) => (x < 320 ? [230, 20, 20] : x < 1600 ? [20, 200, 40] : [20, 40, 230]), {
      sameRows: true,
    });
    const picture = encodePng(1920, 1080, bands);
    await chooseFile(host, '.profile-avatar-change-input', picture, 'wide.png', 'image/png');
    await host.waitFor(
      "return document.querySelector('.profile-upload-message')?.textContent === 'Аватар будет обновлен в скором времени'",
    );
    const uploads = await control('uploads');
    const avatar = uploads.find((u) => u.key === `avatar:${DEMO.username}`);
    assert.deepEqual(
      { type: avatar.contentType, name: avatar.filename },
      { type: 'image/png', name: 'blob' },
    );

    const served = Buffer.from(
      await (await fetch(`${service.info.KINORA_MEDIA_URL}/media/user/${DEMO.username}/60`)).arrayBuffer(),
    );
    const png = decodePng(served);
    assert.deepEqual([png.width, png.height], [250, 250]);
    const near = (got, want) => got.every((v, i) => Math.abs(v - want[i]) <= 12);
    for (const [x, want] of [
      [8, [230, 20, 20]],
      [125, [20, 200, 40]],
      [242, [20, 40, 230]],
    ]) {
      for (const y of [5, 125, 244])
        assert.ok(near(png.pixel(x, y), want), `pixel ${x},${y}: ${png.pixel(x, y)} near ${want}`);
    }
    // The page asks for the new picture.
    assert.match(
      await host.execute("return document.querySelector('.profile-avatar-avatar-image').src"),
      /\?v=1$/,
    );
  });

  test('an avatar that is no picture, an empty one and a 50-megapixel one: the error message, no upload; a 50-megapixel banner goes as chosen', async () => {
    const before = (await requests({ method: 'POST', pathPrefix: '/api/media/a/upload/' })).length;
    const huge = encodePng(
      10000,
      5000,
      Object.assign(() => [128], { sameRows: true }),
      { grey: true },
    );
    const cases = [
      ['notes.png', Buffer.from('these are words, not pixels'), 'image/png'],
      ['empty.png', Buffer.alloc(0), 'image/png'],
      ['huge.png', huge, 'image/png'],
    ];
    // Each result is a new message element; the one shown before is marked.
    const refused = async (input, name, bytes, type) => {
      await host.execute(
        "document.querySelector('.profile-upload-message')?.setAttribute('data-e2e-old', '')",
      );
      await chooseFile(host, input, bytes, name, type);
      await host.waitFor(
        "const m = document.querySelector('.profile-upload-message:not([data-e2e-old])'); return !!m && m.classList.contains('error') && m.textContent === 'Произошла ошибка'",
        { timeout: 10000 },
      );
    };
    for (const [name, bytes, type] of cases) await refused('.profile-avatar-change-input', name, bytes, type);
    assert.equal((await requests({ method: 'POST', pathPrefix: '/api/media/a/upload/' })).length, before);
    // A banner is never decoded here, so its size is the service's business: it goes as chosen.
    await host.execute("document.querySelector('.profile-upload-message')?.setAttribute('data-e2e-old', '')");
    await chooseFile(
      host,
      '.profile-banner-change-input:not(.profile-avatar-change-input)',
      huge,
      'huge.png',
      'image/png',
    );
    await host.waitFor(
      "const m = document.querySelector('.profile-upload-message:not([data-e2e-old])'); return !!m && m.textContent === 'Баннер будет обновлен в скором времени'",
      { timeout: 10000 },
    );
    assert.equal((await requests({ method: 'POST', pathPrefix: '/api/media/a/upload/banner' })).length, 1);
    // Still answering: the sidebar navigates.
    await clickNav(1);
    await host.waitFor("return document.querySelectorAll('.index-page-block').length === 4");
  });

  test('a BMP avatar, a format the page does not measure, is redrawn as the 250 × 250 PNG', async () => {
    // 4 × 4 pixels, 24 bits, all green (stored blue, green, red).
    const bmp = Buffer.alloc(54 + 48);
    bmp.write('BM', 0, 'latin1');
    bmp.writeUInt32LE(bmp.length, 2);
    bmp.writeUInt32LE(54, 10);
    bmp.writeUInt32LE(40, 14);
    bmp.writeInt32LE(4, 18);
    bmp.writeInt32LE(4, 22);
    bmp.writeUInt16LE(1, 26);
    bmp.writeUInt16LE(24, 28);
    bmp.writeUInt32LE(48, 34);
    for (let at = 54; at < bmp.length; at += 3) bmp.set([20, 200, 40], at);
    await host.execute("document.querySelector('.nav-user').click()");
    await host.waitFor("return !!document.querySelector('.profile-avatar-change-input')");
    await host.execute("document.querySelector('.profile-upload-message')?.setAttribute('data-e2e-old', '')");
    await chooseFile(host, '.profile-avatar-change-input', bmp, 'green.bmp', 'image/bmp');
    await host.waitFor(
      "const m = document.querySelector('.profile-upload-message:not([data-e2e-old])'); return !!m && m.textContent === 'Аватар будет обновлен в скором времени'",
      { timeout: 10000 },
    );
    const served = Buffer.from(
      await (await fetch(`${service.info.KINORA_MEDIA_URL}/media/user/${DEMO.username}/60`)).arrayBuffer(),
    );
    const png = decodePng(served);
    assert.deepEqual([png.width, png.height], [250, 250]);
    const green = png.pixel(125, 125);
    assert.ok(
      [40, 200, 20].every((v, i) => Math.abs(green[i] - v) <= 12),
      `centre pixel ${green}`,
    );
  });

  test('the library lists the recently watched anime, newest first', async () => {
    await clickNav(2);
    await host.waitFor(
      "return !document.querySelector('.search_loader') && document.querySelectorAll('.index-block-content-element').length > 0",
    );
    assert.equal(
      await host.execute("return document.querySelector('.search-page-block-title').textContent"),
      'Недавно смотрели',
    );
    const newestFirst = [
      'Клинок северного ветра',
      'Стальной горизонт',
      'Дневник белой лисы',
      'Кофейня на краю света',
    ];
    assert.deepEqual(
      await settle(
        () =>
          host.execute(
            "return [...document.querySelectorAll('.index-block-content-element-title')].map((t) => t.textContent)",
          ),
        newestFirst,
      ),
      newestFirst,
    );
    await expectNoSeriousViolations(host, 'the library');
  });
});
