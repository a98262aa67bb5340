import { NOT_PROTECTED, openWithSystem, protectText, unprotectText } from './host';
import { getStoredValue, setStoredValue } from './persistence';
import { setUserInfo, type AppDispatch } from './store';
import { describeError } from './errors';
import { checkedAddress, refusedAddress, WEB_SCHEMES } from './addresses';

export type TokenName = 'access' | 'refresh' | 'refreshTime';

/** Lifetimes in seconds, applied when a token is written. */
export const TOKEN_LIFETIME: Record<TokenName, number> = {
  access: 43200,
  refresh: 604800,
  refreshTime: 518400,
};

export const storedTokenKey = (name: TokenName) => `${name}auth_token`;

const nowSeconds = () => Math.floor(Date.now() / 1000);

// Errors are logged by their text only: an error object can carry the
// arguments of the call that failed, and those hold the token.

function readCookie(name: string): string | null {
  for (const part of document.cookie.split(';')) {
    const eq = part.indexOf('=');
    if (eq < 0) continue;
    if (part.slice(0, eq).trim() === name) return part.slice(eq + 1).trim();
  }
  return null;
}

// Counts sign-outs. Work begun under one session (a renewal, a request)
// holds its number and writes nothing once a sign-out has moved past it.
let session = 0;

/** The current session's number, for work that must not outlive it. */
export const currentSession = (): number => session;

/** Whether a sign-out happened since `started` was taken from currentSession. */
export const signedOutSince = (started: number): boolean => started !== session;

/**
 * Stores a token as a cookie and, with its text protected by the host, as a
 * stored value "<protected>:<expiry seconds>". Each copy fails on its own.
 * Given `during`, nothing is written once that session has been signed out.
 */
export async function writeToken(
  name: TokenName,
  text: string,
  lifetime: number,
  during?: number,
): Promise<void> {
  const gone = () => during !== undefined && signedOutSince(during);
  if (gone()) return;
  early.delete(name);
  try {
    document.cookie = `${name}=${text}; max-age=${lifetime}`;
  } catch (error) {
    console.error('token cookie not written:', describeError(error));
  }
  try {
    const expiry = nowSeconds() + lifetime;
    // A token is never stored in the clear: if the host cannot protect it,
    // this copy is not written at all.
    const sealed = text === '' ? '' : await protectText(text);
    // The sign-out may have come while the host was protecting the text; its
    // cookie is already gone, and the stored copy must not come back either.
    if (gone()) return;
    void setStoredValue(storedTokenKey(name), `${sealed}:${expiry}`);
  } catch (error) {
    console.error('token not stored:', describeError(error));
  }
}

// Reads started before anyone asked, each used once by the next read of its
// token; a write drops its token's entry, which may predate it.
const early = new Map<TokenName, Promise<string | null>>();

/** Starts reading a token now, so that the next readToken of it waits less. */
export function prefetchToken(name: TokenName): void {
  if (!early.has(name)) early.set(name, readStoredToken(name));
}

/** The token's text, or null when it is absent or has expired. */
export function readToken(name: TokenName): Promise<string | null> {
  const started = early.get(name);
  early.delete(name);
  return started ?? readStoredToken(name);
}

type StoredToken = { plain: string } | { sealed: string };

// What is stored of a token that has not expired, before anything is opened.
function storedToken(name: TokenName): StoredToken | null {
  const cookie = readCookie(name);
  if (cookie) return { plain: cookie };
  const stored = getStoredValue(storedTokenKey(name));
  if (stored === null) return null;
  const colon = stored.indexOf(':');
  const text = colon < 0 ? stored : stored.slice(0, colon);
  const expiry = colon < 0 ? 0 : Number(stored.slice(colon + 1)) || 0;
  if (nowSeconds() > expiry || text === '') return null;
  return { sealed: text };
}

/**
 * Whether a token is stored and has not expired, without opening it: a
 * protected one may still fail to open, and readToken then gives null.
 */
export function tokenIsStored(name: TokenName): boolean {
  try {
    return storedToken(name) !== null;
  } catch {
    return false;
  }
}

async function readStoredToken(name: TokenName): Promise<string | null> {
  try {
    const token = storedToken(name);
    if (token === null) return null;
    if ('plain' in token) return token.plain;
    try {
      return await unprotectText(token.sealed);
    } catch (error) {
      // Only a value that was never protected is an older client's plain
      // token (the next write protects it); one that does not open is none.
      if (error === NOT_PROTECTED) return token.sealed;
      console.error('token not read:', describeError(error));
      return null;
    }
  } catch (error) {
    console.error('token not read:', describeError(error));
    return null;
  }
}

/** Writes a new access/refresh pair and the rotation marker, in that order. */
export async function writeTokenPair(
  accessToken: string,
  refreshToken: string,
  during?: number,
): Promise<void> {
  await writeToken('access', accessToken, TOKEN_LIFETIME.access, during);
  await writeToken('refresh', refreshToken, TOKEN_LIFETIME.refresh, during);
  await writeToken('refreshTime', String(Date.now()), TOKEN_LIFETIME.refreshTime, during);
}

/**
 * A sign-in's result: stored only when both tokens are there, and then the
 * user is loaded. Returns whether the pair was stored.
 */
export async function acceptTokenPair(
  accessToken: unknown,
  refreshToken: unknown,
  loadUser: () => void | Promise<void>,
): Promise<boolean> {
  if (typeof accessToken !== 'string' || typeof refreshToken !== 'string') return false;
  if (accessToken === '' || refreshToken === '') return false;
  await writeTokenPair(accessToken, refreshToken);
  await loadUser();
  return true;
}

/** Signs out: expires all three tokens and empties the user record. */
export async function clearSession(dispatch: AppDispatch): Promise<void> {
  session += 1;
  for (const name of ['access', 'refresh', 'refreshTime'] as const) await writeToken(name, '', -1);
  dispatch(setUserInfo(null));
}

/**
 * Opens a web address with the system's default handler (the browser). Any
 * other scheme is refused here: the system would hand it to whatever program
 * claims it, this one included.
 */
export function openExternal(url: unknown): void {
  const address = checkedAddress(url, WEB_SCHEMES);
  if (address === null) {
    refusedAddress('opener', url);
    return;
  }
  openWithSystem(address).catch((error) => console.error('could not open address:', describeError(error)));
}
