import { test, describe, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { startTestService } from './helpers.js';
import { stripMarkup } from '../src/text.js';

describe('catalogue', () => {
  let t;
  before(async () => {
    t = await startTestService();
  });
  after(() => t.close());

  test('the four home blocks each get a full list that matches their filter', async () => {
    const blocks = [
      ['anime/filter?size=15&page=0&in_rotate=true', (a) => a.in_rotate === true],
      ['anime/filter?size=15&page=0&uhd=true', (a) => a.uhd === true],
      [
        'anime/filter?size=15&page=0&score_start=7&status=ongoing&kind=tv',
        (a) => a.score >= 7 && a.status === 'ongoing' && a.kind === 'tv',
      ],
      ['anime/filter?size=15&page=0&score_start=9', (a) => a.score >= 9],
    ];
    for (const [p, pred] of blocks) {
      const r = await t.api('GET', p);
      assert.equal(r.status, 200);
      assert.ok(Array.isArray(r.json), p);
      assert.ok(r.json.length >= 10 && r.json.length <= 15, `${p}: ${r.json.length}`);
      assert.ok(r.json.every(pred), p);
    }
  });

  test('anime records carry the fields the client reads, with the edge cases present in the seed', async () => {
    const all = (await t.api('GET', 'anime/filter?size=100&page=0')).json;
    assert.ok(all.length >= 30);
    for (const a of all) {
      assert.equal(typeof a.id, 'number');
      assert.equal(typeof a.titles.russian, 'string');
      assert.match(a.poster, /^https?:\/\/127\.0\.0\.1:\d+\/posters\/\d+\.png$/);
      assert.equal(typeof a.uhd, 'boolean');
      assert.equal(typeof a.banned, 'boolean');
      assert.match(a.season, /^[a-z]+_\d{4}$/);
      assert.ok(a.genres.every((g) => typeof g.name === 'string'));
    }
    assert.ok(all.some((a) => a.banned));
    assert.ok(all.some((a) => a.score === 0));
    assert.ok(all.some((a) => a.description === ''));
    assert.ok(all.some((a) => a.horizontal_poster === ''));
    assert.ok(all.some((a) => !('horizontal_poster' in a)));
    assert.ok(
      all.some((a) => a.description.includes('[[')) &&
        all.some((a) => /\[character=\d+\]/.test(a.description)),
    );
    for (const r of ['none', 'pg', 'pg_13', 'r', 'r_plus', 'rx'])
      assert.ok(
        all.some((a) => a.rating === r),
        r,
      );
    // The bracket markup strips to readable text everywhere.
    for (const a of all) assert.doesNotMatch(stripMarkup(a.description), /[[\]]/);
  });

  test('paging: pages do not overlap, cover the list and end with an empty page', async () => {
    const whole = (await t.api('GET', 'anime/filter?size=100&page=0&in_rotate=true')).json;
    const seen = [];
    for (let page = 0; ; page++) {
      const r = (await t.api('GET', `anime/filter?size=4&page=${page}&in_rotate=true`)).json;
      if (r.length === 0) break;
      assert.ok(r.length <= 4);
      seen.push(...r.map((a) => a.id));
    }
    assert.deepEqual(
      seen,
      whole.map((a) => a.id),
    );
    for (const bad of ['size=0', 'size=-1', 'size=abc', 'page=-1', 'page=1.5', 'size=101']) {
      assert.equal((await t.api('GET', `anime/filter?${bad}`)).status, 400, bad);
    }
  });

  test('search, ids and episodes', async () => {
    const found = (await t.api('GET', `anime/search?keyword=${encodeURIComponent('ЛУН')}&limit=10&page=0`))
      .json;
    assert.ok(found.length >= 2);
    assert.ok(found.every((a) => a.titles.russian.toLowerCase().includes('лун')));
    assert.equal((await t.api('GET', 'anime/search?keyword=zzzz&limit=10&page=0')).json.length, 0);
    assert.deepEqual(
      (await t.api('GET', 'anime/ids?ids=5,2,999,5')).json.map((a) => a.id),
      [5, 2],
    );
    assert.deepEqual((await t.api('GET', 'anime/ids?ids=')).json, []);
    assert.equal((await t.api('GET', 'anime/ids?ids=1,x')).status, 400);
    const eps = (await t.api('GET', 'episodes/anime/1')).json;
    assert.ok(eps.length > 1);
    for (const e of eps) {
      assert.equal(e.anime_id, 1);
      assert.ok(e.ID !== undefined && typeof e.number === 'number');
      assert.ok(e.translations.every((x) => typeof x.translation.title === 'string'));
    }
    const titles = eps[0].translations.map((x) => x.translation);
    assert.ok(titles.some((x) => x.title === 'AniLibria.TV'));
    assert.ok(titles.some((x) => x.note === 'subtitles'));
    assert.equal((await t.api('GET', 'episodes/anime/9999')).status, 404);
  });

  test('skip segments: per anime and episode, moderated and not', async () => {
    const list = (await t.api('GET', 'skips/find/1/1')).json;
    assert.ok(list.length > 0);
    for (const s of list) {
      assert.ok(
        s.id !== undefined &&
          s.from < s.to &&
          typeof s.translation === 'string' &&
          typeof s.momentType === 'string',
      );
    }
    assert.ok(list.some((s) => s.moderated) && list.some((s) => !s.moderated));
    assert.deepEqual((await t.api('GET', 'skips/find/1/999')).json, []);
  });
});

describe('social and saves', () => {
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

  test('friends list: paged objects of 5 with the total count', async () => {
    const pages = [];
    for (let p = 0; p < 4; p++)
      pages.push((await t.api('GET', `users/friends/my?size=5&page=${p}`, { token })).json);
    assert.deepEqual(
      pages.map((x) => x.count),
      [12, 12, 12, 12],
    );
    assert.deepEqual(
      pages.map((x) => x.content.length),
      [5, 5, 2, 0],
    );
    const names = pages.flatMap((x) => x.content.map((e) => e.target.username));
    assert.equal(new Set(names).size, 12);
    assert.ok(pages[0].content.every((e) => /-/.test(e.target.id) && typeof e.target.level === 'number'));
    assert.equal((await t.api('GET', 'users/friends/my?size=5&page=0')).status, 403);
  });

  test('received requests are a plain array; user search is a paged object', async () => {
    const req = (await t.api('GET', 'users/friends/requests/received?size=5&page=0', { token })).json;
    assert.ok(Array.isArray(req));
    assert.deepEqual(
      req.map((r) => r.sender.username),
      ['ronin', 'yuzu', 'kaiju'],
    );
    assert.ok(req.every((r) => r.id !== undefined));
    const s = (await t.api('GET', `app2/users/search/${encodeURIComponent('an')}`, { token })).json;
    assert.ok(s.content.length > 0 && s.count === s.content.length);
    assert.ok(s.content.every((u) => u.username.includes('an')));
  });

  test('friendship status moves as the client expects', async () => {
    const status = async (u) => (await t.api('GET', `users/friends/status/${u}`, { token })).text;
    assert.equal(await status('sakura_fan'), 'friend');
    assert.equal(await status('nebula'), 'sended');
    assert.equal(await status('ronin'), 'received');
    assert.equal(await status('akira_fan'), 'none');
    const steps = [
      ['PUT', 'users/friends/requests/akira_fan', 'akira_fan', 'sended'],
      ['PUT', 'users/friends/requests/ronin', 'ronin', 'friend'],
      ['DELETE', 'users/friends/sakura_fan', 'sakura_fan', 'none'],
    ];
    for (const [method, p, user, after] of steps) {
      assert.equal((await t.api(method, p, { token })).status, 200, p);
      assert.equal(await status(user), after, p);
    }
    // ronin's request is gone and the list shows the new friend.
    const req = (await t.api('GET', 'users/friends/requests/received?size=5&page=0', { token })).json;
    assert.deepEqual(
      req.map((r) => r.sender.username),
      ['yuzu', 'kaiju'],
    );
    assert.equal((await t.api('GET', 'users/friends/my?size=5&page=0', { token })).json.count, 12);
    assert.equal((await t.api('DELETE', 'users/friends/akira_fan2', { token })).status, 404);
    assert.equal((await t.api('PUT', 'users/friends/requests/demo', { token })).status, 400);
    assert.equal((await t.api('GET', 'users/friends/status/ghost', { token })).status, 404);
  });

  test('presence: fresh entries for watching friends, an old one, none for others', async () => {
    const list = (await t.api('GET', 'events/presense?users=sakura_fan,kitsune,night_owl', { token })).json;
    const by = Object.fromEntries(list.map((p) => [p.username, p]));
    const now = Date.now() / 1000;
    assert.ok(now - by.sakura_fan.updated_at <= 30);
    assert.ok(now - by.kitsune.updated_at > 30);
    assert.equal(by.night_owl, undefined);
    assert.deepEqual((await t.api('GET', 'events/presense?users=', { token })).json, []);
  });

  test('saves: a save becomes the first one of its anime and the anime moves to the front of recently', async () => {
    const before = (await t.api('GET', 'episodes/saves/recently', { token })).json;
    assert.equal(before[0], 1);
    assert.ok(!before.includes(7));
    const body = { anime_id: 7, number: 3, translation: 'JAM', time: 95, duration: 1440 };
    assert.equal((await t.api('POST', 'episodes/saves/save', { token, body })).status, 200);
    assert.equal(
      (await t.api('POST', 'episodes/saves/save', { token, body: { ...body, time: 120 } })).status,
      200,
    );
    const saves = (await t.api('GET', 'episodes/saves/anime/7?size=1', { token })).json;
    assert.equal(saves.length, 1);
    assert.equal(saves[0].time, 120);
    assert.equal(saves[0].episode.number, 3);
    assert.equal(saves[0].episode.anime_id, 7);
    assert.equal((await t.api('GET', 'episodes/saves/recently', { token })).json[0], 7);
    const bad = [
      { ...body, time: 1.5 },
      { ...body, anime_id: 'x' },
      { ...body, anime_id: 9999 },
      { ...body, translation: 5 },
    ];
    for (const b of bad)
      assert.notEqual(
        (await t.api('POST', 'episodes/saves/save', { token, body: b })).status,
        200,
        JSON.stringify(b),
      );
    assert.equal((await t.api('POST', 'episodes/saves/save', { body })).status, 403);
  });

  test('users/info gives the public record only', async () => {
    const r = await t.api('GET', 'users/info/tanuki', { token });
    assert.deepEqual(Object.keys(r.json).sort(), ['id', 'level', 'username']);
    assert.equal((await t.api('GET', 'users/info/ghost', { token })).status, 404);
  });
});
