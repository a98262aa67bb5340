// The public web site (browser sign-in pages), the short site, the CORS
// proxy, the Kodik-like embed page and the generated video files.
import http from 'node:http';
import https from 'node:https';
import path from 'node:path';
import { HttpError, send, sendHtml, sendFile, sendError, corsHeaders, isLoopbackHost } from './http-util.js';
import { filmPlaylist } from './video.js';
import { stripMarkup } from './text.js';

export function escapeHtml(text) {
  return String(text ?? '').replace(
    /[&<>"']/g,
    (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c],
  );
}

function page(title, body, extraHead = '') {
  return `<!doctype html>
<html lang="ru"><head><meta charset="utf-8"><title>${escapeHtml(title)}</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>
body{margin:0;background:#191919;color:#ffffffde;font-family:sans-serif;display:flex;justify-content:center}
main{max-width:460px;width:100%;padding:48px 24px}
h1{font-size:24px}
label{display:block;margin:14px 0 4px;color:#aaa;font-size:14px}
input{width:100%;box-sizing:border-box;padding:10px 14px;border-radius:20px;border:none;background:#303030;color:#fff;font-size:15px}
button,.button{display:inline-block;margin-top:18px;padding:10px 22px;border-radius:20px;border:none;background:#fff;color:#000;font-weight:bold;font-size:15px;text-decoration:none;cursor:pointer}
.error{color:crimson}
.code{font-size:36px;letter-spacing:6px;font-weight:bold}
img.poster{width:200px;border-radius:16px}
.tags span{display:inline-block;margin-right:6px;padding:2px 8px;border-radius:8px;background:#5f6270;font-size:12px}
</style>${extraHead}</head><body><main>${body}</main></body></html>`;
}

function deepLink(pair) {
  return `knra://auth?access=${encodeURIComponent(pair.accessToken)}&refresh=${encodeURIComponent(pair.refreshToken)}`;
}

// The page that hands the tokens to the app: it opens the link by itself
// and also shows it, for browsers that ask before opening an app.
function signedInPage(pair) {
  const link = deepLink(pair);
  return page(
    'Вход выполнен',
    `<h1>Вход выполнен</h1>
<p>Вернитесь в приложение. Если оно не открылось само, нажмите кнопку.</p>
<a id="open-app" class="button" data-deep-link="${escapeHtml(link)}" href="${escapeHtml(link)}">Открыть приложение</a>
<script>location.href = document.getElementById('open-app').getAttribute('href');</script>`,
  );
}

function loginForm(error, username = '') {
  return page(
    'Вход в Kinora',
    `<h1>Вход в Kinora</h1>
${error ? `<p class="error" id="error">${escapeHtml(error)}</p>` : ''}
<form method="post" action="/auth/goapp">
<label for="username">Имя пользователя</label><input id="username" name="username" value="${escapeHtml(username)}" autocomplete="username">
<label for="password">Пароль</label><input id="password" name="password" type="password" autocomplete="current-password">
<button type="submit" id="submit">Войти и вернуться в приложение</button>
</form>`,
  );
}

function emailPage(code, error) {
  const body = code
    ? `<h1>Код для входа</h1>
<p>Введите этот код в приложении:</p><p class="code" id="code">${escapeHtml(code)}</p>
<form method="post" action="/auth/email"><input type="hidden" name="code" value="${escapeHtml(code)}">
<button type="submit" id="submit">Войти в приложении</button></form>`
    : `<h1>Вход по коду</h1>
${error ? `<p class="error" id="error">${escapeHtml(error)}</p>` : ''}
<form method="post" action="/auth/email"><label for="code">Код с почты</label><input id="code" name="code">
<button type="submit" id="submit">Войти в приложении</button></form>`;
  return page('Вход по коду', body);
}

async function formBody(ctx) {
  const buf = await ctx.readBody(64 * 1024);
  return new URLSearchParams(buf.toString('utf8'));
}

export function registerSite(router, svc) {
  router.add('GET', '/auth/goapp', (ctx) => sendHtml(ctx.res, 200, loginForm(null)));

  router.add('POST', '/auth/goapp', async (ctx) => {
    const form = await formBody(ctx);
    const username = form.get('username') || '';
    const user = ctx.state.userByName(username);
    if (!user || user.password !== (form.get('password') || '')) {
      sendHtml(ctx.res, 401, loginForm('Неверное имя пользователя или пароль', username));
      return;
    }
    sendHtml(ctx.res, 200, signedInPage(ctx.state.issuePair(user.username)));
  });

  router.add('GET', '/auth/email', (ctx) => sendHtml(ctx.res, 200, emailPage(ctx.query.get('code'), null)));

  router.add('POST', '/auth/email', async (ctx) => {
    const form = await formBody(ctx);
    const user = ctx.state.useEmailCode((form.get('code') || '').trim());
    if (!user) {
      sendHtml(ctx.res, 401, emailPage(null, 'Код неверный или устарел'));
      return;
    }
    sendHtml(ctx.res, 200, signedInPage(ctx.state.issuePair(user.username)));
  });

  router.add('GET', '/s/anime/:id', (ctx) => {
    const a = /^\d+$/.test(ctx.params.id) ? ctx.state.animeById.get(Number(ctx.params.id)) : null;
    if (!a) {
      sendHtml(ctx.res, 404, page('Не найдено', '<h1>Аниме не найдено</h1>'));
      return;
    }
    const tags = [a.uhd ? '4K' : 'HD', ...a.genres.map((g) => g.name)]
      .map((t) => `<span>${escapeHtml(t)}</span>`)
      .join('');
    sendHtml(
      ctx.res,
      200,
      page(
        a.titles.russian,
        `<img class="poster" src="${escapeHtml(a.poster)}" alt=""><h1 id="title">${escapeHtml(a.titles.russian)}</h1>
<div class="tags">${tags}</div><p>${escapeHtml(stripMarkup(a.description) || 'Нет описания')}</p>`,
      ),
    );
  });

  router.add('GET', '/kodik/embed/:id', (ctx) => {
    const id = /^\d+$/.test(ctx.params.id) ? Number(ctx.params.id) : NaN;
    const a = ctx.state.animeById.get(id);
    if (!a) {
      sendHtml(ctx.res, 404, page('Не найдено', '<h1>Видео не найдено</h1>'));
      return;
    }
    sendHtml(ctx.res, 200, embedPage(ctx, a));
  });

  router.add('GET', '/video/*rest', (ctx) => serveVideo(ctx, svc));
}

// /video/[alt/]{anime}/{episode}/{file}: every episode plays the same
// generated media; the ids only make the requests tell which one loads.
function serveVideo(ctx, svc) {
  const parts = ctx.params.rest.split('/');
  if (parts[0] === 'alt') parts.shift();
  if (parts.length < 3 || !/^\d+$/.test(parts[0]) || !/^\d+$/.test(parts[1]))
    throw new HttpError(404, 'No such media');
  const rel = parts.slice(2);
  if (rel.some((p) => p === '' || p === '.' || p === '..' || p.includes('\\')))
    throw new HttpError(404, 'No such media');
  if (!svc.mediaDir) {
    sendError(ctx.res, 503, 'Media were not generated in this run (started with media disabled)');
    return;
  }
  if (rel.join('/') === 'hlsfilm/index.m3u8') {
    send(ctx.res, 200, filmPlaylist(svc.mediaDir), {
      'Content-Type': 'application/vnd.apple.mpegurl',
      'Cache-Control': 'no-cache',
    });
    return;
  }
  sendFile(ctx.req, ctx.res, path.join(svc.mediaDir, ...rel));
}

function embedPage(ctx, anime) {
  const episodes = ctx.state.catalogue.episodes.get(anime.id) || [];
  const numbers = episodes.length ? episodes.map((e) => e.number) : [1];
  const titles = [];
  const translations = [];
  for (const ep of episodes) {
    for (const { translation } of ep.translations) {
      if (!titles.includes(translation.title)) {
        titles.push(translation.title);
        translations.push({ id: translation.id, title: translation.title });
      }
    }
  }
  if (!translations.length) translations.push({ id: 0, title: 'Русский' });
  const startEpisode = Number(ctx.query.get('episode')) || numbers[0];
  const startTranslation = translations.findIndex((t) => t.title === ctx.query.get('translation'));
  const config = {
    animeId: anime.id,
    base: ctx.svc.urls.http,
    episodes: numbers,
    translations,
    episode: numbers.includes(startEpisode) ? startEpisode : numbers[0],
    translation: Math.max(0, startTranslation),
  };
  const json = JSON.stringify(config).replace(/</g, '\\u003c');
  return `<!doctype html>
<html lang="ru"><head><meta charset="utf-8"><title>Плеер</title>
<style>
html,body{margin:0;height:100%;background:#000;color:#fff;font-family:sans-serif;overflow:hidden}
video{width:100%;height:calc(100% - 44px);background:#000;display:block}
#bar{height:44px;display:flex;gap:8px;align-items:center;padding:0 10px;background:#111}
select{background:#222;color:#fff;border:1px solid #444;border-radius:6px;padding:4px}
</style></head><body>
<video id="video" controls autoplay playsinline></video>
<div id="bar">
<label>Серия <select id="episode"></select></label>
<label>Перевод <select id="translation"></select></label>
</div>
<script>
const cfg = ${json};
const video = document.getElementById('video');
const epSel = document.getElementById('episode');
const trSel = document.getElementById('translation');
cfg.episodes.forEach((n) => epSel.add(new Option(n + ' серия', n)));
cfg.translations.forEach((t, i) => trSel.add(new Option(t.title, i)));
epSel.value = cfg.episode;
trSel.value = cfg.translation;
function post(key, value) {
  if (window.parent && window.parent !== window) window.parent.postMessage({ key, value }, '*');
}
function currentEpisode() {
  const t = cfg.translations[Number(trSel.value)];
  post('kodik_player_current_episode', { episode: Number(epSel.value), translation: { id: t.id, title: t.title } });
}
function load() {
  video.src = cfg.base + '/video/' + cfg.animeId + '/' + epSel.value + '/episode.mp4';
  const p = video.play();
  if (p && p.catch) p.catch(() => { video.muted = true; video.play().catch(() => {}); });
  currentEpisode();
}
video.addEventListener('timeupdate', () => post('kodik_player_time_update', video.currentTime));
video.addEventListener('durationchange', () => { if (isFinite(video.duration)) post('kodik_player_duration_update', video.duration); });
epSel.addEventListener('change', load);
trSel.addEventListener('change', currentEpisode);
load();
</script></body></html>`;
}

// GET /cors/<address>: fetches a loopback address and answers it with open
// CORS headers. An address without scheme is taken as https, as the
// client strips "https://" from poster addresses.
export async function corsProxy(ctx, svc) {
  const { req, res } = ctx;
  if (req.method !== 'GET' && req.method !== 'HEAD')
    throw new HttpError(405, 'The proxy only fetches with GET or HEAD');
  let target = req.url.slice('/cors/'.length);
  target = target.replace(/^(https?):\/(?!\/)/i, '$1://');
  if (!/^https?:\/\//i.test(target)) target = `https://${target}`;
  let url;
  try {
    url = new URL(target);
  } catch {
    throw new HttpError(400, 'The proxied address is not a URL');
  }
  if (!isLoopbackHost(url.hostname)) throw new HttpError(403, 'The proxy only fetches loopback addresses');
  if (url.pathname.startsWith('/cors/')) throw new HttpError(400, 'The proxy does not fetch itself');
  const lib = url.protocol === 'https:' ? https : http;
  const options = { method: req.method, timeout: 10000, headers: { accept: req.headers.accept || '*/*' } };
  if (url.protocol === 'https:') options.ca = svc.pki.caPem;
  await new Promise((resolve) => {
    const upstream = lib.request(url, options, (up) => {
      const headers = { ...corsHeaders(req), 'Cache-Control': 'no-cache' };
      for (const h of ['content-type', 'content-length', 'last-modified', 'etag']) {
        if (up.headers[h]) headers[h] = up.headers[h];
      }
      res.writeHead(up.statusCode, headers);
      up.pipe(res);
      up.on('end', resolve);
      up.on('error', resolve);
    });
    upstream.on('timeout', () => upstream.destroy(new Error('Timed out')));
    upstream.on('error', (err) => {
      sendError(res, 502, `Proxied request failed: ${err.message}`);
      resolve();
    });
    upstream.end();
  });
}
