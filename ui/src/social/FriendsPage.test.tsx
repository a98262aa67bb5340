import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { settle, withFakeHost, type FakeHost } from '../test/fakeHost';
import { setupMockServer } from '../test/msw';
import { renderRecording } from '../test/render';
import { setPage, setPageProps } from '../core/store';
import { FriendsPage } from './FriendsPage';
import { API, installService, user } from '../test/service';
import { USER_CACHE_FILE } from './userCache';

let host: FakeHost;
withFakeHost((h) => (host = h));
const server = setupMockServer();
afterEach(() => vi.useRealTimers());

const twelve = Array.from({ length: 12 }, (_, i) => user(i + 1));
const names = (root: ParentNode = document) =>
  [...root.querySelectorAll('.friends-block-element-main-info-username')].map((e) => e.textContent);
const blocks = () => [...document.querySelectorAll('.friends-block-content')];
const friendsBlock = () => blocks()[0];
const requestsBlock = () => blocks()[1];
const lines = () =>
  [...friendsBlock().querySelectorAll('.friends-block-element-main-info')].map((info) =>
    [...info.children].map((e) => e.textContent).join(' | '),
  );
const box = () => screen.getByRole('textbox', { name: 'Поиск пользователей' });
const type = (text: string) => fireEvent.change(box(), { target: { value: text } });

describe('friends list', () => {
  it('pages by 5 with one button per page; presence lines from the lookup after each page', async () => {
    const now = Date.now() / 1000;
    const world = installService(server, {
      friends: twelve,
      presence: [
        { username: 'user1', updated_at: now - 31, anime_title: 'A', episode: 1, translation: 'T', time: 5 },
        { username: 'user2', updated_at: now - 10, anime_title: 'A', episode: 3, translation: 'T', time: 75 },
        { username: 'user7', updated_at: now - 2, anime_title: 'B', episode: 9, translation: 'S' },
      ],
    });
    renderRecording(<FriendsPage />);
    await waitFor(() => expect(lines()).toHaveLength(5));
    await waitFor(() =>
      expect(lines()).toEqual([
        'user1 | онлайн',
        'user2 | смотрит A, 3 серия, T, 01:15',
        'user3 | 3 уровень',
        'user4 | 4 уровень',
        'user5 | 5 уровень',
      ]),
    );
    expect(friendsBlock().querySelector('h2')!.textContent).toBe('Друзья (12)');
    const buttons = () => [...document.querySelectorAll<HTMLButtonElement>('.pages-list-page')];
    expect(buttons().map((b) => b.textContent)).toEqual(['1', '2', '3']);
    expect(world.log.filter((l) => l.startsWith('GET events'))).toEqual([
      'GET events/presense?users=user1,user2,user3,user4,user5',
    ]);

    // The page already shown is not asked for again.
    fireEvent.click(buttons()[0]);
    await settle();
    expect(world.log.filter((l) => l.startsWith('GET users/friends/my'))).toEqual([
      'GET users/friends/my?size=5&page=0',
    ]);

    fireEvent.click(buttons()[1]);
    expect(friendsBlock().querySelector('.loader')).not.toBeNull();
    await waitFor(() =>
      expect(names(friendsBlock())).toEqual(['user6', 'user7', 'user8', 'user9', 'user10']),
    );
    await waitFor(() => expect(lines()[1]).toBe('user7 | смотрит B, 9 серия, S, 00:00'));
    expect(world.log.filter((l) => l.startsWith('GET events')).at(-1)).toBe(
      'GET events/presense?users=user6,user7,user8,user9,user10',
    );
  });

  it('no friends: "()" while loading, then no rows and no page buttons; the presence lookup still goes out', async () => {
    const world = installService(server);
    renderRecording(<FriendsPage />);
    expect(friendsBlock().querySelector('h2')!.textContent).toBe('Друзья ()');
    await waitFor(() => expect(friendsBlock().querySelector('h2')!.textContent).toBe('Друзья (0)'));
    expect(document.querySelectorAll('.pages-list-page')).toHaveLength(0);
    await waitFor(() => expect(world.log).toContain('GET events/presense?users='));
  });

  it('a failed page keeps the one shown; a failed presence lookup keeps the level tags', async () => {
    const world = installService(server, {
      friends: twelve,
      failing: ['GET events', 'GET users/friends/my?size=5&page=2'],
    });
    renderRecording(<FriendsPage />);
    await waitFor(() => expect(names(friendsBlock())).toHaveLength(5));
    fireEvent.click(document.querySelectorAll('.pages-list-page')[2]);
    await waitFor(() => expect(friendsBlock().querySelector('.loader')).toBeNull());
    expect(names(friendsBlock())).toEqual(['user1', 'user2', 'user3', 'user4', 'user5']);
    expect(lines()[0]).toBe('user1 | 1 уровень');
    expect(world.log).toContain('GET users/friends/my?size=5&page=2');

    // The failed page was never held: its own button asks for it again.
    world.failing = ['GET events'];
    fireEvent.click(document.querySelectorAll('.pages-list-page')[2]);
    await waitFor(() => expect(names(friendsBlock())).toEqual(['user11', 'user12']));
    expect(world.log.filter((l) => l === 'GET users/friends/my?size=5&page=2')).toHaveLength(2);
  });

  it('puts friends and senders into the user cache, both lists at once without losing any', async () => {
    installService(server, { friends: [user(1), user(2)], requests: [user(3), user(4)] });
    renderRecording(<FriendsPage />);
    await waitFor(() => {
      const cached = JSON.parse(host.files.get(USER_CACHE_FILE) ?? '[]');
      expect(cached.map((u: { username: string }) => u.username).sort()).toEqual([
        'user1',
        'user2',
        'user3',
        'user4',
      ]);
    });
  });
});

describe('friend requests', () => {
  it('accepting shows a spinner, then "Заявка принята"; the press stays on the page and works once', async () => {
    const world = installService(server, { requests: [user(3, 'ronin'), user(4, 'yuzu')] });
    const { actions } = renderRecording(<FriendsPage />);
    await waitFor(() => expect(names(requestsBlock())).toEqual(['ronin', 'yuzu']));
    expect(requestsBlock().querySelector('h2')!.textContent).toBe('Заявки в друзья');
    const accept = screen.getByRole('button', { name: 'Принять: ronin' });
    fireEvent.click(accept);
    expect(requestsBlock().querySelector('.friend-requests-buttons .loader')).not.toBeNull();
    const done = await screen.findByRole('button', { name: 'Заявка принята: ronin' });
    fireEvent.click(done);
    await settle();
    expect(world.log.filter((l) => l.startsWith('PUT'))).toEqual(['PUT users/friends/requests/ronin']);
    expect(actions.filter((a) => a.type === setPage.type)).toEqual([]);
    expect(screen.getByRole('button', { name: 'Принять: yuzu' })).toBeTruthy();
  });

  it('a refused accept shows "Ошибка" and is not tried again', async () => {
    const world = installService(server, { requests: [user(3, 'ronin')], failing: ['PUT'] });
    renderRecording(<FriendsPage />);
    fireEvent.click(await screen.findByRole('button', { name: 'Принять: ronin' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Ошибка: ronin' }));
    await settle();
    expect(world.log.filter((l) => l.startsWith('PUT'))).toHaveLength(1);
  });

  it('asks for the first five only and has no page list', async () => {
    const world = installService(server, { requests: twelve });
    renderRecording(<FriendsPage />);
    await waitFor(() => expect(names(requestsBlock())).toHaveLength(5));
    expect(requestsBlock().querySelector('.pages-list')).toBeNull();
    expect(world.log.filter((l) => l.includes('requests/received'))).toEqual([
      'GET users/friends/requests/received?size=5&page=0',
    ]);
  });
});

describe('user search', () => {
  const searches = (log: string[]) => log.filter((l) => l.startsWith('GET app2'));

  it('sends one search 1.5 s after the last change; a new letter empties the results at once', async () => {
    const world = installService(server, { users: [user(1, 'tanuki'), user(2, 'tanya'), user(3, 'kaiju')] });
    renderRecording(<FriendsPage />);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    type('t');
    act(() => void vi.advanceTimersByTime(300));
    type('ta');
    expect(document.querySelector('.search-page-block-title')!.textContent).toBe('Поиск "ta":');
    expect(document.querySelector('.search_loader .loader')).not.toBeNull();
    act(() => void vi.advanceTimersByTime(1499));
    expect(searches(world.log)).toEqual([]);
    act(() => void vi.advanceTimersByTime(1));
    vi.useRealTimers();
    await waitFor(() => expect(names()).toEqual(['tanuki', 'tanya']));
    expect(searches(world.log)).toEqual(['GET app2/users/search/ta']);
    expect(document.querySelector('.search_loader')).toBeNull();

    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    type('tan');
    expect(names()).toEqual([]);
    act(() => void vi.advanceTimersByTime(1500));
    vi.useRealTimers();
    await waitFor(() => expect(names()).toEqual(['tanuki', 'tanya']));
    expect(searches(world.log)).toEqual(['GET app2/users/search/ta', 'GET app2/users/search/tan']);
  });

  it('puts the text into the path as one encoded segment', async () => {
    const world = installService(server);
    renderRecording(<FriendsPage />);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    type('a/b?c#d e%');
    act(() => void vi.advanceTimersByTime(1500));
    vi.useRealTimers();
    await waitFor(() => expect(searches(world.log)).toEqual(['GET app2/users/search/a%2Fb%3Fc%23d%20e%25']));
  });

  it('an answer for an older text is not shown', async () => {
    installService(server, { users: [user(1, 'ab'), user(2, 'abc')] });
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    const { http, HttpResponse } = await import('msw');
    server.use(
      http.get(`${API}app2/users/search/ab`, async () => {
        await held;
        return HttpResponse.json({ content: [user(1, 'ab')], count: 1 });
      }),
    );
    renderRecording(<FriendsPage />);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    type('ab');
    act(() => void vi.advanceTimersByTime(1500));
    type('abc');
    act(() => void vi.advanceTimersByTime(1500));
    vi.useRealTimers();
    await waitFor(() => expect(names()).toEqual(['abc']));
    release();
    await settle();
    expect(names()).toEqual(['abc']);
  });

  it('emptying the box brings both lists back and loads their first pages again', async () => {
    const world = installService(server, { friends: twelve, requests: [user(20)] });
    renderRecording(<FriendsPage />);
    await waitFor(() => expect(names(friendsBlock())).toHaveLength(5));
    fireEvent.click(document.querySelectorAll('.pages-list-page')[1]);
    await waitFor(() => expect(names(friendsBlock())[0]).toBe('user6'));
    type('x');
    expect(document.querySelector('.friends-block-split-page')).toBeNull();
    type('');
    expect(document.querySelector('.friends-block-split-page')).not.toBeNull();
    await waitFor(() => expect(names(friendsBlock())[0]).toBe('user1'));
    expect(world.log.filter((l) => l.startsWith('GET users/friends/my'))).toEqual([
      'GET users/friends/my?size=5&page=0',
      'GET users/friends/my?size=5&page=1',
      'GET users/friends/my?size=5&page=0',
    ]);
    expect(world.log.filter((l) => l.includes('requests/received'))).toHaveLength(2);
  });

  it('a row opens that user’s profile, by pointer and by keyboard', async () => {
    installService(server, { friends: [user(1, 'kitsune')] });
    const { actions } = renderRecording(<FriendsPage />);
    await waitFor(() => expect(names()).toEqual(['kitsune']));
    fireEvent.click(document.querySelector('.friends-block-element-main-info-username')!);
    fireEvent.keyDown(screen.getByRole('button', { name: 'Профиль kitsune' }), { key: 'Enter' });
    const opened = [setPageProps({ username: 'kitsune' }), setPage('profile')];
    expect(actions).toEqual([...opened, ...opened]);
  });
});
