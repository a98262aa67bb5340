import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { api } from '../core/api';
import { addCachedAnimes } from '../core/animeCache';
import { readCacheJson, writeCacheJson } from '../core/persistence';
import type { Anime } from '../core/records';
import { addHomeBlock, useAppDispatch, useAppStore } from '../core/store';
import { homeBlockFile } from './homeBlocks';
import { selectHomeBlockAnimes } from './selectors';
import { describeError } from '../core/errors';

/**
 * Fills one home block: its cache file at once (unless the store holds a list
 * for it already, which is never older than the file), then the service's answer.
 * Gives the loading mark, which stays on after a failure: the block still
 * waits for fresh data.
 */
export function useHomeBlock(title: string, index: number, request: string): boolean {
  const dispatch = useAppDispatch();
  const store = useAppStore();
  const [loading, setLoading] = useState(false);
  useEffect(() => {
    let mounted = true;
    const file = homeBlockFile(index);
    const held = selectHomeBlockAnimes(title)(store.getState()) !== null;
    void (async () => {
      if (!held) {
        try {
          const cached = await readCacheJson<unknown>(file);
          if (Array.isArray(cached)) dispatch(addHomeBlock({ title, animes: cached as Anime[] }));
        } catch {
          // already on the console; the block waits for its answer
        }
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
  }, [dispatch, store, title, index, request]);
  return loading;
}

/**
 * Sets the performance mark "kinora:home-ready" once per visit, as soon as
 * every block's cards are in the document; the start-up benchmark waits for
 * the first one.
 */
export function useHomeRenderMark(allFilled: boolean): void {
  const marked = useRef(false);
  useLayoutEffect(() => {
    if (!allFilled || marked.current) return;
    marked.current = true;
    performance.mark('kinora:home-ready');
  }, [allFilled]);
}
