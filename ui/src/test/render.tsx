import { createListenerMiddleware, type Middleware, type UnknownAction } from '@reduxjs/toolkit';
import { render, type RenderOptions } from '@testing-library/react';
import type { ReactElement } from 'react';
import { Provider } from 'react-redux';
import { createAppStore } from '../app/store';
import { createCommonStore, type AppStore } from '../core/store';

/** Renders inside the app's store (a fresh one unless given); returns it with the render result. */
export function renderWithProviders(
  ui: ReactElement,
  { store = createAppStore(), ...options }: { store?: AppStore } & Omit<RenderOptions, 'wrapper'> = {},
) {
  return { store, ...render(<Provider store={store}>{ui}</Provider>, options) };
}

/** A store like the app's that also records every action dispatched to it, in order. */
export function createRecordingStore() {
  const actions: UnknownAction[] = [];
  const record: Middleware = () => (next) => (action) => {
    actions.push(action as UnknownAction);
    return next(action);
  };
  return { store: createCommonStore([createListenerMiddleware().middleware, record]), actions };
}

/** Renders inside a recording store (a fresh one unless given); returns the store and its actions too. */
export function renderRecording(ui: ReactElement, given?: ReturnType<typeof createRecordingStore>) {
  const { store, actions } = given ?? createRecordingStore();
  return { ...renderWithProviders(ui, { store }), store, actions };
}
