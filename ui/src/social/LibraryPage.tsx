import { AnimeCard } from '../core/AnimeCard';
import { BlockTitle } from '../core/BlockTitle';
import { useRecentlyWatched } from './useProfile';

export function LibraryPage() {
  const { animes, loading } = useRecentlyWatched();
  return (
    <div className="index-block">
      <BlockTitle title="Недавно смотрели" busy={loading} style={{ marginTop: 'unset' }} />
      <div className="index-block-content">
        {animes.map((anime, i) => (
          <AnimeCard key={`${anime.id}-${i}`} anime={anime} />
        ))}
      </div>
    </div>
  );
}

export default LibraryPage;
