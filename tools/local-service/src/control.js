// The control API for tests, under /__control/. It is never recorded and
// never subject to injected faults.
import { HttpError, sendJson } from './http-util.js';
import { describeFault } from './faults.js';
import { ORIGINS, validateEntries } from './sources.js';

const ROUTES = [
  ['GET', '', 'this list'],
  ['GET', 'env', 'the start-up JSON line again'],
  ['POST', 'reset', 'back to the seed: data, tokens, mailbox, records, faults, switches'],
  ['GET', 'requests', 'recorded requests; filters: since (seq), host, method, path, pathPrefix'],
  ['DELETE', 'requests', 'forget recorded requests'],
  ['GET', 'faults', 'active faults'],
  [
    'POST',
    'faults',
    '{path|pathPrefix|pathRegex, method?, server?, delayMs?, status?, body?, drop?, times?}',
  ],
  ['DELETE', 'faults', 'remove all faults (or faults/{id} for one)'],
  ['GET', 'clock', 'server clock and offset'],
  ['POST', 'clock', '{offsetMs} or {advanceMs}'],
  ['GET', 'tokens', 'token lifetimes'],
  ['POST', 'tokens', '{accessTtlSec?, refreshTtlSec?, revokeOnRotate?} for tokens issued from now on'],
  ['POST', 'tokens/issue', '{username?} a new token pair'],
  ['POST', 'tokens/expire', '{token} the token expires now'],
  ['POST', 'deeplink', '{username?} the knra://auth link a browser sign-in would open'],
  ['GET', 'mailbox', 'mails sent (filter: to)'],
  ['DELETE', 'mailbox', 'empty the mailbox'],
  ['GET', 'ws/connections', 'open events WebSocket connections'],
  ['GET', 'ws/messages', 'messages received on the events WebSocket (filter: since)'],
  ['DELETE', 'ws/messages', 'forget them'],
  ['POST', 'ws/push', '{text|json|binaryBase64, username?, connection?}'],
  ['POST', 'ws/drop', '{mode: "terminate"|"close", code?, reason?, username?, connection?}'],
  ['POST', 'ws/mute', '{username?, connection?} stop reading: no answer, not even to a close frame'],
  ['GET', 'i', 'the /i answer'],
  ['POST', 'i', '{country?, city?, ip?} (ip null: the caller address)'],
  ['GET', 'update', 'update switches, release, endpoint, public key, CA file'],
  ['POST', 'update', '{mode?, noContentLength?, bytesPerSecond?}'],
  ['POST', 'update/publish', '{version, path, notes?, pub_date?, zip?, zipEntryName?}'],
  ['GET', 'discord', 'listener state'],
  ['POST', 'discord', '{listening?, refuseHandshake?}'],
  ['GET', 'discord/frames', 'recorded frames (filter: since)'],
  ['DELETE', 'discord/frames', 'forget them'],
  ['POST', 'discord/drop', 'close every IPC connection'],
  ['GET', 'sources', 'source plan and overrides'],
  [
    'POST',
    'sources',
    '{origin, translation, anime_id?, episode?, entries?: [{quality, kind|src, uploader?}], status?, message?}',
  ],
  ['DELETE', 'sources', 'remove all overrides'],
  ['GET', 'kodiklink', 'the videos/kodiklink answer in force ({link}, null = the embed page)'],
  ['POST', 'kodiklink', "{link}: any text answered as every anime's Kodik link, until reset or DELETE"],
  ['DELETE', 'kodiklink', 'back to the embed page link'],
  ['GET', 'reports', 'error reports received'],
  ['GET', 'saves', 'watch saves (filter: username)'],
  [
    'POST',
    'presence',
    '{username, anime_title, episode, translation, time?, anime_id?, ageSec?|live?|updated_at?}',
  ],
  ['GET', 'uploads', 'uploaded pictures'],
];

function sinceFilter(list, query) {
  if (!query.has('since')) return list;
  const since = Number(query.get('since'));
  if (!Number.isFinite(since)) throw new HttpError(400, '"since" must be a number');
  return list.filter((r) => r.seq > since);
}

function optionalUsername(ctx, body) {
  const name = body.username ?? ctx.svc.config.demoUsername;
  if (!ctx.state.userByName(name)) throw new HttpError(404, `No user named "${name}"`);
  return name;
}

function ttl(value, name) {
  if (!Number.isFinite(value) || value <= 0)
    throw new HttpError(400, `"${name}" must be a positive number of seconds`);
  return value;
}

export function registerControl(router, svc) {
  const r = (method, path, handler) => router.add(method, `/__control/${path}`, handler);
  const ok = (ctx, value) => sendJson(ctx.res, 200, value);

  r('GET', '', (ctx) =>
    ok(
      ctx,
      ROUTES.map(([method, path, what]) => ({ method, path: `/__control/${path}`, what })),
    ),
  );
  r('GET', 'env', (ctx) => ok(ctx, svc.env()));

  r('POST', 'reset', (ctx) => {
    svc.resetAll();
    ok(ctx, { reset: true });
  });

  r('GET', 'requests', (ctx) => {
    const q = ctx.query;
    let list = sinceFilter(svc.records, q);
    if (q.has('host')) list = list.filter((x) => x.host === q.get('host'));
    if (q.has('method')) list = list.filter((x) => x.method === q.get('method').toUpperCase());
    if (q.has('path')) list = list.filter((x) => x.pathname === q.get('path'));
    if (q.has('pathPrefix')) list = list.filter((x) => x.pathname.startsWith(q.get('pathPrefix')));
    ok(ctx, list);
  });
  r('DELETE', 'requests', (ctx) => {
    svc.records = [];
    ok(ctx, { cleared: true });
  });

  r('GET', 'faults', (ctx) => ok(ctx, svc.faults.map(describeFault)));
  r('POST', 'faults', (ctx) => ok(ctx, svc.addFault(ctx.json())));
  r('DELETE', 'faults', (ctx) => {
    svc.faults = [];
    ok(ctx, { cleared: true });
  });
  r('DELETE', 'faults/:id', (ctx) => {
    const before = svc.faults.length;
    svc.faults = svc.faults.filter((f) => String(f.id) !== ctx.params.id);
    if (svc.faults.length === before) throw new HttpError(404, 'No such fault');
    ok(ctx, { removed: Number(ctx.params.id) });
  });

  const clock = (ctx) => ok(ctx, { now: ctx.state.now(), offsetMs: ctx.state.clockOffsetMs });
  r('GET', 'clock', clock);
  r('POST', 'clock', (ctx) => {
    const body = ctx.json();
    if (body.offsetMs !== undefined) {
      if (!Number.isFinite(body.offsetMs)) throw new HttpError(400, '"offsetMs" must be a number');
      ctx.state.clockOffsetMs = body.offsetMs;
    } else if (body.advanceMs !== undefined) {
      if (!Number.isFinite(body.advanceMs)) throw new HttpError(400, '"advanceMs" must be a number');
      ctx.state.clockOffsetMs += body.advanceMs;
    } else {
      throw new HttpError(400, 'Give "offsetMs" or "advanceMs"');
    }
    clock(ctx);
  });

  const tokens = (ctx) =>
    ok(ctx, {
      accessTtlSec: ctx.state.accessTtlSec,
      refreshTtlSec: ctx.state.refreshTtlSec,
      revokeOnRotate: ctx.state.revokeOnRotate,
    });
  r('GET', 'tokens', tokens);
  r('POST', 'tokens', (ctx) => {
    const body = ctx.json();
    if (body.accessTtlSec !== undefined) ctx.state.accessTtlSec = ttl(body.accessTtlSec, 'accessTtlSec');
    if (body.refreshTtlSec !== undefined) ctx.state.refreshTtlSec = ttl(body.refreshTtlSec, 'refreshTtlSec');
    if (body.revokeOnRotate !== undefined) ctx.state.revokeOnRotate = Boolean(body.revokeOnRotate);
    tokens(ctx);
  });
  r('POST', 'tokens/issue', (ctx) =>
    ok(ctx, ctx.state.issuePair(optionalUsername(ctx, ctx.body.length ? ctx.json() : {}))),
  );
  r('POST', 'tokens/expire', (ctx) => {
    const body = ctx.json();
    const entry = ctx.state.tokens.get(body.token);
    if (!entry) throw new HttpError(404, 'Unknown token');
    entry.expiresAt = ctx.state.now();
    ok(ctx, { expired: true, kind: entry.kind });
  });
  r('POST', 'deeplink', (ctx) => {
    const pair = ctx.state.issuePair(optionalUsername(ctx, ctx.body.length ? ctx.json() : {}));
    ok(ctx, {
      ...pair,
      url: `knra://auth?access=${encodeURIComponent(pair.accessToken)}&refresh=${encodeURIComponent(pair.refreshToken)}`,
    });
  });

  r('GET', 'mailbox', (ctx) => {
    const to = ctx.query.get('to');
    ok(
      ctx,
      to ? ctx.state.mailbox.filter((m) => m.to.toLowerCase() === to.toLowerCase()) : ctx.state.mailbox,
    );
  });
  r('DELETE', 'mailbox', (ctx) => {
    ctx.state.mailbox = [];
    ok(ctx, { cleared: true });
  });

  r('GET', 'ws/connections', (ctx) => ok(ctx, svc.events.list()));
  r('GET', 'ws/messages', (ctx) => ok(ctx, sinceFilter(svc.events.messages, ctx.query)));
  r('DELETE', 'ws/messages', (ctx) => {
    svc.events.messages = [];
    ok(ctx, { cleared: true });
  });
  r('POST', 'ws/push', (ctx) => {
    const body = ctx.json();
    const sent = svc.events.push(body);
    if (sent === null) throw new HttpError(400, 'Give "text", "json" or "binaryBase64"');
    ok(ctx, { sent });
  });
  r('POST', 'ws/drop', (ctx) => {
    const body = ctx.body.length ? ctx.json() : {};
    if (body.mode !== undefined && !['close', 'terminate'].includes(body.mode))
      throw new HttpError(400, '"mode" must be "close" or "terminate"');
    ok(ctx, { dropped: svc.events.dropConnections(body) });
  });

  r('POST', 'ws/mute', (ctx) => {
    const body = ctx.body.length ? ctx.json() : {};
    ok(ctx, { muted: svc.events.mute(body) });
  });

  r('GET', 'i', (ctx) => ok(ctx, ctx.state.internetInfo));
  r('POST', 'i', (ctx) => {
    const body = ctx.json();
    for (const k of ['country', 'city', 'ip']) {
      if (body[k] !== undefined) {
        if (body[k] !== null && typeof body[k] !== 'string')
          throw new HttpError(400, `"${k}" must be a text or null`);
        ctx.state.internetInfo[k] = body[k];
      }
    }
    ok(ctx, ctx.state.internetInfo);
  });

  r('GET', 'update', (ctx) => ok(ctx, svc.update.status()));
  r('POST', 'update', (ctx) => {
    svc.update.setSwitches(ctx.json());
    ok(ctx, svc.update.status());
  });
  r('POST', 'update/publish', async (ctx) => ok(ctx, await svc.update.publish(ctx.json())));

  const discordState = () => {
    if (!svc.discord) throw new HttpError(409, 'The Discord listener is off in this run');
    return svc.discord;
  };
  const discordStatus = (ctx) => {
    const d = discordState();
    ok(ctx, {
      listening: Boolean(d.server),
      socketPath: d.socketPath,
      dir: d.dir,
      refuseHandshake: d.refuseHandshake,
      connections: d.sockets.size,
    });
  };
  r('GET', 'discord', discordStatus);
  r('POST', 'discord', async (ctx) => {
    const d = discordState();
    const body = ctx.json();
    if (body.refuseHandshake !== undefined) d.refuseHandshake = Boolean(body.refuseHandshake);
    if (body.listening === true) await d.start();
    if (body.listening === false) await d.stop();
    discordStatus(ctx);
  });
  r('GET', 'discord/frames', (ctx) => ok(ctx, sinceFilter(discordState().frames, ctx.query)));
  r('DELETE', 'discord/frames', (ctx) => {
    discordState().frames = [];
    ok(ctx, { cleared: true });
  });
  r('POST', 'discord/drop', (ctx) => ok(ctx, { dropped: discordState().dropConnections() }));

  r('GET', 'sources', (ctx) => ok(ctx, { plan: ctx.state.sourcePlan, overrides: ctx.state.sourceOverrides }));
  r('POST', 'sources', (ctx) => {
    const body = ctx.json();
    if (!ORIGINS.includes(body.origin))
      throw new HttpError(400, `"origin" must be one of ${ORIGINS.join(', ')}`);
    if (typeof body.translation !== 'string') throw new HttpError(400, '"translation" must be a text');
    const o = { origin: body.origin, translation: body.translation };
    for (const k of ['anime_id', 'episode']) {
      if (body[k] !== undefined) {
        if (!Number.isInteger(body[k])) throw new HttpError(400, `"${k}" must be a whole number`);
        o[k] = body[k];
      }
    }
    if (body.status !== undefined) {
      if (!Number.isInteger(body.status) || body.status < 400 || body.status > 599)
        throw new HttpError(400, '"status" must be 400 to 599');
      o.status = body.status;
      if (body.message !== undefined) o.message = String(body.message);
      o.entries = [];
    } else {
      o.entries = validateEntries(body.entries ?? []);
    }
    ctx.state.sourceOverrides.push(o);
    ok(ctx, o);
  });
  r('DELETE', 'sources', (ctx) => {
    ctx.state.sourceOverrides = [];
    ok(ctx, { cleared: true });
  });

  r('GET', 'kodiklink', (ctx) => ok(ctx, { link: ctx.state.kodikLinkOverride }));
  r('POST', 'kodiklink', (ctx) => {
    const body = ctx.json();
    if (typeof body.link !== 'string') throw new HttpError(400, '"link" must be a text');
    ctx.state.kodikLinkOverride = body.link;
    ok(ctx, { link: body.link });
  });
  r('DELETE', 'kodiklink', (ctx) => {
    ctx.state.kodikLinkOverride = null;
    ok(ctx, { link: null });
  });

  r('GET', 'reports', (ctx) => ok(ctx, ctx.state.reports));
  r('GET', 'saves', (ctx) => {
    const u = ctx.query.get('username');
    ok(
      ctx,
      ctx.state.saves.filter((s) => !u || s.username === u),
    );
  });
  r('POST', 'presence', (ctx) => {
    const body = ctx.json();
    const username = optionalUsername(ctx, body);
    const entry = { username };
    for (const k of [
      'anime_id',
      'anime_title',
      'episode',
      'translation',
      'time',
      'ageSec',
      'live',
      'updated_at',
    ]) {
      if (body[k] !== undefined) entry[k] = body[k];
    }
    ctx.state.presence = ctx.state.presence.filter((p) => p.username !== username);
    ctx.state.presence.push(entry);
    ok(ctx, ctx.state.presenceEntries([username])[0]);
  });
  r('GET', 'uploads', (ctx) =>
    ok(
      ctx,
      [...ctx.state.uploads.entries()].map(([key, u]) => ({
        key,
        contentType: u.contentType,
        size: u.data.length,
        filename: u.filename,
        time: u.time,
      })),
    ),
  );
}
