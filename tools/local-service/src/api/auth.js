// Tokens, sign-in (password or e-mailed code), the own account.
import { HttpError, sendJson } from '../http-util.js';
import { pair } from './params.js';

export function register(r) {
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
}
