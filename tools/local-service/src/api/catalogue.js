// The catalogue: filters, search, lookups by id, an anime's episodes.
import { HttpError, sendJson } from '../http-util.js';
import { intParam, paging, boolParam, anime } from './params.js';

export function register(r) {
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
}
