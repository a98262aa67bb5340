import { http, HttpResponse } from 'msw';
import { describe, expect, it, vi } from 'vitest';
import { settle, withFakeHost, type FakeHost } from '../test/fakeHost';
import { setupMockServer } from '../test/msw';
import { API } from '../test/service';
import { api, ApiError } from './api';
import { clearSession, readToken, storedTokenKey } from './session';
import { createCommonStore } from './store';

const server = setupMockServer();

let host: FakeHost;
withFakeHost((h) => (host = h));

type Tokens = Partial<Record<'access' | 'refresh' | 'refreshTime', string>>;
const seed = (tokens: Tokens) => {
  for (const [name, value] of Object.entries(tokens)) document.cookie = `${name}=${value}; max-age=600`;
};

interface Renewal {
  /** 0: a network failure. */
  status: number;
  body?: unknown;
}

/** Serves users/me plus both renewal paths; records what each received. */
function serve(rotation: Renewal, access: Renewal) {
  const seen = {
    me: [] as (string | null)[],
    rotation: [] as unknown[],
    access: [] as unknown[],
    auth: [] as (string | null)[],
  };
  const reply = ({ status, body }: Renewal) => {
    if (status === 0) return HttpResponse.error();
    if (typeof body === 'string') return new HttpResponse(body, { status });
    return body === undefined
      ? new HttpResponse(null, { status })
      : HttpResponse.json(body as object, { status });
  };
  server.use(
    http.get(`${API}users/me`, ({ request }) => {
      seen.me.push(request.headers.get('Authorization'));
      return HttpResponse.json({ username: 'demo' });
    }),
    http.post(`${API}users/auth/refresh`, async ({ request }) => {
      seen.rotation.push(await request.json());
      seen.auth.push(request.headers.get('Authorization'));
      return reply(rotation);
    }),
    http.post(`${API}users/auth/access`, async ({ request }) => {
      seen.access.push(await request.json());
      seen.auth.push(request.headers.get('Authorization'));
      return reply(access);
    }),
  );
  return seen;
}

const stored = async () => ({
  access: await readToken('access'),
  refresh: await readToken('refresh'),
  refreshTime: (await readToken('refreshTime')) !== null,
});

const ok = { status: 200, body: { accessToken: 'A2', refreshToken: 'R2' } };
const fresh = { status: 200, body: { accessToken: 'A3' } };
const down = { status: 500, body: { message: 'down' } };

describe('request hook', () => {
  it.each([
    {
      name: 'no tokens: no header, no renewal',
      tokens: {},
      rotation: ok,
      access: fresh,
      bearer: null,
      calls: [0, 0],
      after: { access: null, refresh: null, refreshTime: false },
    },
    {
      name: 'all three tokens: no renewal',
      tokens: { access: 'A', refresh: 'R', refreshTime: '1' },
      rotation: ok,
      access: fresh,
      bearer: 'Bearer A',
      calls: [0, 0],
      after: { access: 'A', refresh: 'R', refreshTime: true },
    },
    {
      name: 'rotation due and answered',
      tokens: { access: 'A', refresh: 'R' },
      rotation: ok,
      access: fresh,
      bearer: 'Bearer A2',
      calls: [1, 0],
      after: { access: 'A2', refresh: 'R2', refreshTime: true },
    },
    {
      name: 'rotation due and failing: old access token used',
      tokens: { access: 'A', refresh: 'R' },
      rotation: down,
      access: fresh,
      bearer: 'Bearer A',
      calls: [1, 0],
      after: { access: 'A', refresh: 'R', refreshTime: false },
    },
    {
      name: 'refresh only, rotation not due: access renewal',
      tokens: { refresh: 'R', refreshTime: '1' },
      rotation: ok,
      access: fresh,
      bearer: 'Bearer A3',
      calls: [0, 1],
      after: { access: 'A3', refresh: 'R', refreshTime: true },
    },
    {
      name: 'refresh only, rotation due: rotation then access renewal, whose token wins',
      tokens: { refresh: 'R' },
      rotation: ok,
      access: fresh,
      bearer: 'Bearer A3',
      calls: [1, 1],
      after: { access: 'A3', refresh: 'R2', refreshTime: true },
    },
    {
      name: 'rotation answered with an error status: the access renewal still runs',
      tokens: { refresh: 'R' },
      rotation: down,
      access: fresh,
      bearer: 'Bearer A3',
      calls: [1, 1],
      after: { access: 'A3', refresh: 'R', refreshTime: false },
    },
    {
      name: 'rotation failing on the network: the request goes on as prepared, without access renewal',
      tokens: { refresh: 'R' },
      rotation: { status: 0 },
      access: fresh,
      bearer: null,
      calls: [1, 0],
      after: { access: null, refresh: 'R', refreshTime: false },
    },
    {
      name: 'rotation answer that does not parse: the request goes on as prepared, without access renewal',
      tokens: { refresh: 'R' },
      rotation: { status: 200, body: '{not json' },
      access: fresh,
      bearer: null,
      calls: [1, 0],
      after: { access: null, refresh: 'R', refreshTime: false },
    },
    {
      name: '201 counts as success',
      tokens: { refresh: 'R', refreshTime: '1' },
      rotation: ok,
      access: { status: 201, body: { accessToken: 'A4' } },
      bearer: 'Bearer A4',
      calls: [0, 1],
      after: { access: 'A4', refresh: 'R', refreshTime: true },
    },
    {
      name: '204 is a failure: nothing stored, no header',
      tokens: { refresh: 'R', refreshTime: '1' },
      rotation: ok,
      access: { status: 204 },
      bearer: null,
      calls: [0, 1],
      after: { access: null, refresh: 'R', refreshTime: true },
    },
    {
      name: 'other 2xx statuses fail too, even with tokens in the body',
      tokens: { refresh: 'R', refreshTime: '1' },
      rotation: ok,
      access: { status: 202, body: { accessToken: 'A5' } },
      bearer: null,
      calls: [0, 1],
      after: { access: null, refresh: 'R', refreshTime: true },
    },
    {
      name: 'rotation answer without refreshToken stores nothing',
      tokens: { access: 'A', refresh: 'R' },
      rotation: { status: 200, body: { accessToken: 'A2' } },
      access: fresh,
      bearer: 'Bearer A',
      calls: [1, 0],
      after: { access: 'A', refresh: 'R', refreshTime: false },
    },
    {
      name: 'renewal body that is not JSON: logged, request still sent',
      tokens: { refresh: 'R', refreshTime: '1' },
      rotation: ok,
      access: { status: 200, body: undefined },
      bearer: null,
      calls: [0, 1],
      after: { access: null, refresh: 'R', refreshTime: true },
    },
  ])('$name', async ({ tokens, rotation, access, bearer, calls, after }) => {
    seed(tokens);
    const seen = serve(rotation, access);
    await expect(api.get('users/me')).resolves.toEqual({ username: 'demo' });
    expect(seen.me).toEqual([bearer]);
    expect([seen.rotation.length, seen.access.length]).toEqual(calls);
    // Renewals go out directly: the refresh token read first, no header.
    for (const body of [...seen.rotation, ...seen.access]) expect(body).toEqual({ refreshToken: 'R' });
    expect(seen.auth.every((header) => header === null)).toBe(true);
    expect(await stored()).toEqual(after);
  });

  it('never writes a token to the console when a renewal fails', async () => {
    seed({ refresh: 'SECRET-REFRESH' });
    server.use(
      http.get(`${API}users/me`, () => HttpResponse.json({})),
      http.post(`${API}users/auth/refresh`, () => HttpResponse.error()),
      http.post(`${API}users/auth/access`, () => new HttpResponse('not json', { status: 200 })),
    );
    await api.get('users/me');
    const logged = JSON.stringify(vi.mocked(console.error).mock.calls.map((call) => call.map(String)));
    expect(vi.mocked(console.error)).toHaveBeenCalled();
    expect(logged).not.toContain('SECRET-REFRESH');
  });
});

describe('a sign-out while a request is under way', () => {
  /** A gate the handlers wait on, opened by the test after the sign-out. */
  function gate() {
    let open = () => {};
    const opened = new Promise<void>((resolve) => (open = resolve));
    return { open, opened };
  }
  const signOut = () => clearSession(createCommonStore().dispatch);
  const nothingStored = async () => {
    expect(await stored()).toEqual({ access: null, refresh: null, refreshTime: false });
    for (const name of ['access', 'refresh', 'refreshTime'] as const)
      expect(localStorage.getItem(storedTokenKey(name))).toMatch(/^:\d+$/);
  };

  it.each([
    { name: 'a slow rotation', tokens: { access: 'A', refresh: 'R' }, slow: 'refresh' },
    { name: 'a slow access renewal', tokens: { refresh: 'R', refreshTime: '1' }, slow: 'access' },
    { name: 'a slow rotation before an access renewal', tokens: { refresh: 'R' }, slow: 'refresh' },
  ])('$name answered afterwards stores no token', async ({ tokens, slow }) => {
    seed(tokens);
    const held = gate();
    const renewed: string[] = [];
    const renewal = (path: string, body: object) =>
      http.post(`${API}users/auth/${path}`, async () => {
        renewed.push(path);
        if (path === slow) await held.opened;
        return HttpResponse.json(body);
      });
    server.use(
      renewal('refresh', { accessToken: 'A2', refreshToken: 'R2' }),
      renewal('access', { accessToken: 'A3' }),
      http.get(`${API}users/me`, () => HttpResponse.json({ username: 'demo' })),
    );
    const request = api.get('users/me');
    await vi.waitFor(() => expect(renewed).toContain(slow));
    await signOut();
    held.open();
    await expect(request).rejects.toMatchObject({ name: 'ApiError', status: undefined });
    await settle();
    await nothingStored();
  });

  it('a sign-out while the host seals the renewed tokens keeps them out of storage', async () => {
    seed({ access: 'A', refresh: 'R' });
    const held = gate();
    let sealing = 0;
    host.on('protect_text', async ({ text }) => {
      sealing += 1;
      await held.opened;
      return `sealed.${btoa(String(text))}`;
    });
    server.use(
      http.post(`${API}users/auth/refresh`, () =>
        HttpResponse.json({ accessToken: 'A2', refreshToken: 'R2' }),
      ),
      http.get(`${API}users/me`, () => HttpResponse.json({ username: 'demo' })),
    );
    const request = api.get('users/me');
    await vi.waitFor(() => expect(sealing).toBe(1));
    await signOut();
    held.open();
    await expect(request).rejects.toMatchObject({ status: undefined });
    await settle();
    await nothingStored();
  });

  it.each([
    { name: 'a success', status: 200 },
    { name: 'a refusal (403)', status: 403 },
  ])('fails the answer of a request begun before it ($name), without a status', async ({ status }) => {
    seed({ access: 'A', refresh: 'R', refreshTime: '1' });
    const held = gate();
    let asked = false;
    server.use(
      http.get(`${API}users/me`, async () => {
        asked = true;
        await held.opened;
        return HttpResponse.json({ username: 'demo' }, { status });
      }),
    );
    const request = api.get('users/me');
    await vi.waitFor(() => expect(asked).toBe(true));
    await signOut();
    held.open();
    await expect(request).rejects.toMatchObject({ name: 'ApiError', status: undefined });
    // A request begun after the sign-out gets its answer as usual.
    const after = api.get('users/me');
    if (status === 200) await expect(after).resolves.toEqual({ username: 'demo' });
    else await expect(after).rejects.toMatchObject({ status: 403 });
  });
});

describe('results', () => {
  it('gives parsed JSON, or the text when the body is not JSON', async () => {
    server.use(
      http.get(`${API}json`, () => HttpResponse.json([1, 2])),
      http.get(`${API}text`, () => HttpResponse.text('plain words')),
    );
    await expect(api.get('json')).resolves.toEqual([1, 2]);
    await expect(api.get('text')).resolves.toBe('plain words');
  });

  it('sends records as JSON and reports failures with status and body', async () => {
    let received: unknown;
    server.use(
      http.post(`${API}echo`, async ({ request }) => {
        received = [request.headers.get('Content-Type'), await request.json()];
        return HttpResponse.json({ error: 'nope' }, { status: 403 });
      }),
    );
    const failure = await api.post('echo', { a: 1 }).catch((error: unknown) => error);
    expect(received).toEqual(['application/json', { a: 1 }]);
    expect(failure).toBeInstanceOf(ApiError);
    expect(failure).toMatchObject({ status: 403, body: { error: 'nope' } });
  });

  it('reports a network failure without a status', async () => {
    server.use(http.get(`${API}gone`, () => HttpResponse.error()));
    const failure = await api.get('gone').catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(ApiError);
    expect((failure as ApiError).status).toBeUndefined();
  });
});

describe('the request client', () => {
  it('is loaded by the first request; a load that failed is tried again by the next', async () => {
    vi.resetModules();
    vi.doMock('axios', () => {
      throw new Error('chunk unavailable');
    });
    const fresh = await import('./api');
    const failure = await fresh.api.get('users/me').catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(fresh.ApiError);
    expect((failure as Error).message).toMatch(/^the request client did not load: /);
    expect((failure as ApiError).status).toBeUndefined();

    vi.doUnmock('axios');
    server.use(http.get(`${API}users/me`, () => HttpResponse.json({ username: 'demo' })));
    await expect(fresh.api.get('users/me')).resolves.toEqual({ username: 'demo' });
  });
});
