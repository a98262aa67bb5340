import { useEffect, useRef, useState } from 'react';
import { api } from '../core/api';
import { isRecord, recordsOf, type Anime, type UserRecord } from '../core/records';
import { asFriendshipStatus, friendshipAction, type ShownFriendship } from './friendship';
import { presencePath, type PresenceEntry } from './presence';
import { uploadProfileImage, type UploadKind } from './upload';
import { logFailure, useAlive } from './useFriends';
import { findCachedUser, storeCachedUser } from './userCache';

/**
 * The user a profile shows: the own record for the own name; otherwise the
 * cached copy at once, then the service's, which is cached in turn. An
 * answer for a user no longer asked for is dropped.
 */
export function useShownUser(username: string | undefined, own: UserRecord | null): UserRecord | null {
  const [other, setOther] = useState<{ username: string; record: UserRecord } | null>(null);
  const isOwn = own != null && own.username === username;
  useEffect(() => {
    if (!username || isOwn) return;
    let current = true;
    let fresh = false;
    void findCachedUser(username).then((cached) => {
      if (current && !fresh && cached) setOther({ username, record: cached });
    });
    api
      .get<unknown>(`users/info/${encodeURIComponent(username)}`)
      .then((user) => {
        if (!current || !isRecord(user)) return;
        fresh = true;
        setOther({ username, record: user });
        void storeCachedUser(user);
      })
      .catch(logFailure);
    return () => {
      current = false;
    };
  }, [username, own, isOwn]);
  if (!username) return null;
  if (isOwn) return own;
  return other !== null && other.username === username ? other.record : null;
}

/**
 * The presence entries of the shown user, asked once per user while the
 * page is open; a failed lookup is tried again when the shown record changes.
 */
export function useShownPresence(shown: UserRecord | null): PresenceEntry[] {
  const alive = useAlive();
  const [answer, setAnswer] = useState<{ username: string; entries: PresenceEntry[] } | null>(null);
  const asked = useRef<string | null>(null);
  const name = shown?.username;
  useEffect(() => {
    if (name === undefined || asked.current === name) return;
    asked.current = name;
    api
      .get<unknown>(presencePath([name]))
      .then((entries) => {
        if (alive.current && asked.current === name) {
          setAnswer({ username: name, entries: recordsOf<PresenceEntry>(entries) });
        }
      })
      .catch((error) => {
        logFailure(error);
        if (asked.current === name) asked.current = null;
      });
  }, [shown, name, alive]);
  return answer !== null && answer.username === name ? answer.entries : [];
}

/**
 * The friendship with a user and the press that changes it. A status that
 * cannot be read shows as no friendship, so the button stays usable.
 */
export function useFriendship(username: string) {
  const alive = useAlive();
  const [known, setKnown] = useState<{ username: string; status: ShownFriendship; attempt: number } | null>(
    null,
  );
  // Moved by a press after a failed status request: asks again.
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    let current = true;
    api
      .get<unknown>(`users/friends/status/${encodeURIComponent(username)}`)
      .then(
        (answer): ShownFriendship => asFriendshipStatus(answer),
        (error: unknown): ShownFriendship => {
          logFailure(error);
          // Not "none": the user may be a friend already, and an offer to
          // add them would be one the button cannot keep.
          return 'unknown';
        },
      )
      .then((status) => {
        if (current) setKnown({ username, status, attempt });
      });
    return () => {
      current = false;
    };
  }, [username, attempt]);

  const busy = known === null || known.username !== username || known.attempt !== attempt;
  const status: ShownFriendship = busy ? 'none' : known.status;
  const press = async () => {
    if (busy) return;
    if (status === 'unknown') {
      setAttempt((n) => n + 1);
      return;
    }
    const action = friendshipAction(status, username);
    if (!action) return;
    try {
      await api.request({ method: action.method, path: action.path });
      if (alive.current) setKnown({ username, status: action.next, attempt });
    } catch (error) {
      logFailure(error);
    }
  };
  return { status, busy, press };
}

const MESSAGE_SHOWN_MS = 8000;

/**
 * Uploads from the profile's change controls: the last result's message for
 * a while, and a counter that moves on each success so the pictures are
 * fetched again.
 */
export function useProfileUploads() {
  const alive = useAlive();
  const [message, setMessage] = useState<{ text: string; ok: boolean; seq: number } | null>(null);
  const [version, setVersion] = useState(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  const upload = async (files: FileList | null, kind: UploadKind) => {
    const outcome = await uploadProfileImage(files ? Array.from(files) : null, kind);
    if (!outcome || !alive.current) return;
    setMessage((before) => ({ text: outcome.message, ok: outcome.ok, seq: (before?.seq ?? 0) + 1 }));
    if (outcome.ok) setVersion((v) => v + 1);
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => setMessage(null), MESSAGE_SHOWN_MS);
  };
  return { message, version, upload };
}

export const LIBRARY_SIZE = 15;

/** The anime watched most recently, newest first, up to 15. */
export function useRecentlyWatched() {
  const [animes, setAnimes] = useState<Anime[]>([]);
  const [loading, setLoading] = useState(true);
  useEffect(() => {
    let current = true;
    (async () => {
      try {
        const ids = await api.get<unknown>('episodes/saves/recently');
        const first = (Array.isArray(ids) ? ids : []).slice(0, LIBRARY_SIZE);
        const answer = await api.get<unknown>(
          `anime/ids?ids=${first.map((id) => encodeURIComponent(String(id))).join(',')}`,
        );
        if (current) setAnimes(recordsOf<Anime>(answer));
      } catch (error) {
        logFailure(error);
      } finally {
        if (current) setLoading(false);
      }
    })();
    return () => {
      current = false;
    };
  }, []);
  return { animes, loading };
}
