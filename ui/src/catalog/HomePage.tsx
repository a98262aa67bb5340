import { useEffect, useState } from 'react';
import { AnimeCard } from '../core/AnimeCard';
import { api } from '../core/api';
import { addCachedAnimes } from '../core/animeCache';
import { readCacheJson, writeCacheJson } from '../core/persistence';
import { browsingPresence } from '../core/presenceTexts';
import type { Anime } from '../core/records';
import { setRichPresence } from '../core/richPresence';
import { settings } from '../core/settings';
import { Spinner } from '../core/Spinner';
import { addHomeBlock, useAppDispatch, useAppSelector } from '../core/store';
import { HOME_BLOCKS, homeBlockFile } from './homeBlocks';
import { columnsForWidth } from './layout';
import { selectHomeBlockAnimes } from './selectors';
import { useWindowWidth } from './useWindowWidth';

const isRecord = (value: unknown): value is Anime => value !== null && typeof value === 'object';
const describe = (error: unknown) => (error instanceof Error ? error.message : String(error));

interface HomeBlockViewProps {
  title: string;
  index: number;
  request: string;
  columns: number;
}

/** One block: its cached list at once, then the service's answer. */
export function HomeBlockView({ title, index, request, columns }: HomeBlockViewProps) {
  const dispatch = useAppDispatch();
  const animes = useAppSelector(selectHomeBlockAnimes(title));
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
        // The spinner keeps turning: the block still waits for fresh data.
        console.error('Ошибка загрузки:', describe(error));
      }
    })();
    return () => {
      mounted = false;
    };
  }, [dispatch, title, index, request]);

  // A cache file is not checked on the way in; a stray entry is skipped here.
  const shown = animes ? animes.filter(isRecord).slice(0, 2 * columns) : [];
  return (
    <section className="index-page-block" aria-label={title}>
      <h2 className="index-page-block-title wl">
        <span>{title}</span>
        {loading ? <Spinner /> : null}
      </h2>
      {animes ? (
        <div className="index-block-content">
          {shown.map((anime, i) => (
            <AnimeCard key={`${anime.id}-${i}`} anime={anime} />
          ))}
        </div>
      ) : null}
    </section>
  );
}

export function HomePage() {
  const width = useWindowWidth();
  useEffect(() => {
    void setRichPresence(browsingPresence(settings.siteUrl));
  }, []);
  const columns = columnsForWidth(width);
  return (
    <div className="index-block">
      {HOME_BLOCKS.map((block, index) => (
        <HomeBlockView
          key={block.title}
          title={block.title}
          index={index}
          request={block.request}
          columns={columns}
        />
      ))}
    </div>
  );
}
