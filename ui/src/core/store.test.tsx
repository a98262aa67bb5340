import { act } from '@testing-library/react';
import { useEffect } from 'react';
import { describe, expect, it } from 'vitest';
import { renderWithProviders } from '../test/render';
import {
  addHomeBlock,
  createCommonStore as createAppStore,
  initialCommonState,
  selectCommonState,
  selectPlayerMessage,
  setPage,
  setPage2,
  setPageProps,
  setPlayerMessage,
  useCommon,
  useCommonWrites,
  type AppStore,
  type HomeBlock,
} from './store';

const common = (store: AppStore) => selectCommonState(store.getState());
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
      const message = useCommon(selectPlayerMessage);
      const writes = useCommonWrites(selectPlayerMessage);
      renders.push(message);
      useEffect(() => {
        effects.push(message);
      }, [message, writes]);
      return null;
    }
    renderWithProviders(<Reader />, { store });
    act(() => void store.dispatch(setPlayerMessage('Ошибка')));
    act(() => void store.dispatch(setPlayerMessage('Ошибка')));
    act(() => void store.dispatch(setPageProps({ id: 1 }))); // another field: no refresh
    expect(renders).toEqual([null, 'Ошибка', 'Ошибка']);
    expect(effects).toEqual([null, 'Ошибка', 'Ошибка']);
  });
});
