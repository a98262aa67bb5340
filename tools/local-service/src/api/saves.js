// Watch saves: where the user stopped in each episode.
import { HttpError, sendJson } from '../http-util.js';
import { intParam, paging, anime } from './params.js';

export function register(r) {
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
}
