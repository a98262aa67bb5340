import { AnimeCard } from '../core/AnimeCard';
import { Spinner } from '../core/Spinner';
import { useRecentlyWatched } from './useProfile';

export function LibraryPage() {
  const { animes, loading } = useRecentlyWatched();
  return (
    <div className="index-block">
      <h2 className="index-page-block-title search-page-block-title" style={{ marginTop: 'unset' }}>
        <span>Недавно смотрели</span>
        {loading ? (
          <span className="search_loader">
            <Spinner size={28} />
          </span>
        ) : null}
      </h2>
      <div className="index-block-content">
        {animes.map((anime, i) => (
          <AnimeCard key={`${anime.id}-${i}`} anime={anime} />
        ))}
      </div>
    </div>
  );
}

export default LibraryPage;
