import { useEffect } from 'react';
import { AnimeCard } from '../core/AnimeCard';
import { browsingPresence } from '../core/presenceTexts';
import { isRecord, type Anime } from '../core/records';
import { setRichPresence } from '../core/richPresence';
import { settings } from '../core/settings';
import { Spinner } from '../core/Spinner';
import { useAppSelector } from '../core/store';
import { HOME_BLOCKS } from './homeBlocks';
import { columnsForWidth } from './layout';
import { selectAllHomeBlocksFilled, selectHomeBlockAnimes } from './selectors';
import { useHomeRenderMark, useHomeBlock } from './useHomeBlock';
import { useWindowWidth } from './useWindowWidth';

interface HomeBlockViewProps {
  title: string;
  index: number;
  request: string;
  columns: number;
}

/** One block: its cached list at once, then the service's answer. */
export function HomeBlockView({ title, index, request, columns }: HomeBlockViewProps) {
  const animes = useAppSelector(selectHomeBlockAnimes(title));
  const loading = useHomeBlock(title, index, request);

  // A cache file is not checked on the way in; a stray entry is skipped here.
  const shown = animes ? (animes.filter(isRecord) as Anime[]).slice(0, 2 * columns) : [];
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

const blockTitles = HOME_BLOCKS.map((block) => block.title);

export function HomePage() {
  const width = useWindowWidth();
  useHomeRenderMark(useAppSelector(selectAllHomeBlocksFilled(blockTitles)));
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
