import { api } from '../core/api';
import { currentDeepLinks, listenDeepLinks } from '../core/host';
import { prefetchCacheFiles, restoreStoredValues, STORED_VALUES_FILE } from '../core/persistence';
import { showHandedOverBlocks } from '../catalog/homeBlocks';
import { asUserRecord, type UserRecord } from '../core/records';
import { acceptTokenPair } from '../core/session';
import { selectUserInfo, setUserInfo, type AppStore } from '../core/store';
import { createAccountSwitch, type AccountSwitch } from './accountSwitch';
import { deepLinkOpened, routeDeepLink } from './deepLinks';
import { addAppListener } from './store';
import { createUserLoader, USER_CACHE_FILE, type UserLoader } from './userLoad';
import { describeError } from '../core/errors';
import type { ConnectionSlot, EventsChannel } from '../social/EventsChannel';

export interface StartOptions {
  /** Makes the live events channel that keeps its connection in `slot`; asked once, at the first user. */
  eventsChannel?: (slot: ConnectionSlot) => EventsChannel | Promise<EventsChannel>;
}

// Loaded when a user first appears: the start script has no room for it.
const loadEventsChannel = (slot: ConnectionSlot) =>
  import('../social/EventsChannel').then((m) => m.createEventsChannel(slot));

// Whose connection the channel holds: another name means another account.
const accountOf = (user: unknown) =>
  user !== null && typeof user === 'object' ? (user as { username?: unknown }).username : undefined;

export interface RunningApp {
  store: AppStore;
  users: UserLoader;
  /**
   * Stores a new token pair (when both are non-empty), then loads the user;
   * `account` is the user name or e-mail address the sign-in was made with, when known.
   */
  signIn(access: unknown, refresh: unknown, account?: string): Promise<boolean>;
  /** The open question about a sign-in link that would change the account. */
  accountSwitch: AccountSwitch;
  /** The live events channel's connection, handed to the pages that report on it. */
  wsRef: ConnectionSlot;
  /** Settles when the start-up work is done (for tests). */
  started: Promise<void>;
  /**
   * Settles once the page knows whom to show (the cached user, or nobody), or
   * after FIRST_SCREEN_WAIT_MS at most: rendering then, a signed-in start
   * never shows the sign-in screen first.
   */
  firstScreen: Promise<void>;
}

export const FIRST_SCREEN_WAIT_MS = 1000;

const filled = (value: string) => value !== '';

/**
 * The page's start-up work: its effects are listeners of the store (user
 * load, events channel, deep-link routing), registered here once.
 */
export function startApp(
  store: AppStore,
  { eventsChannel = loadEventsChannel }: StartOptions = {},
): RunningApp {
  // The stored values, the last user and the home page's blocks: what a
  // signed-in start shows first.
  prefetchCacheFiles([STORED_VALUES_FILE, USER_CACHE_FILE, ...showHandedOverBlocks(store.dispatch)]);
  const users = createUserLoader(store);
  const accountSwitch = createAccountSwitch();
  const wsRef: RunningApp['wsRef'] = { current: null };
  const signInAs = (access: unknown, refresh: unknown, account?: string, known?: UserRecord) =>
    acceptTokenPair(access, refresh, () => users.afterSignIn(account, known));
  const signIn = (access: unknown, refresh: unknown, account?: string) => signInAs(access, refresh, account);

  /**
   * A sign-in link signs in from the sign-in screen. While someone is signed
   * in, any page could have opened it, so it only asks, naming the account.
   */
  async function signInByLink(access: string, refresh: string) {
    if (!selectUserInfo(store.getState())) {
      await signIn(access, refresh);
      return;
    }
    if (!filled(access) || !filled(refresh)) return;
    let account: UserRecord | null;
    try {
      account = asUserRecord(await api.request({ path: 'users/me', bearer: access }));
    } catch (error) {
      console.error('sign-in link not used:', describeError(error));
      return;
    }
    if (!account?.username) {
      console.error('sign-in link not used:', 'users/me answered without a user name');
      return;
    }
    if (!selectUserInfo(store.getState())) return; // signed out meanwhile
    const known = account;
    const username = account.username;
    accountSwitch.ask(username, () => void signInAs(access, refresh, username, known));
  }

  store.dispatch(
    addAppListener({
      actionCreator: deepLinkOpened,
      effect: (action, api) =>
        routeDeepLink(action.payload, {
          dispatch: api.dispatch,
          signIn: (access, refresh) => void signInByLink(access, refresh),
        }),
    }),
  );
  const route = (payload: unknown) => store.dispatch(deepLinkOpened(payload));

  // Any emptying of the user that the loader did not do itself is a sign-out:
  // the answers of loads it interrupted must not bring the user back.
  store.dispatch(
    addAppListener({
      actionCreator: setUserInfo,
      effect: (action) => {
        if (action.payload !== null || users.dispatching) return;
        users.interrupt();
        accountSwitch.clear();
      },
    }),
  );

  // The channel lives while someone is signed in: a sign-out closes it, so
  // the old user's token is never sent again, and the next sign-in opens one
  // for the new user. Calls queue on the one channel in order.
  let channel: Promise<EventsChannel | null> | null = null;
  let eventsStarted = false;
  const events = (use: (channel: EventsChannel) => void) => {
    channel ??= Promise.resolve()
      .then(() => eventsChannel(wsRef))
      .catch((error: unknown) => {
        console.error('events channel unavailable:', describeError(error));
        return null;
      });
    void channel.then((c) => c && use(c));
  };
  const startEvents = () => {
    if (eventsStarted) return;
    eventsStarted = true;
    events((c) => c.start());
  };
  const stopEvents = () => {
    if (!eventsStarted) return;
    eventsStarted = false;
    events((c) => c.stop());
  };

  store.dispatch(
    addAppListener({
      predicate: (_action, state, previous) => selectUserInfo(state) !== selectUserInfo(previous),
      effect: (_action, api) => {
        const user = selectUserInfo(api.getState());
        const before = selectUserInfo(api.getOriginalState());
        if (!user) {
          accountSwitch.clear();
          stopEvents();
          void users.whenSignedOut();
          return;
        }
        if (before && accountOf(before) !== accountOf(user)) stopEvents();
        startEvents();
      },
    }),
  );

  async function subscribeDeepLinks() {
    try {
      await listenDeepLinks(route);
    } catch (error) {
      console.error('deep links unavailable:', error);
    }
    // A link that started the program was recorded before the page ran.
    try {
      const current = await currentDeepLinks();
      if (Array.isArray(current) && current.length > 0) route(current);
    } catch (error) {
      console.error('deep links unavailable:', error);
    }
  }

  async function checkStoredSession() {
    // Waits for the restore so that tokens kept only in the mirror file
    // count at this start already.
    await restoreStoredValues();
    await users.whenSignedOut();
  }

  // The loader names a user (or nobody) before it asks users/me; a start
  // without a session never gets that far and ends its check instead.
  let known = () => {};
  const firstScreen = new Promise<void>((resolve) => (known = resolve));
  store.dispatch(
    addAppListener({
      actionCreator: setUserInfo,
      effect: (_action, api) => {
        api.unsubscribe();
        known();
      },
    }),
  );
  // A session handed over with the page shows its user now; the check below
  // opens the token and confirms that user or empties it again.
  users.showHandedOverUser();
  const deadline = setTimeout(known, FIRST_SCREEN_WAIT_MS);
  void firstScreen.then(() => clearTimeout(deadline));
  const checked = checkStoredSession();
  void checked.then(known, known);
  const started = Promise.all([checked, subscribeDeepLinks()]).then(() => undefined);
  return { store, users, signIn, accountSwitch, wsRef, started, firstScreen };
}
