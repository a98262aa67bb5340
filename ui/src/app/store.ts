import { addListener, createListenerMiddleware } from '@reduxjs/toolkit';
import { createCommonStore, type AppDispatch, type RootState } from '../core/store';

/** The app's store: the "common" slice plus the listener middleware that runs its effects. */
export function createAppStore() {
  return createCommonStore([createListenerMiddleware().middleware]);
}

/** Registers an effect with the store's listener middleware; dispatch the result. */
export const addAppListener = addListener.withTypes<RootState, AppDispatch>();
