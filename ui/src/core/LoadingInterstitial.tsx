import { useState } from 'react';
import { selectCurrentPageLoading, setPage2, useAppDispatch, useAppStore } from './store';
import { useTimeout } from './hooks';
import { Spinner } from './Spinner';

export const INTERSTITIAL_MS = 500;

/**
 * Shown while a navigation is under way: after 500 ms it shows the page that
 * was requested when it appeared. Whoever mounts it keys it by the requested
 * page, so a later request starts a fresh wait for that page.
 */
export function LoadingInterstitial() {
  const dispatch = useAppDispatch();
  const appStore = useAppStore();
  // Noted once at mount: a later request remounts it rather than changing it.
  const [target] = useState(() => selectCurrentPageLoading(appStore.getState()));
  useTimeout(() => dispatch(setPage2(target)), INTERSTITIAL_MS);
  return (
    <div className="loading-interstitial">
      <Spinner size={77} color="#aaa" />
    </div>
  );
}
