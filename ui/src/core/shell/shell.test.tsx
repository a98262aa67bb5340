import { act, fireEvent, render } from '@testing-library/react';
import { Provider } from 'react-redux';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, settle, type FakeHost } from '../../test/fakeHost';
import { readToken, writeToken } from '../session';
import {
  createAppStore,
  setFullscreen,
  setPage,
  setPage2,
  setPageProps,
  setUserInfo,
  type AppStore,
} from '../store';
import { AppRoot } from './AppRoot';

let host: FakeHost;
let store: AppStore;
let actions: unknown[];
beforeEach(() => {
  host = installFakeHost();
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
  return render(
    <Provider store={store}>
      <AppRoot onTokens={() => {}} />
    </Provider>,
  );
}
const signedIn = () => store.dispatch(setUserInfo({ id: 'u-1', username: 'demo user', level: 7 }));
const $ = (selector: string) => document.querySelector(selector) as HTMLElement;
const activeButtons = () =>
  [...document.querySelectorAll('.navigation-button.active')].map((b) => b.textContent);

describe('app shell', () => {
  it('shows the sign-in screen and no sidebar while no user is held', () => {
    mount();
    expect($('.titlebar')).not.toBeNull();
    expect($('.auth_container')).not.toBeNull();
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
    expect(store.getState().common.common).toMatchObject({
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
    expect($('.auth_container')).not.toBeNull();
    act(() => void signedIn());
    expect(activeButtons()).toEqual(['group_searchДрузья']);
  });
});
