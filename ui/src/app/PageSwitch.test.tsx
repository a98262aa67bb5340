import { act, screen } from '@testing-library/react';
import { useEffect } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { selectCommonState, setPage, setPage2, type AppStore, type PageName } from '../core/store';
import { renderWithProviders } from '../test/render';
import { pageComponents } from './pages';
import { PageSwitch } from './PageSwitch';
import { createAppStore } from './store';

const common = (store: AppStore) => selectCommonState(store.getState());

describe('navigation through the interstitial', () => {
  let mounts = 0;
  let realSearch: (typeof pageComponents)['search'];
  beforeEach(() => {
    vi.useFakeTimers();
    mounts = 0;
    realSearch = pageComponents.search;
    pageComponents.search = function SearchProbe() {
      useEffect(() => {
        mounts += 1;
      }, []);
      return <div>search page</div>;
    };
  });
  afterEach(() => {
    pageComponents.search = realSearch;
    vi.useRealTimers();
  });

  function mount(store: AppStore) {
    return renderWithProviders(<PageSwitch wsRef={{ current: null }} />, { store });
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

  it.each([
    ['a later target', ['friends', 'search'], 'search'],
    ['back to the first target', ['friends', 'search', 'friends'], 'friends'],
  ] as [string, PageName[], PageName][])('the last of quick requests wins: %s', (_name, requests, shown) => {
    const store = createAppStore();
    const { container } = mount(store);
    const spinners: Element[] = [];
    for (const target of requests) {
      act(() => void store.dispatch(setPage(target)));
      spinners.push(container.querySelector('.loader') as Element);
      act(() => void vi.advanceTimersByTime(300));
    }
    expect(common(store).currentPageLoading).toBe(requests.at(-1));
    // The spinner is never swapped for a page before the last request had its wait.
    expect(common(store).currentPage).toBe('loading');
    act(() => void vi.advanceTimersByTime(199));
    expect(common(store).currentPage).toBe('loading');
    act(() => void vi.advanceTimersByTime(1));
    expect(common(store).currentPage).toBe(shown);
    expect(spinners.every(Boolean)).toBe(true);
    act(() => void vi.advanceTimersByTime(2000));
    expect(common(store).currentPage).toBe(shown);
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

  it('a page name without a component shows the placeholder', () => {
    const store = createAppStore();
    // Every known page has one; a stale name from an older build must not crash the shell.
    store.dispatch(setPage2('leaderboard' as PageName));
    const { container } = mount(store);
    expect(container.querySelector('.page-placeholder')?.getAttribute('data-page')).toBe('leaderboard');
  });
});
