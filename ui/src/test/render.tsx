import { render, type RenderOptions } from '@testing-library/react';
import type { ReactElement } from 'react';
import { Provider } from 'react-redux';
import { createAppStore } from '../app/store';
import type { AppStore } from '../core/store';

/** Renders inside the app's store (a fresh one unless given); returns it with the render result. */
export function renderWithProviders(
  ui: ReactElement,
  { store = createAppStore(), ...options }: { store?: AppStore } & Omit<RenderOptions, 'wrapper'> = {},
) {
  return { store, ...render(<Provider store={store}>{ui}</Provider>, options) };
}
