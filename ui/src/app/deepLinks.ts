import { createAction } from '@reduxjs/toolkit';
import { setPage, setPageProps, type AppDispatch } from '../core/store';

/** A deep link the host handed over: a URL or a list of URLs. Routed by a listener. */
export const deepLinkOpened = createAction<unknown>('app/deepLinkOpened');

export interface DeepLinkActions {
  dispatch: AppDispatch;
  /** Stores the pair from a sign-in link (when both are non-empty). */
  signIn: (access: string, refresh: string) => void;
}

/**
 * Routes a deep link: a URL, or a list whose first URL counts. The payload
 * is never logged: a sign-in link carries the tokens.
 */
export function routeDeepLink(payload: unknown, { dispatch, signIn }: DeepLinkActions): void {
  const first = Array.isArray(payload) ? (payload.length > 0 ? payload[0] : '') : payload;
  const text = typeof first === 'string' ? first : String(first ?? '');
  let params: URLSearchParams;
  try {
    params = new URL(text).searchParams;
  } catch {
    console.error('deep link ignored: not a URL');
    return;
  }
  if (text.includes('auth')) {
    signIn(params.get('access') ?? '', params.get('refresh') ?? '');
  } else if (text.includes('profile')) {
    dispatch(setPageProps({ username: params.get('username') ?? '' }));
    dispatch(setPage('profile'));
  } else if (text.includes('anime')) {
    const id = Number(params.get('id') ?? 0);
    dispatch(setPageProps({ id: Number.isFinite(id) ? id : 0 }));
    dispatch(setPage('anime'));
  }
}
