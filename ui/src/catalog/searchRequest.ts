/** The search request for a keyword, percent-encoded as a query value. */
export const searchPath = (keyword: string) =>
  `anime/search?keyword=${encodeURIComponent(keyword)}&limit=10&page=0`;

export const SEARCH_PAUSE_MS = 1500;
