import { render } from '@testing-library/react';
import type { ReactElement } from 'react';
import { Provider } from 'react-redux';
import type { UnknownAction } from '@reduxjs/toolkit';
import { createAppStore, type AppStore } from '../core/store';

/** Renders inside a fresh store and records every action the tree dispatches. */
export function renderWithProviders(ui: ReactElement, store: AppStore = createAppStore()) {
  const actions: UnknownAction[] = [];
  const recording = {
    ...store,
    dispatch: ((action: UnknownAction) => {
      actions.push(action);
      return store.dispatch(action);
    }) as AppStore['dispatch'],
  };
  const wrap = (element: ReactElement) => <Provider store={recording}>{element}</Provider>;
  const view = render(wrap(ui));
  return { ...view, rerender: (next: ReactElement) => view.rerender(wrap(next)), store, actions };
}
