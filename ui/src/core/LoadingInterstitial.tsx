import { useState } from 'react';
import { selectCurrentPageLoading, setPage2, useAppDispatch, useAppStore } from './store';
import { useTimeout } from './hooks';
import { Spinner } from './Spinner';

export const INTERSTITIAL_MS = 500;

/**
 * Shown while a navigation is under way: after 500 ms it shows the page that
 * was requested when it appeared. A later request made meanwhile stays in
 * `currentPageLoading` and is not shown.
 */
export function LoadingInterstitial() {
  const dispatch = useAppDispatch();
  const appStore = useAppStore();
  // Noted once at mount, on purpose: later requests do not restart the wait.
  const [target] = useState(() => selectCurrentPageLoading(appStore.getState()));
  useTimeout(() => dispatch(setPage2(target)), INTERSTITIAL_MS);
  return (
    <div className="loading-interstitial">
      <Spinner size={77} color="#aaa" />
    </div>
  );
}
