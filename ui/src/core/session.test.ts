import { describe, expect, it } from 'vitest';
import { withFakeHost, sealed, settle, type FakeHost } from '../test/fakeHost';
import { clearSession, prefetchToken, readToken, storedTokenKey, writeToken } from './session';
import { createCommonStore, selectCommonState, setUserInfo } from './store';

let host: FakeHost;
withFakeHost((h) => (host = h));

const now = () => Math.floor(Date.now() / 1000);
const mirror = () => JSON.parse(host.files.get('local-storage.json') ?? '{}');

interface ReadCase {
  name: string;
  cookie: string;
  stored: string | null;
  want: string | null;
  /** The host's error for every unprotect_text call. */
  unprotect?: string;
}

describe('readToken', () => {
  it.each<ReadCase>([
    {
      name: 'a cookie wins over the stored value',
      cookie: 'refresh=COOKIE',
      stored: `${sealed('STORED')}:+60`,
      want: 'COOKIE',
    },
    {
      name: 'an empty cookie falls back to the stored value',
      cookie: 'refresh=',
      stored: `${sealed('STORED')}:+60`,
      want: 'STORED',
    },
    {
      name: 'a cookie whose name only begins with the token name is ignored',
      cookie: 'refreshTime=123',
      stored: null,
      want: null,
    },
    {
      name: 'a protected stored value is unprotected',
      cookie: '',
      stored: `${sealed('tok:en')}:+60`,
      want: 'tok:en',
    },
    { name: 'an old plain stored value reads as plain text', cookie: '', stored: 'PLAIN:+60', want: 'PLAIN' },
    {
      name: 'a protected value that does not open is no token, not a plain one',
      cookie: '',
      stored: 'sealed.%%%:+60',
      want: null,
    },
    {
      name: 'any other failure of the host to open a value is no token',
      cookie: '',
      stored: `${sealed('X')}:+60`,
      unprotect: 'key file is damaged',
      want: null,
    },
    {
      name: 'an expired stored value counts as missing',
      cookie: '',
      stored: `${sealed('OLD')}:-1`,
      want: null,
    },
    { name: 'a missing expiry counts as 0', cookie: '', stored: sealed('X'), want: null },
    { name: 'an unreadable expiry counts as 0', cookie: '', stored: `${sealed('X')}:soon`, want: null },
  ])('$name', async ({ cookie, stored, want, unprotect }) => {
    if (unprotect)
      host.on('unprotect_text', () => {
        throw unprotect;
      });
    if (cookie) document.cookie = `${cookie}; max-age=600`;
    if (stored !== null) {
      // "+60" / "-1": seconds from now.
      const value = stored.replace(/:([+-]\d+)$/, (_, offset: string) => `:${now() + Number(offset)}`);
      localStorage.setItem(storedTokenKey('refresh'), value);
    }
    expect(await readToken('refresh')).toBe(want);
  });
});

describe('prefetchToken', () => {
  const unprotects = () => host.calls.filter((c) => c.cmd === 'unprotect_text').length;

  it('serves the next read of its token only; a write in between sends that read to the host again', async () => {
    localStorage.setItem(storedTokenKey('refresh'), `${sealed('EARLY')}:${now() + 60}`);
    prefetchToken('refresh');
    expect(unprotects()).toBe(1);
    expect(await readToken('refresh')).toBe('EARLY');
    expect(unprotects()).toBe(1);
    expect(await readToken('refresh')).toBe('EARLY');
    expect(unprotects()).toBe(2);

    prefetchToken('refresh');
    await writeToken('refresh', 'NEWER', 600);
    document.cookie = 'refresh=; max-age=0';
    expect(await readToken('refresh')).toBe('NEWER');
    expect(unprotects()).toBe(4);
  });
});

describe('writeToken', () => {
  it('writes the cookie and a protected stored value with its expiry, mirrored to the file', async () => {
    await writeToken('access', 'SECRET', 43200);
    await settle();
    expect(document.cookie).toContain('access=SECRET');
    const value = localStorage.getItem('accessauth_token')!;
    expect(value).not.toContain('SECRET');
    const [text, expiry] = value.split(':');
    expect(text).toBe(sealed('SECRET'));
    expect(Math.abs(Number(expiry) - (now() + 43200))).toBeLessThanOrEqual(1);
    expect(mirror().accessauth_token).toBe(value);
    expect(host.files.get('local-storage.json')).not.toContain('SECRET');
  });

  it('rewrites an old plain value in protected form', async () => {
    localStorage.setItem('refreshauth_token', `PLAIN:${now() + 60}`);
    await writeToken('refresh', 'PLAIN', 60);
    expect(localStorage.getItem('refreshauth_token')!.startsWith(sealed('PLAIN') + ':')).toBe(true);
  });

  it('stores nothing in the clear when the host cannot protect, and keeps the cookie', async () => {
    host.on('protect_text', () => {
      throw 'no key';
    });
    await writeToken('access', 'SECRET', 60);
    await settle();
    expect(localStorage.getItem('accessauth_token')).toBeNull();
    expect(host.files.has('local-storage.json')).toBe(false);
    expect(document.cookie).toContain('access=SECRET');
    expect(console.error).toHaveBeenCalled();
  });
});

describe('clearSession', () => {
  it('leaves no token, in cookies or stored values, and empties only the user', async () => {
    for (const name of ['access', 'refresh', 'refreshTime'] as const)
      await writeToken(name, 'T-' + name, 600);
    const store = createCommonStore();
    store.dispatch(setUserInfo({ username: 'demo' }));
    const before = selectCommonState(store.getState());
    const started = now();
    await clearSession(store.dispatch);
    // The clock may pass a second's boundary during the clearing.
    const expired = new Set([`:${started - 1}`, `:${now() - 1}`]);
    for (const name of ['access', 'refresh', 'refreshTime'] as const) {
      expect(await readToken(name)).toBeNull();
      expect(expired).toContain(localStorage.getItem(storedTokenKey(name)));
    }
    expect(selectCommonState(store.getState())).toEqual({ ...before, userInfo: null });
  });
});
