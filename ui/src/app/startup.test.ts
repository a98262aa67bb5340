import { delay, http, HttpResponse } from 'msw';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clearSession, readToken } from '../core/session';
import {
  selectCommonState,
  selectHomePageLists,
  selectInternetInfo,
  selectUserInfo,
  type AppStore,
} from '../core/store';
import { installFakeHost, sealed, settle, type FakeHost } from '../test/fakeHost';
import { setupMockServer } from '../test/msw';
import { API } from '../test/service';
import { FIRST_SCREEN_WAIT_MS, startApp } from './startup';
import { createAppStore } from './store';

// What the start-up work asks of the events channel, in order ("made" once
// per channel, then "start" and "stop"); the real channel has its own tests.
const channelLog = vi.hoisted(() => [] as string[]);
vi.mock('../social/EventsChannel', () => ({
  createEventsChannel: () => {
    channelLog.push('made');
    return { start: () => channelLog.push('start'), stop: () => channelLog.push('stop') };
  },
}));

const EVENTS = 'https://events.kinora.example';
const server = setupMockServer();

let host: FakeHost;
let requests: string[];
beforeEach(() => {
  host = installFakeHost();
  requests = [];
  channelLog.length = 0;
  server.events.on('request:start', ({ request }) => void requests.push(new URL(request.url).pathname));
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => {
  server.events.removeAllListeners();
  host.remove();
  vi.restoreAllMocks();
});

const later = () => Math.floor(Date.now() / 1000) + 600;
/** A session kept only in the mirror file, as after a loss of the web view's data. */
function sessionInMirrorOnly() {
  host.files.set(
    'local-storage.json',
    JSON.stringify({
      accessauth_token: `${sealed('A')}:${later()}`,
      refreshauth_token: `${sealed('R')}:${later()}`,
      refreshTimeauth_token: `${sealed('1')}:${later()}`,
    }),
  );
}
const user = (store: AppStore) => selectUserInfo(store.getState());

function serveMe(...answers: (() => Response | Promise<Response>)[]) {
  let call = 0;
  server.use(
    http.get(`${API}users/me`, () => answers[Math.min(call++, answers.length - 1)]()),
    http.get(`${EVENTS}/i`, () => HttpResponse.json({ country: 'DE', city: 'Berlin', ip: '10.0.0.1' })),
  );
}

describe('start-up', () => {
  it('without a stored session shows sign-in and requests nothing', async () => {
    serveMe(() => HttpResponse.json({ username: 'demo' }));
    const store = createAppStore();
    await startApp(store).started;
    await settle();
    expect(user(store)).toBeNull();
    expect(requests).toEqual([]);
  });

  it('sees a session kept only in the mirror file at the first start, and loads the user', async () => {
    sessionInMirrorOnly();
    serveMe(() => HttpResponse.json({ id: 'u-1', username: 'demo', level: 3, extra: true }));
    const store = createAppStore();
    await startApp(store).started;
    await settle();
    expect(user(store)).toEqual({ id: 'u-1', username: 'demo', level: 3, extra: true });
    expect(selectInternetInfo(store.getState())).toEqual({
      country: 'DE',
      city: 'Berlin',
      ip: '10.0.0.1',
    });
    expect(requests.sort()).toEqual(['/i', '/users/me']);
    expect(JSON.parse(host.files.get('userinfo.json')!)).toEqual(user(store));
  });

  it('shows the cached user while users/me is on its way; other failures keep it', async () => {
    sessionInMirrorOnly();
    host.files.set('userinfo.json', JSON.stringify({ username: 'cached' }));
    serveMe(async () => {
      await delay(30);
      return HttpResponse.json({}, { status: 500 });
    });
    const store = createAppStore();
    const app = startApp(store);
    await settle(5);
    expect(user(store)).toEqual({ username: 'cached' });
    await app.started;
    await delay(60);
    expect(user(store)).toEqual({ username: 'cached' });
  });

  it('after a 403 does not load again until the next sign-in', async () => {
    sessionInMirrorOnly();
    host.files.set('userinfo.json', JSON.stringify({ username: 'cached' }));
    serveMe(
      () => HttpResponse.json({}, { status: 403 }),
      () => HttpResponse.json({}, { status: 403 }),
      () => HttpResponse.json({ username: 'again' }),
    );
    const store = createAppStore();
    const app = startApp(store);
    await app.started;
    await settle(20);
    expect(user(store)).toBeNull();
    expect(requests.filter((path) => path === '/users/me')).toHaveLength(1);

    await app.signIn('A2', 'R2');
    await settle(20);
    // The sign-in's load meets the second 403; the third request only comes with another sign-in.
    expect(requests.filter((path) => path === '/users/me')).toHaveLength(2);
    await app.signIn('A3', 'R3');
    await settle(20);
    expect(user(store)).toEqual({ username: 'again' });
  });

  it.each([
    { name: 'no content (204)', answer: () => new HttpResponse(null, { status: 204 }) },
    {
      name: 'null',
      answer: () => new HttpResponse('null', { headers: { 'Content-Type': 'application/json' } }),
    },
    { name: 'a list', answer: () => HttpResponse.json([{ username: 'x' }]) },
    { name: 'a text', answer: () => HttpResponse.text('ok') },
    { name: 'an empty record', answer: () => HttpResponse.json({}) },
    { name: 'a number for a name', answer: () => HttpResponse.json({ username: 5, level: 3 }) },
    { name: 'an empty name', answer: () => HttpResponse.json({ username: '' }) },
    { name: 'a list for a name', answer: () => HttpResponse.json({ username: ['demo'] }) },
  ])('a users/me answer that is no user record ($name) is a failed load, asked once', async ({ answer }) => {
    sessionInMirrorOnly();
    host.files.set('userinfo.json', JSON.stringify({ username: 'cached' }));
    serveMe(answer);
    const store = createAppStore();
    await startApp(store).started;
    await settle(30);
    expect(requests.filter((path) => path === '/users/me')).toHaveLength(1);
    expect(user(store)).toEqual({ username: 'cached' });
    expect(JSON.parse(host.files.get('userinfo.json')!)).toEqual({ username: 'cached' });
    expect(console.error).toHaveBeenCalledWith('Ошибка загрузки:', expect.any(String));
  });

  it.each([
    { name: 'an empty record', cached: {} },
    { name: 'a number for a name', cached: { username: 5 } },
  ])('a cached file without a user name ($name) names nobody; users/me is waited for', async ({ cached }) => {
    sessionInMirrorOnly();
    host.files.set('userinfo.json', JSON.stringify(cached));
    let answer = () => {};
    const answered = new Promise<void>((resolve) => (answer = resolve));
    serveMe(async () => {
      await answered;
      return HttpResponse.json({ username: 'demo' });
    });
    const store = createAppStore();
    const app = startApp(store);
    await vi.waitFor(() => expect(requests).toContain('/users/me'));
    expect(user(store)).toBeNull();
    answer();
    await app.started;
    await vi.waitFor(() => expect(user(store)).toEqual({ username: 'demo' }));
  });

  it.each([
    { name: 'with a cached user', cached: true },
    { name: 'without a cached user', cached: false },
  ])('a sign-out while the start-up load waits for users/me stays signed out ($name)', async ({ cached }) => {
    sessionInMirrorOnly();
    if (cached) host.files.set('userinfo.json', JSON.stringify({ username: 'cached' }));
    serveMe(async () => {
      await delay(80);
      return HttpResponse.json({ username: 'late' });
    });
    const store = createAppStore();
    const app = startApp(store);
    await vi.waitFor(() => expect(requests).toContain('/users/me'));
    await clearSession(store.dispatch);
    expect(user(store)).toBeNull();
    await app.started;
    await delay(120);
    await settle();
    expect(user(store)).toBeNull();
    expect(host.files.has('userinfo.json')).toBe(cached);
    if (cached) expect(JSON.parse(host.files.get('userinfo.json')!)).toEqual({ username: 'cached' });
  });

  it('a sign-in after an interrupted load keeps the new user, not the late answer', async () => {
    sessionInMirrorOnly();
    let call = 0;
    server.use(
      http.get(`${API}users/me`, async () => {
        call += 1;
        if (call === 1) {
          await delay(120);
          return HttpResponse.json({ username: 'old' });
        }
        return HttpResponse.json({ username: 'new' });
      }),
      http.get(`${EVENTS}/i`, () => HttpResponse.json({})),
    );
    const store = createAppStore();
    const app = startApp(store);
    await vi.waitFor(() => expect(requests).toContain('/users/me'));
    await clearSession(store.dispatch);
    await app.signIn('A2', 'R2');
    await settle();
    expect(user(store)).toEqual({ username: 'new' });
    await app.started;
    await delay(150);
    expect(user(store)).toEqual({ username: 'new' });
  });

  it('starts the events channel once while the same user is signed in, though the record is replaced', async () => {
    sessionInMirrorOnly();
    host.files.set('userinfo.json', JSON.stringify({ username: 'demo', level: 1 }));
    serveMe(async () => {
      await delay(30);
      return HttpResponse.json({ username: 'demo', level: 2 });
    });
    const store = createAppStore();
    const app = startApp(store);
    await app.started;
    await vi.waitFor(() => expect(user(store)).toEqual({ username: 'demo', level: 2 }));
    await settle();
    expect(channelLog).toEqual(['made', 'start']);
  });

  it('closes the channel at sign-out and opens it again at the next sign-in', async () => {
    sessionInMirrorOnly();
    serveMe(() => HttpResponse.json({ username: 'demo' }));
    const store = createAppStore();
    const app = startApp(store);
    await app.started;
    await settle();
    expect(channelLog).toEqual(['made', 'start']);

    await clearSession(store.dispatch);
    await settle();
    expect(channelLog).toEqual(['made', 'start', 'stop']);

    await app.signIn('A2', 'R2');
    await settle();
    expect(user(store)).toEqual({ username: 'demo' });
    expect(channelLog).toEqual(['made', 'start', 'stop', 'start']);
  });

  it('without a user no channel is made', async () => {
    const store = createAppStore();
    await startApp(store).started;
    await settle();
    expect(channelLog).toEqual([]);
  });
});

describe('the first screen', () => {
  const blockFiles = (prefix: string) =>
    Object.fromEntries(
      [0, 1, 2, 3].map((i) => [
        `home_${i}.json`,
        JSON.stringify([{ id: i, titles: { russian: `${prefix}${i}` } }]),
      ]),
    );

  it('with the files handed over, knows the user and the home blocks without asking the host', async () => {
    sessionInMirrorOnly();
    window.__KINORA_START_FILES__ = {
      'local-storage.json': host.files.get('local-storage.json'),
      'userinfo.json': JSON.stringify({ username: 'cached' }),
      ...blockFiles('given'),
    };
    host.files.clear();
    serveMe(async () => {
      await delay('infinite');
      return HttpResponse.json({});
    });
    vi.resetModules();
    const fresh = await import('./startup');
    const store = (await import('./store')).createAppStore();
    const app = fresh.startApp(store);
    await app.firstScreen;
    expect(user(store)).toEqual({ username: 'cached' });
    expect(selectHomePageLists(store.getState()).map((b) => b.animes[0].titles?.russian)).toEqual([
      'given0',
      'given1',
      'given2',
      'given3',
    ]);
    expect(host.calls.filter((c) => c.cmd === 'read_json')).toEqual([]);
  });

  /** A start as the page makes it: the files handed over, then the boot module, then startApp. */
  async function bootWith(files: Record<string, string | undefined>) {
    window.__KINORA_START_FILES__ = files as Record<string, string>;
    host.files.clear();
    vi.resetModules();
    await import('./boot');
    const fresh = await import('./startup');
    const store = (await import('./store')).createAppStore();
    return { store, app: fresh.startApp(store) };
  }

  it('with a session handed over, names the cached user before the host answers anything', async () => {
    sessionInMirrorOnly();
    const mirror = host.files.get('local-storage.json');
    let open = () => {};
    const opened = new Promise<void>((resolve) => (open = resolve));
    host.on('unprotect_text', async ({ text }) => {
      await opened;
      return atob((text as string).slice('sealed.'.length));
    });
    serveMe(() => HttpResponse.json({ username: 'fresh' }));
    const { store, app } = await bootWith({
      'local-storage.json': mirror,
      'userinfo.json': JSON.stringify({ username: 'cached' }),
    });
    expect(user(store)).toEqual({ username: 'cached' });
    let shown = false;
    void app.firstScreen.then(() => (shown = true));
    await settle();
    expect(shown).toBe(true);
    // Nothing is asked of the service until the token has opened.
    expect(requests).toEqual([]);
    open();
    await app.started;
    await settle();
    expect(requests.sort()).toEqual(['/i', '/users/me']);
  });

  it.each([
    {
      name: 'a token that opens keeps the user until users/me answers',
      tokens: () => ({ access: sealed('A'), refresh: sealed('R'), refreshTime: sealed('1') }),
      after: { username: 'fresh' },
      asked: ['/i', '/users/me'],
    },
    {
      name: 'a token that does not open empties the user and asks nothing',
      tokens: () => ({ refresh: 'sealed.%%%' }),
      after: null,
      asked: [],
    },
  ])('with a session handed over, $name', async ({ tokens, after, asked }) => {
    serveMe(() => HttpResponse.json({ username: 'fresh' }));
    const mirror = Object.entries(tokens()).map(([name, text]) => [
      `${name}auth_token`,
      `${text}:${later()}`,
    ]);
    const { store, app } = await bootWith({
      'local-storage.json': JSON.stringify(Object.fromEntries(mirror)),
      'userinfo.json': JSON.stringify({ username: 'cached' }),
    });
    const seen: unknown[] = [user(store)];
    store.subscribe(() => user(store) !== seen.at(-1) && seen.push(user(store)));
    await app.started;
    await settle();
    expect(seen).toEqual([{ username: 'cached' }, after]);
    expect(requests.sort()).toEqual(asked);
  });

  it('an expired session handed over names nobody at once', async () => {
    const { store } = await bootWith({
      'local-storage.json': JSON.stringify({ refreshauth_token: `${sealed('R')}:1` }),
      'userinfo.json': JSON.stringify({ username: 'cached' }),
    });
    expect(user(store)).toBeNull();
  });

  it('without a session comes when the check ends, with nobody', async () => {
    serveMe(() => HttpResponse.json({ username: 'demo' }));
    const store = createAppStore();
    await startApp(store).firstScreen;
    expect(user(store)).toBeNull();
  });

  it('comes after the wait at most when the host does not answer', async () => {
    // Modules of their own: the reads left waiting would hold the file queues of later tests.
    vi.resetModules();
    const fresh = await import('./startup');
    const store = (await import('./store')).createAppStore();
    vi.useFakeTimers();
    try {
      host.remove();
      let shown = false;
      void fresh.startApp(store).firstScreen.then(() => (shown = true));
      await vi.advanceTimersByTimeAsync(FIRST_SCREEN_WAIT_MS - 1);
      expect(shown).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(shown).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('a sign-in after a sign-out', () => {
  const demo = { username: 'demo', level: 2, email: 'demo@kinora.example' };
  const demoLater = { ...demo, level: 3 };
  const tanuki = { username: 'tanuki', level: 5, email: 'tanuki@kinora.example' };
  const named = (record: unknown) => {
    const r = record as { username: string; level: number } | null;
    return r ? `${r.username}:${r.level}` : null;
  };

  it.each([
    { name: 'another account, by its name', account: 'tanuki', me: tanuki, seen: ['tanuki:5'] },
    {
      name: 'another account, by its address',
      account: 'tanuki@kinora.example',
      me: tanuki,
      seen: ['tanuki:5'],
    },
    { name: 'an account the sign-in does not name', account: undefined, me: tanuki, seen: ['tanuki:5'] },
    // Only the cached record is trusted at once; the fresh one follows.
    { name: 'the same account, by its name', account: 'demo', me: demoLater, seen: ['demo:2', 'demo:3'] },
    {
      name: 'the same account, by its address',
      account: 'DEMO@kinora.example',
      me: demoLater,
      seen: ['demo:2', 'demo:3'],
    },
    { name: 'the same account unnamed', account: undefined, me: demoLater, seen: ['demo:3'] },
  ])('as $name shows only that account and opens one channel', async ({ account, me, seen }) => {
    sessionInMirrorOnly();
    server.use(
      http.get(`${API}users/me`, async ({ request }) => {
        if (request.headers.get('Authorization') === 'Bearer A') return HttpResponse.json(demo);
        await delay(40);
        return HttpResponse.json(me);
      }),
      http.get(`${EVENTS}/i`, () => HttpResponse.json({})),
    );
    const store = createAppStore();
    const app = startApp(store);
    await app.started;
    await settle();
    expect(JSON.parse(host.files.get('userinfo.json')!)).toEqual(demo);
    await clearSession(store.dispatch);
    await settle();
    expect(channelLog).toEqual(['made', 'start', 'stop']);

    const shown: (string | null)[] = [];
    let last = user(store);
    store.subscribe(() => {
      if (user(store) === last) return;
      last = user(store);
      shown.push(named(last));
    });
    await app.signIn('A2', 'R2', account);
    await vi.waitFor(() => expect(user(store)).toEqual(me));
    await settle();
    expect(shown).toEqual(seen);
    expect(channelLog).toEqual(['made', 'start', 'stop', 'start']);
    expect(JSON.parse(host.files.get('userinfo.json')!)).toEqual(me);
  });
});

describe('deep links at start-up', () => {
  it('routes the link that started the program', async () => {
    host.on('plugin:deep-link|get_current', () => ['knra://anime?id=7']);
    const store = createAppStore();
    await startApp(store).started;
    expect(selectCommonState(store.getState())).toMatchObject({
      pageProps: { id: 7 },
      currentPageLoading: 'anime',
    });
  });

  it('signs in from a forwarded link without writing its tokens to the console', async () => {
    serveMe(() => HttpResponse.json({ username: 'demo' }));
    const store = createAppStore();
    await startApp(store).started;
    host.emit('deep-link://new-url', ['knra://auth?access=SECRET-A&refresh=SECRET-R']);
    await settle(20);
    expect(user(store)).toEqual({ username: 'demo' });
    expect(await readToken('refresh')).toBe('SECRET-R');
    const logged = JSON.stringify([vi.mocked(console.log).mock.calls, vi.mocked(console.error).mock.calls]);
    expect(logged).not.toContain('SECRET');
  });

  it('a sign-in link without a refresh token stores nothing', async () => {
    const store = createAppStore();
    await startApp(store).started;
    host.emit('deep-link', 'knra://auth?access=A');
    await settle();
    expect(await readToken('access')).toBeNull();
    expect(requests).toEqual([]);
  });
});

describe('a sign-in link while someone is signed in', () => {
  /** Signed in as "demo"; users/me names whoever the bearer token belongs to. */
  async function signedInApp(meFor: (bearer: string | null) => Response | Promise<Response>) {
    sessionInMirrorOnly();
    server.use(
      http.get(`${API}users/me`, ({ request }) => meFor(request.headers.get('Authorization'))),
      http.get(`${EVENTS}/i`, () => HttpResponse.json({})),
    );
    const store = createAppStore();
    const app = startApp(store);
    await app.started;
    await settle();
    expect(user(store)).toEqual({ username: 'demo' });
    return { store, app };
  }
  const byToken = (bearer: string | null) =>
    HttpResponse.json({ username: bearer === 'Bearer FRIEND-A' ? 'friend' : 'demo' });
  const storedSession = () => ({
    access: localStorage.getItem('accessauth_token'),
    refresh: localStorage.getItem('refreshauth_token'),
    refreshTime: localStorage.getItem('refreshTimeauth_token'),
  });

  it('changes nothing until confirmed, asking with the account the link signs into', async () => {
    const { store, app } = await signedInApp(byToken);
    const before = storedSession();
    host.emit('deep-link://new-url', ['knra://auth?access=FRIEND-A&refresh=FRIEND-R']);
    await vi.waitFor(() => expect(app.accountSwitch.current()?.username).toBe('friend'));
    expect(storedSession()).toEqual(before);
    expect(await readToken('refresh')).toBe('R');
    expect(user(store)).toEqual({ username: 'demo' });

    expect(channelLog).toEqual(['made', 'start']);
    app.accountSwitch.current()!.confirm();
    await vi.waitFor(() => expect(user(store)).toEqual({ username: 'friend' }));
    // The connection was opened with the other account's token.
    await vi.waitFor(() => expect(channelLog).toEqual(['made', 'start', 'stop', 'start']));
    expect(await readToken('access')).toBe('FRIEND-A');
    expect(await readToken('refresh')).toBe('FRIEND-R');
    expect(app.accountSwitch.current()).toBeNull();
  });

  it('once confirmed, names the new account as soon as its tokens are stored, not after users/me', async () => {
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    let friendCalls = 0;
    const { store, app } = await signedInApp(async (bearer) => {
      if (bearer !== 'Bearer FRIEND-A') return HttpResponse.json({ username: 'demo' });
      friendCalls += 1;
      // The link's own check answers; the load after the confirmation waits.
      if (friendCalls > 1) await held;
      return HttpResponse.json({ username: 'friend', level: friendCalls });
    });
    host.emit('deep-link', 'knra://auth?access=FRIEND-A&refresh=FRIEND-R');
    await vi.waitFor(() => expect(app.accountSwitch.current()).not.toBeNull());
    app.accountSwitch.current()!.confirm();
    await vi.waitFor(() => expect(friendCalls).toBe(2));
    expect(user(store)).toEqual({ username: 'friend', level: 1 });
    expect(await readToken('access')).toBe('FRIEND-A');
    release();
    await vi.waitFor(() => expect(user(store)).toEqual({ username: 'friend', level: 2 }));
    await settle();
    expect(channelLog).toEqual(['made', 'start', 'stop', 'start']);
  });

  it('a refusal keeps the session; so does a link whose users/me fails', async () => {
    const { store, app } = await signedInApp((bearer) =>
      bearer === 'Bearer BAD' ? HttpResponse.json({}, { status: 403 }) : byToken(bearer),
    );
    const before = storedSession();
    host.emit('deep-link', 'knra://auth?access=FRIEND-A&refresh=FRIEND-R');
    await vi.waitFor(() => expect(app.accountSwitch.current()).not.toBeNull());
    app.accountSwitch.current()!.refuse();

    host.emit('deep-link', 'knra://auth?access=BAD&refresh=BAD-R');
    await settle(20);
    expect(app.accountSwitch.current()).toBeNull();
    expect(console.error).toHaveBeenCalledWith('sign-in link not used:', expect.any(String));
    expect(storedSession()).toEqual(before);
    expect(user(store)).toEqual({ username: 'demo' });
  });

  it('a link without both tokens asks nothing and asks the service nothing', async () => {
    const { app } = await signedInApp(byToken);
    requests = [];
    host.emit('deep-link', 'knra://auth?access=FRIEND-A');
    await settle(20);
    expect(app.accountSwitch.current()).toBeNull();
    expect(requests).toEqual([]);
  });
});
