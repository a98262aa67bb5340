import type { UnknownAction } from '@reduxjs/toolkit';
import { api, ApiError } from '../core/api';
import { readCacheJson, takeHandedOverJson, writeCacheJson } from '../core/persistence';
import { asRecord, asUserRecord, type InternetInfo, type UserRecord } from '../core/records';
import { readToken, tokenIsStored } from '../core/session';
import { settings } from '../core/settings';
import { selectUserInfo, setInternetInfo, setUserInfo, type AppStore } from '../core/store';
import { describeError } from '../core/errors';

export const USER_CACHE_FILE = 'userinfo.json';

/**
 * Whether the cached record is the account a sign-in names: its user name,
 * or its e-mail address (case aside). A sign-in that names nobody matches no
 * record.
 */
export function recordIsAccount(record: UserRecord, account: string | undefined): boolean {
  if (account === undefined || account === '') return false;
  if (record.username === account) return true;
  return typeof record.email === 'string' && record.email.toLowerCase() === account.toLowerCase();
}

export interface UserLoader {
  /** Loads the signed-in user: cached record first, then `users/me`. */
  load(): Promise<void>;
  /**
   * The load after a new sign-in, for the account the sign-in names when it
   * knows it (the typed user name or e-mail address); lifts the hold that a
   * 403 put on `whenSignedOut`. `known` is that account's users/me record
   * when the sign-in already asked for it: it shows at once.
   */
  afterSignIn(account?: string, known?: UserRecord): Promise<void>;
  /**
   * Names the cached user at once when the page was handed a stored session
   * and its record: the next whenSignedOut opens the token and then loads, or
   * empties the user again when the token does not open.
   */
  showHandedOverUser(): void;
  /**
   * The automatic load while no user is held (or only the handed-over one)
   * and a refresh token is stored.
   */
  whenSignedOut(): Promise<void>;
  /** Drops whatever the loads in flight would still store. */
  interrupt(): void;
  /** True while the loader itself stores a record, so its own emptying is no sign-out. */
  readonly dispatching: boolean;
}

export function createUserLoader(store: AppStore): UserLoader {
  // A 403 from users/me empties the user, which would start the automatic
  // load again at once, forever. After a 403 only a new sign-in loads.
  let refused = false;
  // A sign-out bumps it; a load whose generation is gone stores nothing more.
  let generation = 0;
  let dispatching = false;
  // The generation whose user was named before its token was opened.
  let unconfirmed: number | null = null;
  const own = (action: UnknownAction) => {
    dispatching = true;
    try {
      store.dispatch(action);
    } finally {
      dispatching = false;
    }
  };

  async function fetchInternetInfo(current: () => boolean) {
    try {
      const response = await fetch(`${settings.eventsUrl}/i`);
      if (!response.ok) return;
      const info = asRecord<InternetInfo>(JSON.parse(await response.text()));
      if (info && current()) own(setInternetInfo(info));
    } catch (error) {
      console.error('Ошибка загрузки:', describeError(error));
    }
  }

  // The cached record is whoever was signed in last. A start with stored
  // tokens trusts it: those tokens are that user's. New tokens may be anyone's
  // (the tokens tell nothing), so after a sign-in only a record of the account
  // the sign-in named is shown; any other waits for users/me.
  async function load(signedInAs?: { account: string | undefined; known?: UserRecord }) {
    const mine = generation;
    const current = () => mine === generation;
    // The tokens are stored by now: the previous account must not stay named
    // beside them until users/me answers.
    if (signedInAs?.known) own(setUserInfo(signedInAs.known));
    if (!selectUserInfo(store.getState())) {
      let cached: UserRecord | null = null;
      try {
        cached = asUserRecord(await readCacheJson(USER_CACHE_FILE));
      } catch {
        // already on the console; the record stays empty until users/me answers
      }
      if (!current()) return;
      if (cached && signedInAs && !recordIsAccount(cached, signedInAs.account)) cached = null;
      own(setUserInfo(cached));
    }
    const me = api.get<unknown>('users/me');
    void fetchInternetInfo(current);
    let answer: unknown;
    try {
      answer = await me;
    } catch (error) {
      if (!current()) return;
      if (error instanceof ApiError && error.status === 403) {
        refused = true;
        own(setUserInfo(null));
      } else {
        console.error('Ошибка загрузки:', describeError(error));
      }
      return;
    }
    if (!current()) return;
    const user = asUserRecord(answer);
    if (!user) {
      // A success without a user is a failed load: emptying the user here
      // would start the automatic load again, without end.
      console.error('Ошибка загрузки:', 'users/me answered without a user name');
      return;
    }
    own(setUserInfo(user));
    void writeCacheJson(USER_CACHE_FILE, user);
  }

  return {
    load: () => load(),
    afterSignIn(account, known) {
      refused = false;
      return load({ account, known });
    },
    showHandedOverUser() {
      if (selectUserInfo(store.getState()) || !tokenIsStored('refresh')) return;
      const cached = asUserRecord(takeHandedOverJson(USER_CACHE_FILE));
      if (!cached) return;
      unconfirmed = generation;
      own(setUserInfo(cached));
    },
    async whenSignedOut() {
      const confirming = unconfirmed === generation;
      unconfirmed = null;
      if (refused || (selectUserInfo(store.getState()) && !confirming)) return;
      const mine = generation;
      const token = await readToken('refresh');
      if (mine !== generation) return;
      if (token) await load();
      else if (confirming) own(setUserInfo(null));
    },
    interrupt() {
      generation += 1;
    },
    get dispatching() {
      return dispatching;
    },
  };
}
