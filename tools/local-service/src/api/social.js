// Friends, friend requests, presence and other users.
import { HttpError, sendJson, sendText } from '../http-util.js';
import { paging, otherUser } from './params.js';

export function register(r) {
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
}
