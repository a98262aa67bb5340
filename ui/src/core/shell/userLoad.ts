import { api, ApiError } from '../api';
import { readCacheJson, writeCacheJson } from '../persistence';
import type { InternetInfo, UserRecord } from '../records';
import { readToken } from '../session';
import { settings } from '../settings';
import { setInternetInfo, setUserInfo, type AppStore } from '../store';

export const USER_CACHE_FILE = 'userinfo.json';

const asRecord = <T>(value: unknown): T | null =>
  value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as T) : null;

/** Where the user connects from; failures change nothing. */
export async function fetchInternetInfo(store: AppStore): Promise<void> {
  try {
    const response = await fetch(`${settings.eventsUrl}/i`);
    if (!response.ok) return;
    const info = asRecord<InternetInfo>(JSON.parse(await response.text()));
    if (info) store.dispatch(setInternetInfo(info));
  } catch (error) {
    console.error('Ошибка загрузки:', error instanceof Error ? error.message : String(error));
  }
}

export interface UserLoader {
  /** Loads the signed-in user: cached record first, then `users/me`. */
  load(): Promise<void>;
  /** The load after a new sign-in; lifts the hold that a 403 put on `whenSignedOut`. */
  afterSignIn(): Promise<void>;
  /** The automatic load while no user is held and a refresh token is stored. */
  whenSignedOut(): Promise<void>;
}

export function createUserLoader(store: AppStore): UserLoader {
  // A 403 from users/me empties the user, which would start the automatic
  // load again at once, forever. After a 403 only a new sign-in loads.
  let refused = false;
  const userInfo = () => store.getState().common.common.userInfo;

  async function load() {
    if (!userInfo()) {
      try {
        store.dispatch(setUserInfo(asRecord<UserRecord>(await readCacheJson(USER_CACHE_FILE))));
      } catch {
        store.dispatch(setUserInfo(null));
      }
    }
    const me = api.get<unknown>('users/me');
    void fetchInternetInfo(store);
    try {
      const user = asRecord<UserRecord>(await me);
      store.dispatch(setUserInfo(user));
      if (user) void writeCacheJson(USER_CACHE_FILE, user);
    } catch (error) {
      if (error instanceof ApiError && error.status === 403) {
        refused = true;
        store.dispatch(setUserInfo(null));
      } else {
        console.error('Ошибка загрузки:', error instanceof Error ? error.message : String(error));
      }
    }
  }

  return {
    load,
    afterSignIn() {
      refused = false;
      return load();
    },
    async whenSignedOut() {
      if (refused || userInfo()) return;
      if (await readToken('refresh')) await load();
    },
  };
}
