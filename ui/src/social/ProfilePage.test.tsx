import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { http, HttpResponse } from 'msw';
import { describe, expect, it } from 'vitest';
import { settle, withFakeHost, type FakeHost } from '../test/fakeHost';
import { setupMockServer } from '../test/msw';
import { createRecordingStore, renderRecording } from '../test/render';
import type { UserRecord } from '../core/records';
import { setPageProps, setUserInfo } from '../core/store';
import { LibraryPage } from './LibraryPage';
import { ProfilePage } from './ProfilePage';
import { API, installService, user } from '../test/service';
import { USER_CACHE_FILE } from './userCache';

let host: FakeHost;
withFakeHost((h) => (host = h));
const server = setupMockServer();

const me = user(1, 'demo');
const kitsune = user(5, 'kitsune');

function storeShowing(username: string | undefined, own: UserRecord | null = me) {
  const recording = createRecordingStore();
  recording.store.dispatch(setUserInfo(own));
  recording.store.dispatch(setPageProps(username === undefined ? {} : { username }));
  return recording;
}

const shownName = () =>
  document.querySelector('.profile-avatar-block-info-username')?.textContent?.replace(/^@/, '');
const level = () => document.querySelector('.profile-card-right')?.textContent;
const friendshipButton = () => document.querySelector<HTMLButtonElement>('.profile-friendship-button');

describe('profile', () => {
  it('the own profile: change controls and hint; no user or status request, presence asked once', async () => {
    const world = installService(server);
    renderRecording(<ProfilePage />, storeShowing('demo'));
    expect(
      document.querySelector('.profile-avatar-block-info-username > span:nth-child(2)')!.textContent,
    ).toBe('demo');
    expect(document.querySelector('.hint')!.textContent).toBe('arrow_left_altэто ваше имя пользователя');
    expect(screen.getByLabelText('Сменить баннер').getAttribute('accept')).toBe(
      'image/png, image/jpeg, image/webp',
    );
    expect(screen.getByLabelText('Сменить аватар').getAttribute('accept')).toBe('image/*');
    expect(friendshipButton()).toBeNull();
    await waitFor(() => expect(world.log).toEqual(['GET events/presense?users=demo']));
    await settle();
    expect(world.log).toEqual(['GET events/presense?users=demo']);
  });

  it('another user: the cached record at once, then the fresh one, which is cached; presence asked once', async () => {
    host.files.set(USER_CACHE_FILE, JSON.stringify([{ ...kitsune, level: 3 }, me]));
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    const world = installService(server, { users: [kitsune] });
    server.use(
      http.get(`${API}users/info/kitsune`, async () => {
        await held;
        return HttpResponse.json({ ...kitsune, level: 15 });
      }),
    );
    renderRecording(<ProfilePage />, storeShowing('kitsune'));
    await waitFor(() => expect(level()).toBe('3'));
    expect(screen.queryByLabelText('Сменить аватар')).toBeNull();
    expect(shownName()).toBe('kitsune');
    release();
    await waitFor(() => expect(level()).toBe('15'));
    await waitFor(() =>
      expect(JSON.parse(host.files.get(USER_CACHE_FILE)!)).toEqual([me, { ...kitsune, level: 15 }]),
    );
    expect(world.log.filter((l) => l.startsWith('GET events'))).toEqual([
      'GET events/presense?users=kitsune',
    ]);
  });

  it('a failed lookup keeps the cached record; without one the spinner stays', async () => {
    host.files.set(USER_CACHE_FILE, JSON.stringify([kitsune]));
    installService(server, { failing: ['GET users/info'] });
    const first = renderRecording(<ProfilePage />, storeShowing('kitsune'));
    await waitFor(() => expect(level()).toBe('5'));
    first.unmount();
    renderRecording(<ProfilePage />, storeShowing('stranger'));
    await settle();
    expect(document.querySelector('.profile-block .loader')).not.toBeNull();
    expect(shownName()).toBeUndefined();
  });

  it('no user name: only the spinner, nothing asked', async () => {
    const world = installService(server);
    renderRecording(<ProfilePage />, storeShowing(undefined));
    await settle();
    expect(document.querySelector('.profile-block .loader')).not.toBeNull();
    expect(world.log).toEqual([]);
  });

  it('shows the presence line of the user', async () => {
    installService(server, {
      users: [kitsune],
      presence: [
        {
          username: 'kitsune',
          updated_at: Date.now() / 1000 - 3,
          anime_title: 'A',
          episode: 2,
          translation: 'T',
          time: 61,
        },
      ],
    });
    renderRecording(<ProfilePage />, storeShowing('kitsune'));
    await waitFor(() =>
      expect(document.querySelector('.profile-element-main-info-plays')!.textContent).toBe(
        'смотрит A, 2 серия, T, 01:01',
      ),
    );
  });

  it('another user shown while the page stays open: presence and status are asked for again', async () => {
    const tanuki = user(7, 'tanuki');
    const world = installService(server, {
      users: [kitsune, tanuki],
      status: { kitsune: 'friend', tanuki: 'received' },
    });
    const { store } = renderRecording(<ProfilePage />, storeShowing('kitsune'));
    await waitFor(() => expect(friendshipButton()?.textContent).toBe('Удалить из друзей'));
    act(() => void store.dispatch(setPageProps({ username: 'tanuki' })));
    await waitFor(() => expect(friendshipButton()?.textContent).toBe('Предлагает подружиться'));
    expect(shownName()).toBe('tanuki');
    const asked = (prefix: string) => world.log.filter((l) => l.startsWith(prefix));
    expect(asked('GET events')).toEqual([
      'GET events/presense?users=kitsune',
      'GET events/presense?users=tanuki',
    ]);
    expect(asked('GET users/friends/status')).toEqual([
      'GET users/friends/status/kitsune',
      'GET users/friends/status/tanuki',
    ]);
  });
});

describe('friendship button', () => {
  it('removes a friend and adds them again: each press one request, each success the next label', async () => {
    const world = installService(server, { users: [kitsune], status: { kitsune: 'friend' } });
    renderRecording(<ProfilePage />, storeShowing('kitsune'));
    await waitFor(() => expect(friendshipButton()?.textContent).toBe('Удалить из друзей'));
    fireEvent.click(friendshipButton()!);
    await waitFor(() => expect(friendshipButton()?.textContent).toBe('Добавить в друзья'));
    fireEvent.click(friendshipButton()!);
    await waitFor(() => expect(friendshipButton()?.textContent).toBe('Заявка отправлена'));
    fireEvent.click(friendshipButton()!);
    await settle();
    expect(world.log.filter((l) => !l.startsWith('GET'))).toEqual([
      'DELETE users/friends/kitsune',
      'PUT users/friends/requests/kitsune',
    ]);
  });

  it('accepting an offer turns it into a friendship', async () => {
    installService(server, { users: [kitsune], status: { kitsune: 'received' } });
    renderRecording(<ProfilePage />, storeShowing('kitsune'));
    await waitFor(() => expect(friendshipButton()?.textContent).toBe('Предлагает подружиться'));
    fireEvent.click(friendshipButton()!);
    await waitFor(() => expect(friendshipButton()?.textContent).toBe('Удалить из друзей'));
  });

  it('a refused change keeps the label', async () => {
    const world = installService(server, {
      users: [kitsune],
      status: { kitsune: 'friend' },
      failing: ['DELETE'],
    });
    renderRecording(<ProfilePage />, storeShowing('kitsune'));
    await waitFor(() => expect(friendshipButton()?.textContent).toBe('Удалить из друзей'));
    fireEvent.click(friendshipButton()!);
    await waitFor(() => expect(world.log).toContain('DELETE users/friends/kitsune'));
    await settle();
    expect(friendshipButton()?.textContent).toBe('Удалить из друзей');
  });

  it('a status that cannot be read offers no change of friendship, only to ask again', async () => {
    const world = installService(server, {
      users: [kitsune],
      status: { kitsune: 'friend' },
      failing: ['GET users/friends/status'],
    });
    renderRecording(<ProfilePage />, storeShowing('kitsune'));
    await waitFor(() =>
      expect(friendshipButton()?.textContent).toBe('Не удалось загрузить статус. Повторить'),
    );
    expect(document.querySelector('.profile-avatar-block-info-buttons .loader')).toBeNull();
    world.failing = [];
    fireEvent.click(friendshipButton()!);
    await waitFor(() => expect(friendshipButton()?.textContent).toBe('Удалить из друзей'));
    expect(world.log.filter((l) => !l.startsWith('GET'))).toEqual([]);
    expect(world.log.filter((l) => l.startsWith('GET users/friends/status'))).toHaveLength(2);
  });
});

describe('library', () => {
  function serveLibrary(ids: number[]) {
    const asked: (string | null)[] = [];
    server.use(
      http.get(`${API}episodes/saves/recently`, () => HttpResponse.json(ids)),
      http.get(`${API}anime/ids`, ({ request }) => {
        const wanted = new URL(request.url).searchParams.get('ids');
        asked.push(wanted);
        const list = wanted ? wanted.split(',').map(Number) : [];
        return HttpResponse.json(list.map((id) => ({ id, titles: { russian: `Аниме ${id}` } })));
      }),
    );
    return asked;
  }
  const titles = () =>
    [...document.querySelectorAll('.index-block-content-element-title')].map((e) => e.textContent);

  it('shows the first 15 of the recently watched, in the order of the answer', async () => {
    const ids = Array.from({ length: 20 }, (_, i) => 40 - i);
    const asked = serveLibrary(ids);
    renderRecording(<LibraryPage />);
    expect(document.querySelector('.search_loader .loader')).not.toBeNull();
    await waitFor(() => expect(titles()).toHaveLength(15));
    expect(asked).toEqual([ids.slice(0, 15).join(',')]);
    expect(titles()[0]).toBe('Аниме 40');
    expect(document.querySelector('.search_loader')).toBeNull();
  });

  it('nothing watched still asks with an empty list and shows the title alone', async () => {
    const asked = serveLibrary([]);
    renderRecording(<LibraryPage />);
    await waitFor(() => expect(document.querySelector('.search_loader')).toBeNull());
    expect(asked).toEqual(['']);
    expect(titles()).toEqual([]);
    expect(document.querySelector('.search-page-block-title')!.textContent).toBe('Недавно смотрели');
  });
});
