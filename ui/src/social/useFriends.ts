import { useEffect, useRef, useState } from 'react';
import { api } from '../core/api';
import { describeError } from '../core/errors';
import { isRecord, recordsOf, type PagedList, type UserRecord } from '../core/records';
import { PAGE_SIZE } from './paging';
import { presencePath, type PresenceEntry } from './presence';
import { addCachedUsers } from './userCache';

export interface FriendEntry {
  target?: UserRecord;
  [field: string]: unknown;
}

export interface FriendRequest {
  id?: unknown;
  sender?: UserRecord;
  [field: string]: unknown;
}

export const logFailure = (error: unknown) => console.error('Ошибка загрузки:', describeError(error));

/** True while the component that called it is mounted. */
export function useAlive() {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}

interface PagedLoader<T> {
  path: (page: number) => string;
  received: (answer: T, page: number) => void;
  holds: (answer: T) => boolean;
}

/** Asks for page p; the answer counts only while p is still the page wanted. */
async function fetchPage<T>(
  p: number,
  state: { alive: { current: boolean }; page: { current: number }; held: { current: number | null } },
  loader: PagedLoader<T>,
  setLoading: (on: boolean) => void,
) {
  try {
    const answer = await api.get<T>(loader.path(p));
    if (!state.alive.current || state.page.current !== p) return;
    state.held.current = loader.holds(answer) ? p : null;
    setLoading(false);
    loader.received(answer, p);
  } catch (error) {
    logFailure(error);
    if (state.alive.current && state.page.current === p) setLoading(false);
  }
}

/**
 * A list loaded a page at a time, from page 0 on. Asking for the page already
 * held does nothing; an answer for a page no longer wanted is dropped.
 */
function usePagedLoad<T>(loader: PagedLoader<T>) {
  const alive = useAlive();
  const [loading, setLoading] = useState(true);
  const page = useRef(0);
  // The page whose own answer arrived. The rows of another page may still be
  // shown after a failure, but they do not make the failed page held.
  const held = useRef<number | null>(null);
  const latest = useRef(loader);
  useEffect(() => {
    latest.current = loader;
  });

  const load = (p: number) => {
    if (p === page.current && held.current === p) return;
    page.current = p;
    setLoading(true);
    void fetchPage(p, { alive, page, held }, latest.current, setLoading);
  };

  // The loading flag starts set for this first page.
  useEffect(() => {
    page.current = 0;
    void fetchPage(0, { alive, page, held }, latest.current, setLoading);
  }, [alive]);

  return { load, loading };
}

export function useFriendsList() {
  const alive = useAlive();
  const [list, setList] = useState<PagedList<FriendEntry> | null>(null);
  const [presence, setPresence] = useState<PresenceEntry[]>([]);
  const presenceAsked = useRef(0);

  const received = (answer: PagedList<FriendEntry>) => {
    const page = answer && typeof answer === 'object' ? answer : {};
    setList(page);
    const friends = recordsOf<FriendEntry>(page.content)
      .map((entry) => entry.target)
      .filter((user): user is UserRecord => isRecord(user));
    const ask = ++presenceAsked.current;
    api
      .get<unknown>(presencePath(friends.map((user) => user.username ?? '')))
      .then((entries) => {
        if (alive.current && ask === presenceAsked.current && Array.isArray(entries)) setPresence(entries);
      })
      .catch(logFailure);
    void addCachedUsers(friends);
  };

  const { load, loading } = usePagedLoad<PagedList<FriendEntry>>({
    path: (p) => `users/friends/my?size=${PAGE_SIZE}&page=${p}`,
    received,
    holds: (answer) => Array.isArray(answer?.content),
  });
  return { list, presence, loading, load };
}

export function useFriendRequests() {
  const [requests, setRequests] = useState<FriendRequest[] | null>(null);
  const { loading } = usePagedLoad<unknown>({
    path: (p) => `users/friends/requests/received?size=${PAGE_SIZE}&page=${p}`,
    received: (answer) => {
      const list = recordsOf<FriendRequest>(answer);
      setRequests(list);
      void addCachedUsers(
        list.map((request) => request.sender).filter((user): user is UserRecord => user != null),
      );
    },
    holds: Array.isArray,
  });
  return { requests, loading };
}

export const ACCEPT_LABELS = { ready: 'Принять', done: 'Заявка принята', failed: 'Ошибка' } as const;

/** One press accepts the request; the label then tells how it went, for good. */
export function useAcceptRequest(username: string) {
  const alive = useAlive();
  const [label, setLabel] = useState<string>(ACCEPT_LABELS.ready);
  const [busy, setBusy] = useState(false);
  const pressed = useRef(false);
  const accept = async () => {
    if (pressed.current) return;
    pressed.current = true;
    setBusy(true);
    try {
      await api.put(`users/friends/requests/${encodeURIComponent(username)}`);
      if (alive.current) setLabel(ACCEPT_LABELS.done);
    } catch (error) {
      logFailure(error);
      if (alive.current) setLabel(ACCEPT_LABELS.failed);
    } finally {
      if (alive.current) setBusy(false);
    }
  };
  return { label, busy, accept };
}

export const SEARCH_PAUSE_MS = 1500;

/**
 * The user search: every change empties the results and restarts the pause;
 * when it ends, the text then in the box is looked up. An answer for an older
 * text is dropped.
 */
export function useUserSearch() {
  const alive = useAlive();
  const [text, setTextState] = useState('');
  const [results, setResults] = useState<UserRecord[]>([]);
  const [searching, setSearching] = useState(false);
  const textRef = useRef('');
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  const search = async () => {
    timer.current = null;
    const wanted = textRef.current;
    // An empty box shows the lists, never results: nothing to ask.
    if (wanted === '') {
      setSearching(false);
      return;
    }
    try {
      const answer = await api.get<PagedList<UserRecord>>(`app2/users/search/${encodeURIComponent(wanted)}`);
      if (!alive.current || textRef.current !== wanted) return;
      const users = recordsOf<UserRecord>(answer?.content);
      setResults(users);
      setSearching(false);
      void addCachedUsers(users);
    } catch (error) {
      logFailure(error);
      if (alive.current && textRef.current === wanted) setSearching(false);
    }
  };

  const setText = (value: string) => {
    setTextState(value);
    textRef.current = value;
    if (timer.current !== null) clearTimeout(timer.current);
    setSearching(true);
    setResults([]);
    timer.current = setTimeout(() => void search(), SEARCH_PAUSE_MS);
  };

  return { text, results, searching, setText };
}
