import { invoke, listen } from '../host';
import { restoreStoredValues } from '../persistence';
import { acceptTokenPair } from '../session';
import type { AppStore } from '../store';
import { routeDeepLink } from './deepLinks';
import { createUserLoader, type UserLoader } from './userLoad';

export interface StartOptions {
  /** Connects the live events channel; called once per run, at the first user. */
  startEventsChannel?: () => void;
}

export interface RunningApp {
  users: UserLoader;
  /** Stores a new token pair (when both are non-empty), then loads the user. */
  signIn(access: unknown, refresh: unknown): Promise<boolean>;
  /** Settles when the start-up work is done (for tests). */
  started: Promise<void>;
}

/**
 * The page's start-up work, kept out of the components: restores the stored
 * values, loads the user when a session is stored, routes deep links and
 * starts the events channel once a user is present.
 */
export function startApp(store: AppStore, { startEventsChannel = () => {} }: StartOptions = {}): RunningApp {
  const users = createUserLoader(store);
  const signIn = (access: unknown, refresh: unknown) => acceptTokenPair(access, refresh, users.afterSignIn);
  const route = (payload: unknown) =>
    routeDeepLink(payload, {
      dispatch: store.dispatch,
      signIn: (access, refresh) => void signIn(access, refresh),
    });

  let eventsStarted = false;
  let lastUser = store.getState().common.common.userInfo;
  function onUserChange() {
    const user = store.getState().common.common.userInfo;
    if (user === lastUser) return;
    lastUser = user;
    if (!user) {
      void users.whenSignedOut();
    } else if (!eventsStarted) {
      eventsStarted = true;
      startEventsChannel();
    }
  }

  async function subscribeDeepLinks() {
    try {
      await listen<unknown>('deep-link://new-url', (event) => route(event.payload));
      await listen<unknown>('deep-link', (event) => route(event.payload));
    } catch (error) {
      console.error('deep links unavailable:', error);
    }
    // A link that started the program was recorded before the page ran.
    try {
      const current = await invoke<string[] | null>('plugin:deep-link|get_current');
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

  store.subscribe(onUserChange);
  const started = Promise.all([checkStoredSession(), subscribeDeepLinks()]).then(() => undefined);
  return { users, signIn, started };
}
