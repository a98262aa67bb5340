// A sign-in link that arrives while someone is signed in waits here for the
// user's answer. Its tokens stay in this closure: nothing is stored before
// the user confirms.

export interface AccountSwitchRequest {
  /** The account the link would sign into, as its users/me names it. */
  username: string;
  confirm(): void;
  refuse(): void;
}

export interface AccountSwitch {
  current(): AccountSwitchRequest | null;
  subscribe(onChange: () => void): () => void;
  /** Replaces any question still open: the latest link is the one asked about. */
  ask(username: string, onConfirm: () => void): void;
  /** Drops the open question, as a refusal. */
  clear(): void;
}

export function createAccountSwitch(): AccountSwitch {
  let pending: AccountSwitchRequest | null = null;
  const watchers = new Set<() => void>();
  const set = (next: AccountSwitchRequest | null) => {
    pending = next;
    for (const watcher of watchers) watcher();
  };
  return {
    current: () => pending,
    subscribe(onChange) {
      watchers.add(onChange);
      return () => watchers.delete(onChange);
    },
    ask(username, onConfirm) {
      const request: AccountSwitchRequest = {
        username,
        confirm() {
          if (pending !== request) return;
          set(null);
          onConfirm();
        },
        refuse() {
          if (pending === request) set(null);
        },
      };
      set(request);
    },
    clear() {
      if (pending) set(null);
    },
  };
}
