// The catalogue against the local service: home blocks and their cache
// files, the anime page, search, the region notice, the Discord activity,
// and keyboard-only navigation.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { inflateSync } from 'node:zlib';
import { expectNoSeriousViolations } from '../lib/axe.mjs';
import { waitForShell } from '../lib/signin.mjs';
import { pause, settle, until } from '../lib/settle.mjs';
import { openSignedInStage } from '../lib/stage.mjs';

const TITLES = ['Сейчас смотрят', 'Доступно в 4К', 'Онгоинги', 'Лучшее'];

const homeState = `
  const blocks = [...document.querySelectorAll('.index-page-block')];
  return {
    titles: blocks.map((b) => b.querySelector('.index-page-block-title').textContent),
    spinners: blocks.map((b) => !!b.querySelector('.index-page-block-title .loader')),
    cards: blocks.map((b) => b.querySelectorAll('.index-block-content-element').length),
  };`;

// Presses one key through the WebDriver actions API, as a keyboard would.
async function press(host, key) {
  await host.cmd('POST', '/actions', {
    actions: [
      {
        type: 'key',
        id: 'keyboard',
        actions: [
          { type: 'keyDown', value: key },
          { type: 'keyUp', value: key },
        ],
      },
    ],
  });
}
const TAB = '\uE004';
const ENTER = '\uE007';

// Tabs forward until the focused element matches `selector`; returns the presses it took.
async function tabTo(host, selector, limit = 40) {
  for (let i = 1; i <= limit; i++) {
    await press(host, TAB);
    if (await host.execute('return !!document.activeElement?.matches(arguments[0])', selector)) return i;
  }
  throw new Error(`Tab never reached ${selector}`);
}

// The sqrt mean of a generated poster (8-bit RGB, filter 0 rows), as "#rrggbb" channels.
function posterAverage(png) {
  let offset = 8;
  let width = 0;
  let height = 0;
  const data = [];
  while (offset < png.length) {
    const length = png.readUInt32BE(offset);
    const type = png.toString('latin1', offset + 4, offset + 8);
    const body = png.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') [width, height] = [body.readUInt32BE(0), body.readUInt32BE(4)];
    if (type === 'IDAT') data.push(body);
    offset += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const sums = [0, 0, 0];
  for (let y = 0; y < height; y++) {
    const row = y * (width * 3 + 1);
    assert.equal(raw[row], 0, 'the generated posters use filter 0 rows');
    for (let x = 0; x < width; x++) for (let c = 0; c < 3; c++) sums[c] += raw[row + 1 + x * 3 + c] ** 2;
  }
  return sums.map((s) => Math.round(Math.sqrt(s / (width * height))));
}

describe('catalogue', () => {
  let stage, service, host;

  const control = (path, body) => service.control(path, body);
  const controlDelete = (path) => fetch(new URL(path, service.info.control), { method: 'DELETE' });
  const activityFrames = async () => {
    const all = await control('discord/frames');
    return (all.frames ?? all).filter((f) => f.opcode === 1 && f.json?.cmd === 'SET_ACTIVITY');
  };
  // A frame the test sets through the host itself: once it has reached the
  // listener, any frame the page asked for before it has too, so the frames
  // after `count` show whether the page sent one.
  const markerFrame = async (count) => {
    const r = await host.invoke('update_rich_presence', {
      details: 'e2e marker',
      stateText: '-',
      largeImage: '-',
    });
    assert.deepEqual(r, { ok: true, value: null });
    const frames = await until(activityFrames, (all) =>
      all.some((f) => f.json.args.activity.details === 'e2e marker'),
    );
    return frames.slice(count).map((f) => f.json.args.activity.details);
  };
  const clickNav = (index) =>
    host.execute('document.querySelectorAll(".navigation-button")[arguments[0]].click()', index);
  const goHome = async () => {
    await host.execute("document.querySelector('.titlebar-home').click()");
    await host.waitFor("return document.querySelectorAll('.index-page-block').length === 4");
  };
  const openSearch = async () => {
    await clickNav(0);
    await host.waitFor("return !!document.querySelector('.search_input')");
  };
  // Marks the card of a title so the driver can click one of its areas.
  const clickCard = async (title, area) => {
    const found = await host.execute(
      `const card = [...document.querySelectorAll('.index-block-content-element')]
         .find((c) => c.querySelector('.index-block-content-element-title').textContent === arguments[0]);
       if (!card) return false;
       document.querySelectorAll('[data-e2e-target]').forEach((e) => e.removeAttribute('data-e2e-target'));
       card.querySelector('.index-block-content-element-' + arguments[1]).setAttribute('data-e2e-target', '');
       return true;`,
      title,
      area,
    );
    assert.ok(found, `a card of ${title} is shown`);
    await host.click('[data-e2e-target]');
  };
  const animeTitle = () =>
    host.waitFor("const t = document.querySelector('.title-content-title'); return t && t.textContent");
  const openAnime = async (title) => {
    await openSearch();
    await host.type('.search_input', title);
    await host.waitFor(
      "return [...document.querySelectorAll('.index-block-content-element-title')].some((t) => t.textContent === arguments[0])",
      { args: [title] },
    );
    await clickCard(title, 'image');
    assert.equal(await animeTitle(), title);
  };
  const restart = async () => {
    await host.close();
    host = await stage.startHost();
    await waitForShell(host);
  };

  before(async () => {
    ({ stage, service, host } = await openSignedInStage({
      service: (home) => ({ discordDir: home.env.XDG_RUNTIME_DIR }),
      screen: '1920x1080x24',
      async prepare(s) {
        service = s.service;
        // The catalogue is unreachable at the first start; the connection is from Russia.
        await control('faults', { pathPrefix: '/api/anime/filter', drop: true });
        await control('i', { country: 'ru', city: 'Москва', ip: null });
      },
    }));
  });
  after(() => stage?.close());

  test('first start with the catalogue unreachable: four titles with spinners, no cards', async () => {
    await host.waitFor("return document.querySelectorAll('.index-page-block-title .loader').length === 4");
    // Every block has asked and lost its connection: any card would come from those answers.
    const dropped = await until(
      async () =>
        (await control('requests?pathPrefix=/api/anime/filter&method=GET')).filter(
          (r) => r.status === 'dropped',
        ).length,
      (n) => n >= 4,
    );
    assert.ok(dropped >= 4, `${dropped} of the four block requests were dropped`);
    const state = await host.execute(homeState);
    assert.deepEqual(state, { titles: TITLES, spinners: [true, true, true, true], cards: [0, 0, 0, 0] });
  });

  test('the home page sets the browsing activity on the Discord listener', async () => {
    await host.waitFor('return true');
    let frames = [];
    for (let i = 0; i < 50 && frames.length === 0; i++) {
      frames = await activityFrames();
      if (frames.length === 0) await pause(100);
    }
    const { details, state, assets } = frames[0].json.args.activity;
    assert.deepEqual(
      { details, state, image: assets.large_image },
      {
        details: 'Смотрит аниме в 4К',
        state: `на ${new URL(service.info.KINORA_SITE_URL).hostname}`,
        image: 'your_image_key',
      },
    );
  });

  test('answers fill the blocks and their cache files; the next start shows cached cards before the answers', async () => {
    await controlDelete('faults');
    await restart();
    await host.waitFor(
      `${homeState.replace('return {', 'const s = {')} return s.spinners.every((x) => !x) && s.cards.every((n) => n === 6);`,
    );
    for (let i = 0; i < 4; i++)
      assert.ok(existsSync(join(stage.home.cacheDir, `home_${i}.json`)), `home_${i}.json`);

    await control('faults', { pathPrefix: '/api/anime/filter', delayMs: 6000 });
    await restart();
    // Each block draws its cached cards and then sets its loading mark, so the
    // state is read once both show, in one go: the answers cannot land between.
    const state = await until(
      () => host.execute(homeState),
      (s) => s.cards.reduce((a, b) => a + b) === 24 && s.spinners.every(Boolean),
    );
    assert.deepEqual(state.cards, [6, 6, 6, 6]);
    assert.deepEqual(state.spinners, [true, true, true, true], 'the answers are still held back');
    await controlDelete('faults');
    await host.waitFor("return document.querySelectorAll('.index-page-block-title .loader').length === 0", {
      timeout: 20000,
    });
    await expectNoSeriousViolations(host, 'the home page');
  });

  test('the files handed over with the page serve its first load only: a reload reads them as they are', async () => {
    await control('faults', { pathPrefix: '/api/anime/filter', delayMs: 6000 });
    await restart();
    const firstTitleIs =
      "return document.querySelector('.index-page-block .index-block-content-element-title')?.textContent === arguments[0]";
    const file = join(stage.home.cacheDir, 'home_0.json');
    const list = JSON.parse(readFileSync(file, 'utf8'));
    await host.waitFor(firstTitleIs, { args: [list[0].titles.russian] });
    // Changed behind the page, as a later start would find it.
    const changed = { ...list[1], titles: { ...list[1].titles, russian: 'Из файла после старта' } };
    writeFileSync(file, JSON.stringify([changed]));
    await host.cmd('POST', '/refresh', {});
    await host.waitFor(firstTitleIs, { args: ['Из файла после старта'] });
    await controlDelete('faults');
    await host.waitFor("return document.querySelectorAll('.index-page-block-title .loader').length === 0", {
      timeout: 20000,
    });
  });

  test('a block shows 6 cards at 1024 px and 10 at 1920 px', async () => {
    assert.equal(await host.execute('return window.innerWidth'), 1024);
    assert.deepEqual((await host.execute(homeState)).cards, [6, 6, 6, 6]);
    const { id } = stage.x.geometry();
    stage.x.xdotool('windowsize', id, 1920, 1080);
    await host.waitFor('return window.innerWidth === 1920');
    await host.waitFor("return document.querySelectorAll('.index-block-content-element').length === 40");
    assert.deepEqual((await host.execute(homeState)).cards, [10, 10, 10, 10]);
    const overflow = await host.execute(
      "const p = document.querySelector('.page'); return p.scrollWidth - p.clientWidth",
    );
    assert.equal(overflow, 0, 'no sideways overflow');
    stage.x.xdotool('windowsize', id, 1024, 650);
    await host.waitFor('return window.innerWidth === 1024');
    // The blocks count their columns after the resize event, a moment after the width.
    await host.waitFor("return document.querySelectorAll('.index-block-content-element').length === 24");
    assert.deepEqual((await host.execute(homeState)).cards, [6, 6, 6, 6]);
  });

  test('a card picture opens the anime and records it; its title opens it without recording', async () => {
    await clickCard('Стальной горизонт', 'image');
    assert.equal(await animeTitle(), 'Стальной горизонт');
    await goHome();
    await clickCard('Кофейня на краю света', 'info');
    assert.equal(await animeTitle(), 'Кофейня на краю света');
    await openSearch();
    // The recent list is read from the cache after the page shows.
    const recent = await settle(
      () =>
        host.execute(
          "return [...document.querySelectorAll('.search_recent_element_title')].map((t) => t.textContent)",
        ),
      ['Стальной горизонт'],
    );
    assert.deepEqual(recent, ['Стальной горизонт']);
    await expectNoSeriousViolations(host, 'the recent searches');
  });

  test('a title typed fast sends one search request and shows its cards', async () => {
    await controlDelete('requests');
    await openSearch();
    await host.type('.search_input', 'Звёздный');
    await host.waitFor(
      "return [...document.querySelectorAll('.index-block-content-element-title')].map((t) => t.textContent).join() === 'Звёздный экспресс'",
    );
    await pause(2000);
    const recorded = await control('requests?path=/api/anime/search&method=GET');
    const requests = recorded.requests ?? recorded;
    assert.deepEqual(
      requests.map((r) => r.query),
      [{ keyword: 'Звёздный', limit: '10', page: '0' }],
    );
    await expectNoSeriousViolations(host, 'the search results');
  });

  test('the anime page: episodes, backdrop colour from the poster, resume label from the save', async () => {
    await openAnime('Клинок северного ветра');
    await host.waitFor(
      "return document.querySelectorAll('.immersive-list-anime-page-episodes-episode').length === 8",
    );
    const first = await host.execute(
      "return [...document.querySelector('.immersive-list-anime-page-episodes-episode').children].map((c) => c.textContent)",
    );
    assert.deepEqual(first, ['1', '1 эпизод', '8 озвучек']);
    // The seeded save: episode 2 at 12 s.
    assert.equal(
      await host.waitFor(
        "const b = document.querySelector('.watch_button'); return b && b.textContent !== 'Смотреть' && b.textContent",
      ),
      '2 эп. (00:12)',
    );

    const backdrop = await host.waitFor(
      "const bg = document.querySelector('.immersive-list-bg'); return bg && getComputedStyle(bg).backgroundImage.startsWith('linear-gradient') && getComputedStyle(bg).backgroundImage",
    );
    const shown = backdrop
      .match(/rgb\((\d+), (\d+), (\d+)\)/)
      .slice(1)
      .map(Number);
    const png = Buffer.from(
      await (await fetch(`${service.info.KINORA_MEDIA_URL}/posters/1.png`)).arrayBuffer(),
    );
    const expected = posterAverage(png).map((c) => Math.max(0, c - 77));
    assert.ok(
      expected.some((c) => c > 0),
      'the poster is not black',
    );
    for (let c = 0; c < 3; c++) {
      // The page samples the poster at 75x100 without smoothing; the test averages every pixel.
      assert.ok(Math.abs(shown[c] - expected[c]) <= 4, `backdrop ${shown} vs poster ${expected}`);
    }
    await expectNoSeriousViolations(host, 'the anime page');
  });

  test('a banned anime from Russia shows the region notice; its episodes still open the player', async () => {
    await openAnime('Хроники пепельного королевства');
    const notice = await host.waitFor(
      "const n = document.querySelector('.ban_alert'); return n && n.textContent",
    );
    assert.equal(notice, 'Данное аниме недоступно для просмотра в России и странах СНГ');
    assert.equal(await host.execute("return document.querySelector('.watch_button')"), null);
    await expectNoSeriousViolations(host, 'the region notice');
    await host.waitFor(
      "return document.querySelectorAll('.immersive-list-anime-page-episodes-episode').length > 0",
    );
    await host.click('.immersive-list-anime-page-episodes-episode');
    await host.waitFor("return !!document.querySelector('.video_container .video_container_video')");
    assert.equal(await host.execute("return document.querySelector('.navigation')"), null);
  });

  test('Tab and Enter alone open an anime from the home page, then its first episode', async () => {
    await goHome();
    await host.waitFor("return document.querySelectorAll('.index-block-content-element').length === 24");
    await host.execute('document.activeElement?.blur()');
    await tabTo(host, '.index-block-content-element-image-open');
    const title = await host.execute(
      "return document.activeElement.closest('.index-block-content-element').querySelector('.index-block-content-element-title').textContent",
    );
    await press(host, ENTER);
    assert.equal(await animeTitle(), title);
    await host.waitFor(
      "return document.querySelectorAll('.immersive-list-anime-page-episodes-episode').length > 0",
    );
    await tabTo(host, '.immersive-list-anime-page-episodes-episode');
    assert.equal(
      await host.execute(
        "return document.activeElement.querySelector('.immersive-list-anime-page-episodes-episode-title').textContent",
      ),
      '1 эпизод',
    );
    await press(host, ENTER);
    await host.waitFor("return !!document.querySelector('.video_container .video_container_video')");
  });

  test('with the activity switched off the home page sends none', async () => {
    await goHome();
    await host.waitFor("return document.querySelectorAll('.index-block-content-element').length === 24");
    const upToMarker = await markerFrame(0);
    assert.ok(upToMarker.length >= 2, `the home page set an activity: ${upToMarker}`);
    const before = upToMarker.length;
    await host.execute("localStorage.setItem('discord_rich_presence_disabled', 'true')");
    await goHome();
    await host.waitFor("return document.querySelectorAll('.index-block-content-element').length === 24");
    assert.deepEqual(
      await markerFrame(before),
      ['e2e marker'],
      'no frame but the marker while the activity is off',
    );
  });
});
