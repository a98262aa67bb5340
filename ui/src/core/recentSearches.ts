import { getStoredValue, setStoredValue } from './persistence';

export const RECENT_SEARCHES_KEY = 'search_recent';
const MAX_RECENT = 5;

export interface RecentSearchEntry {
  anime_id: number;
  title: string;
  pic: string;
}

/** Most recent first; an unreadable value gives the empty list. */
export function readRecentSearches(): RecentSearchEntry[] {
  const text = getStoredValue(RECENT_SEARCHES_KEY);
  if (text === null || text === '') return [];
  try {
    const list: unknown = JSON.parse(text);
    return Array.isArray(list) ? (list as RecentSearchEntry[]) : [];
  } catch (error) {
    console.error(error);
    return [];
  }
}

function storeRecentSearches(list: RecentSearchEntry[]) {
  void setStoredValue(RECENT_SEARCHES_KEY, JSON.stringify(list));
}

export function addRecentSearch(animeId: number, title: string, pic: string) {
  try {
    const rest = readRecentSearches().filter((entry) => entry.anime_id !== animeId);
    storeRecentSearches([{ anime_id: animeId, title, pic }, ...rest].slice(0, MAX_RECENT));
  } catch (error) {
    console.error(error);
  }
}

export function removeRecentSearch(animeId: number) {
  try {
    storeRecentSearches(readRecentSearches().filter((entry) => entry.anime_id !== animeId));
  } catch (error) {
    console.error(error);
  }
}
