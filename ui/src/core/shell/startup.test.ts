import { delay, http, HttpResponse } from 'msw';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, sealed, settle, type FakeHost } from '../../test/fakeHost';
import { setupMockServer } from '../../test/msw';
import { clearSession, readToken } from '../session';
import { createAppStore, type AppStore } from '../store';
import { startApp } from './startup';

const API = 'https://api.kinora.example/';
const EVENTS = 'https://events.kinora.example';
const server = setupMockServer();

let host: FakeHost;
let requests: string[];
beforeEach(() => {
  host = installFakeHost();
  requests = [];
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
const user = (store: AppStore) => store.getState().common.common.userInfo;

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
    expect(store.getState().common.common.internetInfo).toEqual({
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

  it('starts the events channel once per run, across sign-out and sign-in', async () => {
    sessionInMirrorOnly();
    serveMe(() => HttpResponse.json({ username: 'demo' }));
    const startEventsChannel = vi.fn();
    const store = createAppStore();
    const app = startApp(store, { startEventsChannel });
    await app.started;
    await settle();
    expect(startEventsChannel).toHaveBeenCalledTimes(1);
    await clearSession(store.dispatch);
    expect(user(store)).toBeNull();
    await app.signIn('A', 'R');
    await settle();
    expect(user(store)).toEqual({ username: 'demo' });
    expect(startEventsChannel).toHaveBeenCalledTimes(1);
  });
});

describe('deep links at start-up', () => {
  it('routes the link that started the program', async () => {
    host.on('plugin:deep-link|get_current', () => ['knra://anime?id=7']);
    const store = createAppStore();
    await startApp(store).started;
    expect(store.getState().common.common).toMatchObject({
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
