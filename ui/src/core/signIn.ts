import { api } from './api';
import type { TokenPair } from './records';
import { settings } from './settings';

/** Removes the first "L", "l", "R" and "r" of a typed code, each at most once. */
export function cleanEmailCode(code: string): string {
  let result = code;
  for (const letter of ['L', 'l', 'R', 'r']) {
    const at = result.indexOf(letter);
    if (at >= 0) result = result.slice(0, at) + result.slice(at + 1);
  }
  return result;
}

export const signInWithPassword = (username: string, password: string) =>
  api.post<TokenPair>('app2/auth/login', { username, password });

export const sendEmailCode = (email: string) =>
  api.post('app2/auth/email/send', { redirect: `${settings.siteUrl}/auth/email`, email });

export const signInWithEmailCode = (code: string) =>
  api.post<TokenPair>('app2/auth/email/login', { code: cleanEmailCode(code) });

/** The site page that signs in and sends the tokens back by a deep link. */
export const browserSignInUrl = () => `${settings.siteUrl}/auth/goapp`;
