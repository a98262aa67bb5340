import { useEffect, useRef, useState } from 'react';
import { api } from '../core/api';
import { addCachedAnimes } from '../core/animeCache';
import type { Anime } from '../core/records';
import { SEARCH_PAUSE_MS, searchPath } from './searchRequest';
import { describeError } from '../core/errors';

export interface AnimeSearch {
  text: string;
  results: Anime[];
  loading: boolean;
  setText(value: string): void;
}

/**
 * The search box's text and results: one request per pause in typing, for
 * the text the box holds when the pause ends. Leaving drops the pending pause.
 */
export function useAnimeSearch(): AnimeSearch {
  const [text, setTextState] = useState('');
  const [results, setResults] = useState<Anime[]>([]);
  const [loading, setLoading] = useState(false);
  const textRef = useRef('');
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (timer.current !== null) clearTimeout(timer.current);
    };
  }, []);

  const search = async () => {
    timer.current = null;
    const keyword = textRef.current;
    if (keyword === '') {
      setLoading(false);
      return;
    }
    try {
      const answer = await api.get<unknown>(searchPath(keyword));
      if (!Array.isArray(answer)) throw new Error('the search answer is not a list');
      if (!mounted.current) return;
      setLoading(false);
      setResults(answer as Anime[]);
      void addCachedAnimes(answer as Anime[]);
    } catch (error) {
      console.error('Ошибка загрузки:', describeError(error));
      if (mounted.current) setLoading(false);
    }
  };

  const setText = (value: string) => {
    setTextState(value);
    textRef.current = value;
    if (timer.current !== null) clearTimeout(timer.current);
    setLoading(true);
    timer.current = setTimeout(() => void search(), SEARCH_PAUSE_MS);
  };

  return { text, results, loading, setText };
}
