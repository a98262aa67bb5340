// Where episodes play from, skips of openings and endings, error reports.
import { HttpError, sendJson, sendText } from '../http-util.js';
import { buildEntries, kodikList } from '../sources.js';
import { intParam, anime } from './params.js';

export function register(r) {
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
}
