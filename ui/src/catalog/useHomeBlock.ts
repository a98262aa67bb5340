import { useEffect, useRef, useState } from 'react';
import { api } from '../core/api';
import { addCachedAnimes } from '../core/animeCache';
import { readCacheJson, writeCacheJson } from '../core/persistence';
import type { Anime } from '../core/records';
import { addHomeBlock, useAppDispatch } from '../core/store';
import { homeBlockFile } from './homeBlocks';
import { describeError } from '../core/errors';

/**
 * Fills one home block: its cache file at once, then the service's answer.
 * Gives the loading mark, which stays on after a failure: the block still
 * waits for fresh data.
 */
export function useHomeBlock(title: string, index: number, request: string): boolean {
  const dispatch = useAppDispatch();
  const [loading, setLoading] = useState(false);
  useEffect(() => {
    let mounted = true;
    const file = homeBlockFile(index);
    void (async () => {
      try {
        const cached = await readCacheJson<unknown>(file);
        if (Array.isArray(cached)) dispatch(addHomeBlock({ title, animes: cached as Anime[] }));
      } catch {
        // already on the console; the block waits for its answer
      }
      if (!mounted) return;
      setLoading(true);
      try {
        const answer = await api.get<unknown>(request);
        if (!Array.isArray(answer)) throw new Error(`${request}: the answer is not a list`);
        // The list outlives the page, so it is kept even after leaving.
        dispatch(addHomeBlock({ title, animes: answer as Anime[] }));
        void writeCacheJson(file, answer);
        void addCachedAnimes(answer as Anime[]);
        if (mounted) setLoading(false);
      } catch (error) {
        console.error('Ошибка загрузки:', describeError(error));
      }
    })();
    return () => {
      mounted = false;
    };
  }, [dispatch, title, index, request]);
  return loading;
}

/**
 * Sets the performance mark "kinora:home-ready" once per visit, when every
 * block first shows cards; the start-up benchmark waits for the first one.
 */
export function useHomeRenderMark(allFilled: boolean): void {
  const marked = useRef(false);
  useEffect(() => {
    if (!allFilled || marked.current) return;
    marked.current = true;
    performance.mark('kinora:home-ready');
  }, [allFilled]);
}
