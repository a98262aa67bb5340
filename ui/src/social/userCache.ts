import { createRecordCache } from '../core/recordCache';
import type { UserRecord } from '../core/records';

export const USER_CACHE_FILE = 'users.json';

// Ids always hold "-" and user names are told from them by it.
const byKey = (user: UserRecord, key: string) =>
  key.includes('-') ? user.id === key : user.username === key;

const cache = createRecordCache<UserRecord, string>(USER_CACHE_FILE, byKey, (user) => user.id ?? '');

/** The cached user of an id (a key with "-") or a user name, or null. */
export const findCachedUser = (key: string) => cache.find(key);
/** Replaces the cached copy of this user (by id) with this record, placed last. */
export const storeCachedUser = (user: UserRecord | null | undefined) => cache.store(user);
/** Caches the users not cached yet, first; cached copies are kept as they are. */
export const addCachedUsers = (users: UserRecord[] | null | undefined) => cache.addMany(users);
