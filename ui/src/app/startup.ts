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
import type { ConnectionSlot } from '../core/eventsConnection';
import type { EventsChannel } from '../social/EventsChannel';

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

type SignInAs = (access: unknown, refresh: unknown, account?: string, known?: UserRecord) => Promise<boolean>;

/** The stored values, the last user and the home page's blocks: what a signed-in start shows first. */
function prefetchFirstView(store: AppStore) {
  prefetchCacheFiles([STORED_VALUES_FILE, USER_CACHE_FILE, ...showHandedOverBlocks(store.dispatch)]);
}

/**
 * A sign-in link signs in from the sign-in screen. While someone is signed
 * in, any page could have opened it, so it only asks, naming the account.
 */
async function signInByLink(
  store: AppStore,
  accountSwitch: AccountSwitch,
  signInAs: SignInAs,
  access: string,
  refresh: string,
) {
  if (!selectUserInfo(store.getState())) {
    await signInAs(access, refresh);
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

/** Routes every opened deep link; the result hands one to the router. */
function routeDeepLinks(store: AppStore, signInWithLink: (access: string, refresh: string) => void) {
  store.dispatch(
    addAppListener({
      actionCreator: deepLinkOpened,
      effect: (action, api) =>
        routeDeepLink(action.payload, { dispatch: api.dispatch, signIn: signInWithLink }),
    }),
  );
  return (payload: unknown) => store.dispatch(deepLinkOpened(payload));
}

/**
 * Any emptying of the user that the loader did not do itself is a sign-out:
 * the answers of loads it interrupted must not bring the user back.
 */
function interruptLoadsOnSignOut(store: AppStore, users: UserLoader, accountSwitch: AccountSwitch) {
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
}

/**
 * Starting and stopping the one events channel, made at the first start.
 * Calls queue on the channel in order; each only acts on a change.
 */
function eventsSwitch(eventsChannel: NonNullable<StartOptions['eventsChannel']>, wsRef: ConnectionSlot) {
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
  return {
    start() {
      if (eventsStarted) return;
      eventsStarted = true;
      events((c) => c.start());
    },
    stop() {
      if (!eventsStarted) return;
      eventsStarted = false;
      events((c) => c.stop());
    },
  };
}

/**
 * The channel lives while someone is signed in: a sign-out closes it, so the
 * old user's token is never sent again, and the next sign-in opens one for
 * the new user.
 */
function followUserChanges(
  store: AppStore,
  users: UserLoader,
  accountSwitch: AccountSwitch,
  events: ReturnType<typeof eventsSwitch>,
) {
  store.dispatch(
    addAppListener({
      predicate: (_action, state, previous) => selectUserInfo(state) !== selectUserInfo(previous),
      effect: (_action, api) => {
        const user = selectUserInfo(api.getState());
        const before = selectUserInfo(api.getOriginalState());
        if (!user) {
          accountSwitch.clear();
          events.stop();
          void users.whenSignedOut();
          return;
        }
        if (before && accountOf(before) !== accountOf(user)) events.stop();
        events.start();
      },
    }),
  );
}

async function subscribeDeepLinks(route: (payload: unknown) => void) {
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

async function checkStoredSession(users: UserLoader) {
  // Waits for the restore so that tokens kept only in the mirror file
  // count at this start already.
  await restoreStoredValues();
  await users.whenSignedOut();
}

/**
 * Settles at the first user (or nobody) the store is told, or when `known`
 * is called: the loader names a user before it asks users/me, a start
 * without a session never gets that far and ends its check instead.
 */
function firstScreenSignal(store: AppStore) {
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
  return { firstScreen, known };
}

/**
 * Shows the user a session handed over with the page at once, then checks
 * the stored session, which confirms that user or empties it again. The
 * first screen waits FIRST_SCREEN_WAIT_MS at most.
 */
function showFirstUser(store: AppStore, users: UserLoader) {
  const { firstScreen, known } = firstScreenSignal(store);
  users.showHandedOverUser();
  const deadline = setTimeout(known, FIRST_SCREEN_WAIT_MS);
  void firstScreen.then(() => clearTimeout(deadline));
  const checked = checkStoredSession(users);
  void checked.then(known, known);
  return { firstScreen, checked };
}

/**
 * The page's start-up work: its effects are listeners of the store (user
 * load, events channel, deep-link routing), registered here once.
 */
export function startApp(
  store: AppStore,
  { eventsChannel = loadEventsChannel }: StartOptions = {},
): RunningApp {
  prefetchFirstView(store);
  const users = createUserLoader(store);
  const accountSwitch = createAccountSwitch();
  const wsRef: RunningApp['wsRef'] = { current: null };
  const signInAs: SignInAs = (access, refresh, account, known) =>
    acceptTokenPair(access, refresh, () => users.afterSignIn(account, known));
  const signIn = (access: unknown, refresh: unknown, account?: string) => signInAs(access, refresh, account);

  const route = routeDeepLinks(
    store,
    (access, refresh) => void signInByLink(store, accountSwitch, signInAs, access, refresh),
  );
  interruptLoadsOnSignOut(store, users, accountSwitch);
  followUserChanges(store, users, accountSwitch, eventsSwitch(eventsChannel, wsRef));
  const { firstScreen, checked } = showFirstUser(store, users);
  const started = Promise.all([checked, subscribeDeepLinks(route)]).then(() => undefined);
  return { store, users, signIn, accountSwitch, wsRef, started, firstScreen };
}
