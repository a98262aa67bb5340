// The REST API, mounted under /api/ (KINORA_API_URL).
import { HttpError, sendJson, sendText, parseMultipart } from './http-util.js';
import { buildEntries, kodikList } from './sources.js';

const UPLOAD_LIMIT = 16 * 1024 * 1024;

function intParam(value, name, { min = -Infinity, max = Infinity } = {}) {
  if (value === null || value === undefined || value === '')
    throw new HttpError(400, `Parameter "${name}" is required`);
  if (!/^-?\d+$/.test(String(value))) throw new HttpError(400, `Parameter "${name}" must be a whole number`);
  const n = Number(value);
  if (n < min || n > max) throw new HttpError(400, `Parameter "${name}" must be between ${min} and ${max}`);
  return n;
}

export function paging(query, { defaultSize, maxSize = 100, sizeName = 'size' }) {
  const size = query.has(sizeName)
    ? intParam(query.get(sizeName), sizeName, { min: 1, max: maxSize })
    : defaultSize;
  const page = query.has('page') ? intParam(query.get('page'), 'page', { min: 0 }) : 0;
  return { size, page, slice: (list) => list.slice(page * size, page * size + size) };
}

function boolParam(query, name) {
  if (!query.has(name)) return null;
  const v = query.get(name);
  if (v === 'true') return true;
  if (v === 'false') return false;
  throw new HttpError(400, `Parameter "${name}" must be true or false`);
}

function anime(ctx, id) {
  const a = ctx.state.animeById.get(id);
  if (!a) throw new HttpError(404, `No anime with id ${id}`);
  return a;
}

function otherUser(ctx, username) {
  const u = ctx.state.userByName(username);
  if (!u) throw new HttpError(404, `No user named "${username}"`);
  return u;
}

function pair(body, ...names) {
  for (const n of names) {
    if (typeof body[n] !== 'string' || body[n] === '')
      throw new HttpError(400, `"${n}" must be a non-empty text`);
  }
}

export function registerApi(router) {
  const r = (method, path, handler) => router.add(method, `/api/${path}`, handler);

  // ---- tokens and sign-in

  r('POST', 'users/auth/refresh', async (ctx) => {
    const body = ctx.json();
    pair(body, 'refreshToken');
    const result = ctx.state.rotate(body.refreshToken);
    if (!result) throw new HttpError(401, 'Refresh token is unknown or expired');
    sendJson(ctx.res, 200, result);
  });

  r('POST', 'users/auth/access', async (ctx) => {
    const body = ctx.json();
    pair(body, 'refreshToken');
    const result = ctx.state.renewAccess(body.refreshToken);
    if (!result) throw new HttpError(401, 'Refresh token is unknown or expired');
    sendJson(ctx.res, 200, result);
  });

  r('POST', 'app2/auth/login', async (ctx) => {
    const body = ctx.json();
    pair(body, 'username', 'password');
    const user = ctx.state.userByName(body.username);
    if (!user || user.password !== body.password) throw new HttpError(401, 'Wrong user name or password');
    sendJson(ctx.res, 200, ctx.state.issuePair(user.username));
  });

  r('POST', 'app2/auth/email/send', async (ctx) => {
    const body = ctx.json();
    pair(body, 'email');
    if (!body.email.includes('@')) throw new HttpError(400, 'Not an e-mail address');
    if (body.redirect !== undefined && typeof body.redirect !== 'string')
      throw new HttpError(400, '"redirect" must be a text');
    const user = ctx.state.userByEmail(body.email);
    if (!user) throw new HttpError(404, 'No account with this e-mail address');
    ctx.state.sendEmailCode(user, body.redirect || null);
    sendJson(ctx.res, 200, { sent: true });
  });

  r('POST', 'app2/auth/email/login', async (ctx) => {
    const body = ctx.json();
    if (typeof body.code !== 'string' && typeof body.code !== 'number')
      throw new HttpError(400, '"code" is required');
    const user = ctx.state.useEmailCode(String(body.code).trim());
    if (!user) throw new HttpError(401, 'Code is unknown, used or expired');
    sendJson(ctx.res, 200, ctx.state.issuePair(user.username));
  });

  r('GET', 'users/me', async (ctx) => {
    const user = ctx.requireUser();
    sendJson(ctx.res, 200, ctx.state.ownUser(user));
  });

  r('POST', 'app2/users/update/password', async (ctx) => {
    const user = ctx.requireUser();
    const body = ctx.json();
    if (typeof body.password !== 'string') throw new HttpError(400, '"password" must be a text');
    if (body.password.length < 8) throw new HttpError(400, 'Password is shorter than 8 characters');
    if (body.password.includes(' ')) throw new HttpError(400, 'Password contains spaces');
    user.password = body.password;
    sendJson(ctx.res, 200, { changed: true });
  });

  // ---- catalogue

  r('GET', 'anime/filter', async (ctx) => {
    const q = ctx.query;
    const p = paging(q, { defaultSize: 20 });
    let list = ctx.state.catalogue.animes.slice();
    const inRotate = boolParam(q, 'in_rotate');
    if (inRotate !== null) list = list.filter((a) => a.in_rotate === inRotate);
    const uhd = boolParam(q, 'uhd');
    if (uhd !== null) list = list.filter((a) => a.uhd === uhd);
    if (q.has('score_start')) {
      const min = Number(q.get('score_start'));
      if (!Number.isFinite(min)) throw new HttpError(400, 'Parameter "score_start" must be a number');
      list = list.filter((a) => a.score >= min);
    }
    if (q.has('score_end')) {
      const max = Number(q.get('score_end'));
      if (!Number.isFinite(max)) throw new HttpError(400, 'Parameter "score_end" must be a number');
      list = list.filter((a) => a.score <= max);
    }
    if (q.has('status')) list = list.filter((a) => a.status === q.get('status'));
    if (q.has('kind')) list = list.filter((a) => a.kind === q.get('kind'));
    if (q.has('genre'))
      list = list.filter((a) =>
        a.genres.some((g) => String(g.id) === q.get('genre') || g.name === q.get('genre')),
      );
    list.sort((x, y) => y.popularity - x.popularity || x.id - y.id);
    sendJson(ctx.res, 200, p.slice(list));
  });

  r('GET', 'anime/search', async (ctx) => {
    const q = ctx.query;
    const keyword = (q.get('keyword') || '').trim().toLowerCase();
    const p = paging(q, { defaultSize: 10, sizeName: 'limit' });
    const list = keyword
      ? ctx.state.catalogue.animes.filter((a) =>
          [a.titles.russian, a.titles.english].some((t) => t && t.toLowerCase().includes(keyword)),
        )
      : [];
    sendJson(ctx.res, 200, p.slice(list));
  });

  r('GET', 'anime/ids', async (ctx) => {
    const raw = ctx.query.get('ids') || '';
    const ids = raw
      .split(',')
      .map((s) => s.trim())
      .filter(Boolean);
    const out = [];
    for (const text of ids) {
      if (!/^\d+$/.test(text)) throw new HttpError(400, `"${text}" is not an anime id`);
      const a = ctx.state.animeById.get(Number(text));
      if (a && !out.includes(a)) out.push(a);
    }
    sendJson(ctx.res, 200, out);
  });

  r('GET', 'episodes/anime/:id', async (ctx) => {
    const id = intParam(ctx.params.id, 'id', { min: 1 });
    anime(ctx, id);
    sendJson(ctx.res, 200, ctx.state.catalogue.episodes.get(id) || []);
  });

  // ---- saves

  r('GET', 'episodes/saves/anime/:id', async (ctx) => {
    const user = ctx.requireUser();
    const id = intParam(ctx.params.id, 'id', { min: 1 });
    const p = paging(ctx.query, { defaultSize: 20 });
    const list = ctx.state.savesOf(user.username, id).map((s) => ctx.state.saveRecord(s));
    sendJson(ctx.res, 200, p.slice(list));
  });

  r('GET', 'episodes/saves/recently', async (ctx) => {
    const user = ctx.requireUser();
    const ids = [];
    for (const s of ctx.state.savesOf(user.username)) if (!ids.includes(s.anime_id)) ids.push(s.anime_id);
    sendJson(ctx.res, 200, ids);
  });

  r('POST', 'episodes/saves/save', async (ctx) => {
    const user = ctx.requireUser();
    const body = ctx.json();
    for (const name of ['anime_id', 'number', 'time', 'duration']) {
      if (!Number.isInteger(body[name]) || body[name] < 0)
        throw new HttpError(400, `"${name}" must be a whole number of 0 or more`);
    }
    if (body.translation !== undefined && typeof body.translation !== 'string')
      throw new HttpError(400, '"translation" must be a text');
    anime(ctx, body.anime_id);
    const save = ctx.state.putSave(user.username, body);
    sendJson(ctx.res, 200, ctx.state.saveRecord(save));
  });

  // ---- sources

  r('GET', 'kodik/additional/:anime/:episode', async (ctx) => {
    const animeId = intParam(ctx.params.anime, 'anime', { min: 1 });
    const episode = intParam(ctx.params.episode, 'episode', { min: 0 });
    anime(ctx, animeId);
    if (!ctx.query.has('translation')) throw new HttpError(400, 'Parameter "translation" is required');
    const alt = (ctx.query.get('alt') || '').length > 1;
    sendJson(ctx.res, 200, buildEntries(ctx, 'own', ctx.query.get('translation'), animeId, episode, alt));
  });

  r('GET', 'videos/sources/:anime/:episode', async (ctx) => {
    const animeId = intParam(ctx.params.anime, 'anime', { min: 1 });
    const episode = intParam(ctx.params.episode, 'episode', { min: 0 });
    anime(ctx, animeId);
    const q = ctx.query;
    if (!q.has('translation')) throw new HttpError(400, 'Parameter "translation" is required');
    const source = q.get('source');
    let origin;
    if (source === 'kodik') origin = 'kodik';
    else if (source === ctx.svc.config.aniLibriaTitle.toLowerCase()) origin = 'anilibria';
    else throw new HttpError(400, `Unknown source "${source}"`);
    sendJson(ctx.res, 200, buildEntries(ctx, origin, q.get('translation'), animeId, episode, false));
  });

  r('GET', 'kodik/kinora/list/:anime', async (ctx) => {
    const animeId = intParam(ctx.params.anime, 'anime', { min: 1 });
    anime(ctx, animeId);
    sendJson(ctx.res, 200, kodikList(ctx, animeId));
  });

  r('POST', 'reports/catch', async (ctx) => {
    const body = ctx.json();
    ctx.state.reports.push({ time: ctx.state.now(), classification: body.classification, error: body.error });
    sendJson(ctx.res, 200, { received: true });
  });

  r('GET', 'skips/find/:anime/:episode', async (ctx) => {
    const animeId = intParam(ctx.params.anime, 'anime', { min: 1 });
    const episode = intParam(ctx.params.episode, 'episode', { min: 0 });
    const list = ctx.state.skips
      .filter((s) => s.anime_id === animeId && s.episode === episode)
      .map(({ id, from, to, translation, moderated, momentType }) => ({
        id,
        from,
        to,
        translation,
        moderated,
        momentType,
      }));
    sendJson(ctx.res, 200, list);
  });

  r('GET', 'videos/kodiklink/:anime', async (ctx) => {
    const animeId = intParam(ctx.params.anime, 'anime', { min: 1 });
    anime(ctx, animeId);
    const link = ctx.state.kodikLinkOverride ?? `${ctx.svc.urls.http}/kodik/embed/${animeId}`;
    sendText(ctx.res, 200, link);
  });

  // ---- friends and users

  r('GET', 'users/friends/my', async (ctx) => {
    const user = ctx.requireUser();
    const p = paging(ctx.query, { defaultSize: 20 });
    const all = ctx.state.friendsOf(user.username).map((f, i) => ({
      id: i + 1,
      target: ctx.state.publicUser(ctx.state.userByName(f.username)),
      since: new Date(f.since).toISOString(),
    }));
    sendJson(ctx.res, 200, { content: p.slice(all), count: all.length });
  });

  r('GET', 'users/friends/requests/received', async (ctx) => {
    const user = ctx.requireUser();
    const p = paging(ctx.query, { defaultSize: 20 });
    const all = ctx.state.requests
      .filter((q) => q.to === user.username)
      .map((q) => ({
        id: q.id,
        sender: ctx.state.publicUser(ctx.state.userByName(q.from)),
        created_at: new Date(q.created).toISOString(),
      }));
    sendJson(ctx.res, 200, p.slice(all));
  });

  r('PUT', 'users/friends/requests/:username', async (ctx) => {
    const user = ctx.requireUser();
    const other = otherUser(ctx, ctx.params.username);
    if (other.username === user.username) throw new HttpError(400, 'Cannot befriend yourself');
    const status = ctx.state.requestFriendship(user.username, other.username);
    sendJson(ctx.res, 200, { status });
  });

  r('DELETE', 'users/friends/:username', async (ctx) => {
    const user = ctx.requireUser();
    const other = otherUser(ctx, ctx.params.username);
    if (!ctx.state.removeFriend(user.username, other.username)) throw new HttpError(404, 'Not a friend');
    sendJson(ctx.res, 200, { status: 'none' });
  });

  r('GET', 'users/friends/status/:username', async (ctx) => {
    const user = ctx.requireUser();
    const other = otherUser(ctx, ctx.params.username);
    sendText(ctx.res, 200, ctx.state.friendshipStatus(user.username, other.username));
  });

  r('GET', 'events/presense', async (ctx) => {
    ctx.requireUser();
    const names = (ctx.query.get('users') || '')
      .split(',')
      .map((s) => s.trim())
      .filter(Boolean);
    sendJson(ctx.res, 200, ctx.state.presenceEntries(names));
  });

  r('GET', 'app2/users/search/:text', async (ctx) => {
    ctx.requireUser();
    const text = ctx.params.text.trim().toLowerCase();
    const p = paging(ctx.query, { defaultSize: 20 });
    const all = text
      ? ctx.state.users
          .filter((u) => u.username.toLowerCase().includes(text))
          .map((u) => ctx.state.publicUser(u))
      : [];
    sendJson(ctx.res, 200, { content: p.slice(all), count: all.length });
  });

  r('GET', 'users/info/:username', async (ctx) => {
    ctx.requireUser();
    sendJson(ctx.res, 200, ctx.state.publicUser(otherUser(ctx, ctx.params.username)));
  });

  // ---- uploads

  r('POST', 'media/a/upload/:kind', async (ctx) => {
    const user = ctx.requireUser();
    const kind = ctx.params.kind;
    if (kind !== 'avatar' && kind !== 'banner')
      throw new HttpError(400, 'Upload kind must be "avatar" or "banner"');
    const body = await ctx.readBody(UPLOAD_LIMIT);
    const parts = parseMultipart(ctx.req.headers['content-type'], body);
    const part = parts.find((p) => p.name === 'upload');
    if (!part) throw new HttpError(400, 'The form has no part named "upload"');
    const type = sniffImage(part.data);
    if (!type) throw new HttpError(415, 'The upload is not a PNG, JPEG, GIF or WebP picture');
    ctx.svc.media.storeUpload(user.username, kind, {
      data: part.data,
      contentType: type,
      filename: part.filename,
    });
    sendJson(ctx.res, 200, { kind, size: part.data.length, contentType: type });
  });
}

export function sniffImage(buf) {
  if (
    buf.length >= 8 &&
    buf.slice(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]))
  )
    return 'image/png';
  if (buf.length >= 3 && buf[0] === 0xff && buf[1] === 0xd8 && buf[2] === 0xff) return 'image/jpeg';
  if (buf.length >= 6 && /^GIF8[79]a$/.test(buf.slice(0, 6).toString('latin1'))) return 'image/gif';
  if (
    buf.length >= 12 &&
    buf.slice(0, 4).toString('latin1') === 'RIFF' &&
    buf.slice(8, 12).toString('latin1') === 'WEBP'
  )
    return 'image/webp';
  return null;
}
