import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readToken, writeToken } from '../core/session';
import {
  selectCommonState,
  setFullscreen,
  setPage,
  setPage2,
  setPageProps,
  setUserInfo,
  type AppStore,
} from '../core/store';
import { installFakeHost, settle, type FakeHost } from '../test/fakeHost';
import { renderWithProviders } from '../test/render';
import { createAccountSwitch, type AccountSwitch } from './accountSwitch';
import { AppRoot } from './AppRoot';
import { createAppStore } from './store';

let host: FakeHost;
let store: AppStore;
let actions: unknown[];
let accountSwitch: AccountSwitch;
beforeEach(() => {
  host = installFakeHost();
  accountSwitch = createAccountSwitch();
  store = createAppStore();
  actions = [];
  store.subscribe(() => {});
  const dispatch = store.dispatch;
  vi.spyOn(store, 'dispatch').mockImplementation((action) => {
    actions.push(action);
    return dispatch(action);
  });
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => {
  host.remove();
  vi.restoreAllMocks();
});

function mount() {
  const app = { signIn: async () => false, accountSwitch, wsRef: { current: null } };
  return renderWithProviders(<AppRoot app={app} />, { store });
}
const signedIn = () => store.dispatch(setUserInfo({ id: 'u-1', username: 'demo user', level: 7 }));
const $ = (selector: string) => document.querySelector(selector) as HTMLElement;
const activeButtons = () =>
  [...document.querySelectorAll('.navigation-button.active')].map((b) => b.textContent);

describe('app shell', () => {
  it('shows the sign-in screen and no sidebar while no user is held', async () => {
    mount();
    expect($('.titlebar')).not.toBeNull();
    await waitFor(() => expect($('.auth_container')).not.toBeNull());
    expect($('.navigation')).toBeNull();
    expect($('.page')).toBeNull();
  });

  it('title bar: drag region on the bar only, window buttons call the host, home navigates', async () => {
    signedIn();
    mount();
    expect($('.titlebar').hasAttribute('data-kinora-drag-region')).toBe(true);
    expect([...document.querySelectorAll('.titlebar button[data-kinora-drag-region]')]).toHaveLength(0);
    for (const name of ['minimize', 'maximize', 'close']) fireEvent.click($(`.titlebar-${name}`));
    await settle();
    // The home page shown behind the bar makes its own host calls.
    expect(host.calls.filter((call) => call.cmd.startsWith('plugin:window|'))).toEqual([
      { cmd: 'plugin:window|minimize', args: { label: 'main' } },
      { cmd: 'plugin:window|toggle_maximize', args: { label: 'main' } },
      { cmd: 'plugin:window|close', args: { label: 'main' } },
    ]);
    actions = [];
    fireEvent.click($('.titlebar-home'));
    expect(actions).toEqual([setPage('index'), setPageProps(null)]);
  });

  it('hides the title bar in fullscreen and the sidebar on the player', () => {
    signedIn();
    mount();
    act(() => void store.dispatch(setFullscreen(true)));
    expect($('.titlebar')).toBeNull();
    act(() => void store.dispatch(setPage2('player')));
    expect($('.navigation')).toBeNull();
    expect($('.page')).not.toBeNull();
  });

  it('sidebar marks the current page, and nothing while the interstitial shows', () => {
    signedIn();
    mount();
    expect(activeButtons()).toEqual(['homeГлавная']);
    fireEvent.click(document.querySelectorAll('.navigation-button')[2]);
    expect(selectCommonState(store.getState())).toMatchObject({
      currentPage: 'loading',
      currentPageLoading: 'my',
    });
    expect(activeButtons()).toEqual([]);
  });

  it('sidebar labels show on hover; user block shows avatar, name and level', () => {
    signedIn();
    mount();
    expect($('.navigation-label').classList.contains('closed_no_display')).toBe(true);
    fireEvent.mouseEnter($('.navigation'));
    expect($('.navigation').classList.contains('hover')).toBe(true);
    expect($('.navigation-label').classList.contains('hover')).toBe(true);
    expect($('.nav-user-avatar').getAttribute('src')).toBe(
      'https://media.kinora.example/media/user/demo%20user/60',
    );
    expect($('.nav-user-level').textContent).toBe('7 уровень');
  });

  it('user block opens the profile; settings opens settings only', () => {
    signedIn();
    mount();
    actions = [];
    fireEvent.click($('.nav-user'));
    expect(actions).toEqual([setPageProps({ username: 'demo user' }), setPage('profile')]);
    actions = [];
    fireEvent.click($('.nav-user-settings'));
    expect(actions).toEqual([setPageProps({ username: 'demo user' }), setPage('settings')]);
  });

  it('sign-out expires the tokens, opens no page, and the shell resumes the page after sign-in', async () => {
    await writeToken('refresh', 'R', 600);
    signedIn();
    act(() => void store.dispatch(setPage2('friends')));
    mount();
    actions = [];
    await act(async () => {
      fireEvent.click(document.querySelector('.nav-user-exit:not(.nav-user-settings)')!);
      await settle();
    });
    expect(actions).toEqual([setUserInfo(null)]);
    expect(await readToken('refresh')).toBeNull();
    await waitFor(() => expect($('.auth_container')).not.toBeNull());
    act(() => void signedIn());
    expect(activeButtons()).toEqual(['group_searchДрузья']);
  });
});

/** Every control the user can reach, with its accessible name as a screen reader gets it. */
function controls() {
  return [...document.querySelectorAll<HTMLElement>('button, [role="button"], a[href], input')].map(
    (element) => ({
      element,
      name:
        element.getAttribute('aria-label') ??
        element.getAttribute('alt') ??
        (element.getAttribute('aria-hidden') ? '' : element.textContent?.trim()) ??
        '',
    }),
  );
}

describe('controls are named and work from the keyboard', () => {
  it('the title bar and the sidebar name every control in Russian', () => {
    signedIn();
    mount();
    const named = controls().map(({ name }) => name);
    expect(named).toEqual([
      'На главную',
      'Свернуть',
      'Развернуть или восстановить',
      'Закрыть',
      'Поиск',
      'Главная',
      'Библиотека',
      'Друзья',
      'Профиль demo user',
      'Настройки',
      'Выйти',
    ]);
    for (const { element } of controls()) {
      expect(element.tabIndex).toBe(0);
      expect(element.getAttribute('aria-hidden')).toBeNull();
    }
  });

  it.each([
    {
      key: 'Enter',
      target: '.nav-user-settings',
      want: [setPageProps({ username: 'demo user' }), setPage('settings')],
    },
    {
      key: ' ',
      target: '.nav-user-avatar',
      want: [setPageProps({ username: 'demo user' }), setPage('profile')],
    },
    { key: 'Enter', target: '.nav-user-exit:not(.nav-user-settings)', want: [] },
    { key: 'a', target: '.nav-user-settings', want: [] },
  ])('$key on $target does what a click does, and only that', async ({ key, target, want }) => {
    signedIn();
    mount();
    actions = [];
    await act(async () => {
      fireEvent.keyDown($(target), { key });
      await settle();
    });
    if (target.includes(':not')) expect(actions).toEqual([setUserInfo(null)]);
    else expect(actions).toEqual(want);
  });
});

describe('the account switch question', () => {
  it('is a labelled modal naming the account; focus starts on "Отмена"; Escape refuses', async () => {
    signedIn();
    mount();
    const confirmed = vi.fn();
    act(() => accountSwitch.ask('friend', confirmed));
    const dialog = await screen.findByRole('dialog');
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(document.getElementById(dialog.getAttribute('aria-labelledby')!)?.textContent).toBe(
      'Сменить аккаунт?',
    );
    expect(document.getElementById(dialog.getAttribute('aria-describedby')!)?.textContent).toContain(
      '«friend»',
    );
    // Focus moves in the dialog's effect, which may run after the dialog is in the page.
    await waitFor(() => expect(document.activeElement?.textContent).toBe('Отмена'));
    fireEvent.keyDown(document.activeElement!, { key: 'Tab' });
    expect(document.activeElement?.textContent).toBe('Войти как friend');
    fireEvent.keyDown(document.activeElement!, { key: 'Tab' });
    expect(document.activeElement?.textContent).toBe('Отмена');
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(confirmed).not.toHaveBeenCalled();
    expect(accountSwitch.current()).toBeNull();
  });

  it('confirming runs the sign-in once; a sign-out closes the question', async () => {
    signedIn();
    mount();
    const confirmed = vi.fn();
    act(() => accountSwitch.ask('friend', confirmed));
    fireEvent.click(await screen.findByText('Войти как friend'));
    expect(confirmed).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('dialog')).toBeNull();

    act(() => accountSwitch.ask('other', confirmed));
    act(() => void store.dispatch(setUserInfo(null)));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
