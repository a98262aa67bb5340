import { useState } from 'react';
import { asButton } from '../core/activate';
import { AnimeCard } from '../core/AnimeCard';
import { openAnimePage } from '../core/navigation';
import { Icon } from '../core/Icon';
import {
  addRecentSearch,
  readRecentSearches,
  removeRecentSearch,
  type RecentSearchEntry,
} from '../core/recentSearches';
import { BlockTitle } from '../core/BlockTitle';
import { pictureSrc } from '../core/pictures';
import { isRecord } from '../core/records';
import { useAppDispatch } from '../core/store';
import { useAnimeSearch } from './useAnimeSearch';

function RecentSearchRow({ entry, onDelete }: { entry: RecentSearchEntry; onDelete: () => void }) {
  const dispatch = useAppDispatch();
  const title = entry.title ?? '';
  const open = () => {
    openAnimePage(dispatch, entry.anime_id);
    addRecentSearch(entry.anime_id, title, entry.pic ?? '');
  };
  return (
    <div className="search_recent_element">
      <div className="search_recent_element_left" {...asButton(open, title || 'Аниме без названия')}>
        <img
          className="search_recent_element_pic"
          src={pictureSrc(entry.pic, 'recent search picture')}
          alt=""
          loading="lazy"
        />
        <span className="search_recent_element_title">{title}</span>
      </div>
      <button
        type="button"
        className="search_recent_element_delete"
        aria-label={`Удалить из недавних: ${title}`}
        onClick={onDelete}
      >
        <Icon name="close" />
      </button>
    </div>
  );
}

export function SearchPage() {
  const { text, results, loading, setText } = useAnimeSearch();
  const [recent, setRecent] = useState<RecentSearchEntry[]>(readRecentSearches);

  const remove = (animeId: number) => {
    removeRecentSearch(animeId);
    setRecent((list) => list.filter((entry) => entry.anime_id !== animeId));
  };

  return (
    <div className="index-block search-page">
      <input
        className="search_input"
        type="text"
        aria-label="Поиск аниме"
        autoComplete="off"
        spellCheck={false}
        autoFocus
        value={text}
        onChange={(event) => setText(event.target.value)}
      />
      <BlockTitle title={text === '' ? 'Начните писать' : `Поиск "${text}":`} busy={loading} live />
      {text !== '' ? (
        <div className="index-block-content">
          {results.filter(isRecord).map((anime, i) => (
            <AnimeCard key={`${anime.id}-${i}`} anime={anime} />
          ))}
        </div>
      ) : (
        <div className="search_recent">
          {recent.map((entry) => (
            <RecentSearchRow key={entry.anime_id} entry={entry} onDelete={() => remove(entry.anime_id)} />
          ))}
        </div>
      )}
    </div>
  );
}
