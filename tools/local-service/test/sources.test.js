import { test, describe, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { startTestService } from './helpers.js';

const ALT = 'AniLibria.TV';

// The client's three-step resolution, as far as which origins it asks.
async function resolve(t, animeId, ep, title, alt = '') {
  const q = encodeURIComponent(title);
  const asked = ['own'];
  const own = await t.api('GET', `kodik/additional/${animeId}/${ep}?translation=${q}&alt=${alt}`);
  const ownList = own.status === 200 ? own.json : [];
  const has = (list, qs) => list.some((s) => qs.includes(s.quality));
  let lib = [];
  if (title.toLowerCase() === ALT.toLowerCase() && !has(ownList, [720, 1080])) {
    asked.push('anilibria');
    const r = await t.api(
      'GET',
      `videos/sources/${animeId}/${ep}?translation=${q}&source=${ALT.toLowerCase()}&ip=1.1.1.1&rnd=1`,
    );
    lib = r.status === 200 ? r.json : [];
  }
  let kodik = [];
  if (!has(lib, [720, 1080, 576]) && !has(ownList, [720, 1080, 576])) {
    asked.push('kodik');
    const r = await t.api(
      'GET',
      `videos/sources/${animeId}/${ep}?translation=${q}&source=kodik&ip=1.1.1.1&rnd=2`,
    );
    kodik = r.status === 200 ? r.json : [];
  }
  return { asked, own: ownList, ownStatus: own.status, lib, kodik };
}

describe('sources', () => {
  let t;
  before(async () => {
    t = await startTestService();
  });
  after(() => t.close());
  beforeEach(() => t.control('POST', 'reset'));

  test('the seed reaches each branch of the source rules', async () => {
    const cases = [
      ['AniDUB', ['own']],
      [ALT, ['own', 'anilibria']],
      ['Studio Band', ['own', 'kodik']],
      ['JAM', ['own', 'kodik']],
      ['Dream Cast', ['own']],
      ['Субтитры', ['own', 'kodik']],
    ];
    for (const [title, asked] of cases) {
      const r = await resolve(t, 1, 1, title);
      assert.deepEqual(r.asked, asked, title);
    }
    const jam = await resolve(t, 1, 1, 'JAM');
    assert.deepEqual(
      jam.own.map((s) => s.quality),
      [480],
    );
    assert.deepEqual(jam.kodik.map((s) => s.quality).sort(), [480, 720]);
    const none = await resolve(t, 1, 1, 'Субтитры');
    assert.equal(none.own.length + none.lib.length + none.kodik.length, 0);
    const dream = await resolve(t, 1, 1, 'Dream Cast');
    assert.ok(dream.own.some((s) => s.quality === 2160));
  });

  test('entries have the fields the client reads and addresses of the right type', async () => {
    const own = (await resolve(t, 2, 1, 'AniDUB')).own;
    for (const s of own) {
      assert.equal(s.translation, 'AniDUB');
      assert.equal(typeof s.uploader, 'string');
      assert.equal(typeof s.quality, 'number');
    }
    const mp4 = own.find((s) => s.quality === 720).src;
    assert.match(mp4, /^http:\/\/127\.0\.0\.1:\d+\/video\/2\/1\/episode\.mp4$/);
    assert.match(own.find((s) => s.quality === 1080).src, /\/video\/2\/1\/hls\/master\.m3u8$/);
    const lib = (await resolve(t, 2, 1, ALT)).lib;
    assert.ok(
      lib.length > 0 && lib.every((s) => s.srcName && typeof s.quality === 'number' && /\.m3u8$/.test(s.src)),
    );
    // The alternative connection changes the address the own uploads give.
    const alt = (await resolve(t, 2, 1, 'AniDUB', 'true')).own;
    assert.ok(alt.every((s) => s.src.includes('/video/alt/2/1/')));
  });

  test('overrides: most specific wins, later wins among equals, status makes the origin fail', async () => {
    const set = (body) => t.control('POST', 'sources', body);
    await set({ origin: 'own', translation: 'JAM', entries: [{ quality: 576, kind: 'mp4' }] });
    await set({ origin: 'own', translation: 'JAM', anime_id: 3, entries: [{ quality: 1080, kind: 'hls' }] });
    await set({
      origin: 'own',
      translation: 'JAM',
      anime_id: 3,
      episode: 2,
      entries: [{ quality: 360, kind: 'only_auth' }],
    });
    const q = async (a, e) =>
      (await resolve(t, a, e, 'JAM')).own.map((s) => [s.quality, s.src.endsWith('mp4') ? 'mp4' : s.src]);
    assert.deepEqual(await q(1, 1), [[576, 'mp4']]);
    assert.equal((await q(3, 1))[0][0], 1080);
    assert.deepEqual(await q(3, 2), [[360, 'only_auth']]);
    await set({ origin: 'own', translation: 'JAM', entries: [{ quality: 240, kind: 'ts' }] });
    assert.equal((await q(1, 1))[0][0], 240);

    await set({ origin: 'own', translation: ALT, status: 500 });
    const failed = await resolve(t, 1, 1, ALT);
    assert.equal(failed.ownStatus, 500);
    assert.deepEqual(failed.asked, ['own', 'anilibria']);

    await set({ origin: 'anilibria', translation: ALT, entries: [{ quality: 480, kind: 'hls-180' }] });
    assert.deepEqual((await resolve(t, 1, 1, ALT)).asked, ['own', 'anilibria', 'kodik']);

    await t.control('DELETE', 'sources');
    assert.deepEqual((await resolve(t, 1, 1, ALT)).asked, ['own', 'anilibria']);
  });

  test('the seed film plays the two-hour stream for every team; an override still wins', async () => {
    const [film] = (
      await t.api('GET', `anime/search?keyword=${encodeURIComponent('Песнь далёких звёзд')}`)
    ).json.filter((a) => a.titles.russian === 'Песнь далёких звёзд');
    assert.ok(film, 'the seed holds the film');
    const episodes = (await t.api('GET', `episodes/anime/${film.id}`)).json;
    assert.equal(episodes.length, 1);
    for (const { translation } of episodes[0].translations) {
      const got = await resolve(t, film.id, 1, translation.title);
      assert.deepEqual(got.asked, ['own'], translation.title);
      assert.deepEqual(
        got.own.map((e) => [e.quality, new URL(e.src).pathname]),
        [[1080, `/video/${film.id}/1/hlsfilm/index.m3u8`]],
        translation.title,
      );
    }
    // Other anime keep the team plan.
    assert.match((await resolve(t, 1, 1, 'AniDUB')).own[0].src, /\/hls\/master\.m3u8$/);
    const title = episodes[0].translations[0].translation.title;
    await t.control('POST', 'sources', {
      origin: 'own',
      translation: title,
      anime_id: film.id,
      entries: [{ quality: 480, kind: 'mp4' }],
    });
    assert.deepEqual(
      (await resolve(t, film.id, 1, title)).own.map((e) => e.quality),
      [480],
    );
  });

  test('the availability list follows the sources, overrides included', async () => {
    const list = async () => (await t.api('GET', 'kodik/kinora/list/1')).json;
    const before = await list();
    assert.ok(
      before.every((e) => e.anime_id === 1 && typeof e.episode === 'number' && typeof e.quality === 'number'),
    );
    assert.ok(before.some((e) => e.translation === 'Dream Cast' && e.quality === 2160));
    assert.ok(!before.some((e) => e.translation === 'JAM' && e.quality === 2160));
    await t.control('POST', 'sources', {
      origin: 'kodik',
      translation: 'JAM',
      anime_id: 1,
      episode: 2,
      entries: [{ quality: 2160 }],
    });
    const after = await list();
    assert.deepEqual(
      after.filter((e) => e.translation === 'JAM' && e.quality === 2160).map((e) => e.episode),
      [2],
    );
  });

  test('request checks: titles with "&" and "#" arrive whole, the AniLibria key is the lower-cased title only', async () => {
    await t.control('POST', 'sources', {
      origin: 'kodik',
      translation: 'A&B #1',
      entries: [{ quality: 720 }],
    });
    const r = await t.api(
      'GET',
      `videos/sources/1/1?translation=${encodeURIComponent('A&B #1')}&source=kodik&ip=1.1.1.1&rnd=5`,
    );
    assert.equal(r.json.length, 1);
    const checks = [
      [`videos/sources/1/1?translation=x&source=${ALT.toLowerCase()}`, 200],
      ['videos/sources/1/1?translation=x&source=anilibria', 400],
      [`videos/sources/1/1?translation=x&source=${ALT}`, 400],
      ['videos/sources/1/1?source=kodik', 400],
      ['videos/sources/9999/1?translation=x&source=kodik', 404],
      ['kodik/additional/1/1', 400],
      ['kodik/additional/abc/1?translation=x', 400],
    ];
    for (const [p, status] of checks) assert.equal((await t.api('GET', p)).status, status, p);
    const bad = [
      { origin: 'elsewhere', translation: 'x', entries: [] },
      { origin: 'own', translation: 'x', entries: [{ quality: 'high' }] },
      { origin: 'own', translation: 'x', entries: [{ quality: 720, kind: 'webm' }] },
      { origin: 'own', translation: 'x', status: 200 },
    ];
    for (const b of bad) assert.equal((await t.control('POST', 'sources', b)).status, 400, JSON.stringify(b));
  });

  test('reports and the Kodik link', async () => {
    await t.api('POST', 'reports/catch/', {
      body: { classification: 'v3_get_sources;', error: 'kinora; boom' },
    });
    assert.deepEqual(
      (await t.control('GET', 'reports')).json.map((r) => r.error),
      ['kinora; boom'],
    );
    const link = await t.api('GET', 'videos/kodiklink/4');
    assert.equal(link.status, 200);
    assert.equal(link.json, undefined); // a plain text, not JSON
    const page = await fetch(link.text);
    const html = await page.text();
    for (const key of [
      'kodik_player_time_update',
      'kodik_player_duration_update',
      'kodik_player_current_episode',
    ]) {
      assert.ok(html.includes(key), key);
    }
  });

  test('a test can make the Kodik link any text, hostile ones too, until it is dropped or reset', async () => {
    const hostile = '  JavaScript:document.title="owned"//';
    assert.equal((await t.control('POST', 'kodiklink', { link: hostile })).status, 200);
    for (const id of [4, 7]) assert.equal((await t.api('GET', `videos/kodiklink/${id}`)).text, hostile);
    assert.deepEqual((await t.control('GET', 'kodiklink')).json, { link: hostile });
    // Unknown anime still answer 404: the text replaces the link, not the checks.
    assert.equal((await t.api('GET', 'videos/kodiklink/99999')).status, 404);
    assert.equal((await t.control('DELETE', 'kodiklink')).status, 200);
    assert.match((await t.api('GET', 'videos/kodiklink/4')).text, /\/kodik\/embed\/4$/);
    await t.control('POST', 'kodiklink', { link: 'data:text/html,x' });
    await t.control('POST', 'reset');
    assert.match((await t.api('GET', 'videos/kodiklink/4')).text, /\/kodik\/embed\/4$/);
    for (const body of [{}, { link: 5 }, { link: null }]) {
      assert.equal((await t.control('POST', 'kodiklink', body)).status, 400, JSON.stringify(body));
    }
  });
});
