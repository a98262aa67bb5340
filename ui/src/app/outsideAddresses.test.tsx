// Addresses from the service, a deep link or a setting reach pictures, CSS
// backgrounds and the system opener only as web addresses. Each sink is
// driven through its own component or function.
import { afterEach, describe, expect, it } from 'vitest';
import { SearchPage } from '../catalog/SearchPage';
import { ProfilePage } from '../social/ProfilePage';
import { UserRow } from '../social/UserRow';
import { settle, withFakeHost, type FakeHost } from '../test/fakeHost';
import { renderWithProviders } from '../test/render';
import { AnimeCard } from '../core/AnimeCard';
import { setStoredValue } from '../core/persistence';
import { RECENT_SEARCHES_KEY } from '../core/recentSearches';
import { openExternal } from '../core/session';
import { Sidebar } from '../core/shell/Sidebar';
import { setPageProps, setUserInfo } from '../core/store';

let host: FakeHost;
withFakeHost((h) => (host = h));
afterEach(() => {
  delete window.__KINORA_SETTINGS__;
});

const HOSTILE: [string, string][] = [
  ['javascript', 'javascript:alert(1)'],
  ['javascript, mixed case', 'JaVaScRiPt:alert(1)'],
  ['javascript, leading spaces', '   javascript:alert(1)'],
  ['javascript, control characters', '\u0001\u0002java\tscript:alert(1)'],
  ['data', 'data:image/svg+xml,<svg onload="alert(1)"/>'],
  ['data, upper case', 'DATA:image/png;base64,AAAA'],
  ['file', 'file:///etc/passwd'],
  ['the app', 'kinora://app/index.html'],
  ['blob', 'blob:kinora://app/8f1e0000-0000-4000-8000-000000000000'],
];

const srcOf = (selector: string) => document.querySelector(selector)?.getAttribute('src') ?? null;

describe('service pictures', () => {
  it.each(HOSTILE)('an anime card draws no picture of %s', (_name, raw) => {
    renderWithProviders(<AnimeCard anime={{ id: 1, poster: raw, horizontal_poster: raw }} />);
    expect(document.querySelector('img')?.getAttribute('src') ?? null).toBeNull();
  });

  it('an anime card draws a web picture', () => {
    renderWithProviders(<AnimeCard anime={{ id: 1, poster: ' https://media.example/p.png' }} />);
    expect(srcOf('img')).toBe('https://media.example/p.png');
  });

  it.each(HOSTILE)('a recent search draws no picture of %s', async (_name, raw) => {
    await setStoredValue(RECENT_SEARCHES_KEY, JSON.stringify([{ anime_id: 1, title: 'A', pic: raw }]));
    renderWithProviders(<SearchPage />);
    expect(document.querySelector('.search_recent_element_pic')).not.toBeNull();
    expect(srcOf('.search_recent_element_pic')).toBeNull();
  });
});

// The media host is a setting; a hostile one must not turn into a picture.
describe('user pictures from the media host', () => {
  const withMediaHost = (raw: string) => {
    window.__KINORA_SETTINGS__ = { KINORA_MEDIA_URL: raw };
  };

  it.each(HOSTILE)('the sidebar, a row and a profile draw no picture of %s', async (_name, raw) => {
    withMediaHost(raw);
    const { store } = renderWithProviders(
      <>
        <Sidebar />
        <UserRow user={{ username: 'kitsune' }} />
        <ProfilePage />
      </>,
    );
    store.dispatch(setUserInfo({ id: 'u-1', username: 'demo', level: 1 }));
    store.dispatch(setPageProps({ username: 'demo' }));
    await settle();
    expect(document.querySelector('.nav-user-avatar')).not.toBeNull();
    expect(srcOf('.nav-user-avatar')).toBeNull();
    expect(srcOf('.profile-banner-image')).toBeNull();
    expect(srcOf('.profile-avatar-avatar-image')).toBeNull();
    const avatar = document.querySelector<HTMLElement>('.friends-block-element-avatar')!;
    expect(avatar.style.backgroundImage).toBe('');
  });

  it.each([
    ['a quote and a bracket', 'x"); background: url("https://evil.example/'],
    ['a backslash and a newline', 'x\\"\n;color:red'],
  ])('a user name with %s stays inside the row avatar’s url()', (_name, username) => {
    renderWithProviders(<UserRow user={{ username }} />);
    const avatar = document.querySelector<HTMLElement>('.friends-block-element-avatar')!;
    expect(avatar.style.length).toBe(1);
    expect(avatar.style.backgroundImage).toMatch(
      /^url\("https:\/\/media\.kinora\.example\/media\/user\/[^"]*\/60"\)$/,
    );
    expect(avatar.style.color).toBe('');
  });
});

describe('the system opener', () => {
  const opened = () => host.calls.filter((c) => c.cmd === 'plugin:opener|open_path').map((c) => c.args.path);

  it.each([...HOSTILE, ['a relative path', '/auth/goapp'] as [string, string]])(
    'opens nothing for %s',
    async (_name, raw) => {
      openExternal(raw);
      await settle();
      expect(opened()).toEqual([]);
    },
  );

  it.each([
    ['https://kinora.example/auth/goapp', 'https://kinora.example/auth/goapp'],
    ['  HTTP://knra.kinora.example/anime/5', 'http://knra.kinora.example/anime/5'],
  ])('opens the web address %s', async (raw, sent) => {
    openExternal(raw);
    await settle();
    expect(opened()).toEqual([sent]);
  });
});
