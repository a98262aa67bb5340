import { act, render, screen } from '@testing-library/react';
import { useEffect } from 'react';
import { Provider } from 'react-redux';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PageSwitch } from './shell/PageSwitch';
import { pageComponents } from './shell/pages';
import {
  addHomeBlock,
  createAppStore,
  initialCommonState,
  setPage,
  setPage2,
  setPageProps,
  setPlayerMessage,
  useCommon,
  useCommonWrites,
  type AppStore,
  type HomeBlock,
} from './store';

const common = (store: AppStore) => store.getState().common.common;
const block = (title: string, ...ids: number[]): HomeBlock => ({ title, animes: ids.map((id) => ({ id })) });

describe('common slice', () => {
  it('starts with the initial values', () => {
    expect(common(createAppStore())).toEqual(initialCommonState);
    expect(initialCommonState).toMatchObject({
      currentPage: 'index',
      currentPageLoading: 'index',
      pageProps: {},
    });
  });

  it('setPage shows the interstitial; setPage2 changes only the page shown', () => {
    const store = createAppStore();
    store.dispatch(setPage('anime'));
    expect(common(store)).toMatchObject({ currentPage: 'loading', currentPageLoading: 'anime' });
    store.dispatch(setPage2('search'));
    expect(common(store)).toMatchObject({ currentPage: 'search', currentPageLoading: 'anime' });
  });

  it('setPageProps replaces, never merges', () => {
    const store = createAppStore();
    store.dispatch(setPageProps({ id: 5 }));
    store.dispatch(setPageProps({ username: 'demo' }));
    expect(common(store).pageProps).toEqual({ username: 'demo' });
  });

  it('addHomeBlock replaces a block of the same title at the end; other blocks keep their order', () => {
    const store = createAppStore();
    store.dispatch(addHomeBlock(block('A', 1)));
    store.dispatch(addHomeBlock(block('B', 2)));
    store.dispatch(addHomeBlock(block('C', 3)));
    store.dispatch(addHomeBlock(block('A', 9)));
    expect(common(store).homePageLists).toEqual([block('B', 2), block('C', 3), block('A', 9)]);
  });
});

describe('readers', () => {
  it('refresh and re-run their effects on every assignment, equal content included', () => {
    const store = createAppStore();
    const renders: (string | null)[] = [];
    const effects: (string | null)[] = [];
    function Reader() {
      const message = useCommon('playerMessage');
      const writes = useCommonWrites('playerMessage');
      renders.push(message);
      useEffect(() => {
        effects.push(message);
      }, [message, writes]);
      return null;
    }
    render(
      <Provider store={store}>
        <Reader />
      </Provider>,
    );
    act(() => void store.dispatch(setPlayerMessage('Ошибка')));
    act(() => void store.dispatch(setPlayerMessage('Ошибка')));
    act(() => void store.dispatch(setPageProps({ id: 1 }))); // another field: no refresh
    expect(renders).toEqual([null, 'Ошибка', 'Ошибка']);
    expect(effects).toEqual([null, 'Ошибка', 'Ошибка']);
  });
});

describe('navigation through the interstitial', () => {
  let mounts = 0;
  beforeEach(() => {
    vi.useFakeTimers();
    mounts = 0;
    pageComponents.search = function SearchProbe() {
      useEffect(() => {
        mounts += 1;
      }, []);
      return <div>search page</div>;
    };
  });
  afterEach(() => {
    delete pageComponents.search;
    vi.useRealTimers();
  });

  function mount(store: AppStore) {
    return render(
      <Provider store={store}>
        <PageSwitch />
      </Provider>,
    );
  }

  it('shows the spinner for 500 ms, then mounts the page anew, also the page already shown', () => {
    const store = createAppStore();
    store.dispatch(setPage2('search'));
    const { container } = mount(store);
    expect(mounts).toBe(1);
    act(() => void store.dispatch(setPage('search')));
    expect(container.querySelector('.loader')).not.toBeNull();
    expect(container.querySelector('.loader')).toHaveProperty('style.width', '77px');
    act(() => void vi.advanceTimersByTime(499));
    expect(common(store).currentPage).toBe('loading');
    act(() => void vi.advanceTimersByTime(1));
    expect(common(store).currentPage).toBe('search');
    expect(screen.getByText('search page')).toBeTruthy();
    expect(mounts).toBe(2);
  });

  it('a second request while waiting is noted but the first target is shown', () => {
    const store = createAppStore();
    mount(store);
    act(() => void store.dispatch(setPage('search')));
    act(() => void vi.advanceTimersByTime(300));
    act(() => void store.dispatch(setPage('friends')));
    act(() => void vi.advanceTimersByTime(200));
    expect(common(store)).toMatchObject({ currentPage: 'search', currentPageLoading: 'friends' });
  });

  it('an interstitial unmounted before its time dispatches nothing', () => {
    const store = createAppStore();
    const view = mount(store);
    act(() => void store.dispatch(setPage('search')));
    view.unmount();
    const dispatch = vi.spyOn(store, 'dispatch');
    act(() => void vi.advanceTimersByTime(1000));
    expect(dispatch).not.toHaveBeenCalled();
    expect(common(store).currentPage).toBe('loading');
  });

  it('a page without a component shows the placeholder', () => {
    const store = createAppStore();
    store.dispatch(setPage2('friends'));
    const { container } = mount(store);
    expect(container.querySelector('.page-placeholder')?.getAttribute('data-page')).toBe('friends');
  });
});
