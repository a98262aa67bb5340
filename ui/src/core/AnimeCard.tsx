import { useState } from 'react';
import { asButton } from './activate';
import { stripDescriptionMarkup } from './description';
import { addRecentSearch } from './recentSearches';
import type { Anime } from './records';
import { setCurrentAnime, setPage, setPageProps, type AppDispatch, useAppDispatch } from './store';

/** Opens an anime's page; emptied first so the page waits for this anime. */
export function openAnimePage(dispatch: AppDispatch, id: number) {
  dispatch(setCurrentAnime(null));
  dispatch(setPageProps({ id: Number(id) }));
  dispatch(setPage('anime'));
}

/** The card's picture: the landscape one when there is one. */
export function cardPicture(anime: Anime): string | undefined {
  const wide = anime.horizontal_poster;
  return typeof wide === 'string' && wide !== '' ? wide : anime.poster;
}

/** The age mark of a rating code; unknown codes get none. */
export function ageMark(rating: string | undefined): string | null {
  switch (rating) {
    case 'pg':
    case 'pg_13':
      return '13+';
    case 'r':
    case 'r_plus':
    case 'rx':
      return '18+';
    default:
      return null;
  }
}

export const russianTitle = (anime: Anime) => anime.titles?.russian ?? '';

export function descriptionText(description: string | undefined): string {
  return description ? stripDescriptionMarkup(description) : 'Нет описания';
}

function CardTags({ anime }: { anime: Anime }) {
  const age = ageMark(anime.rating);
  const score = typeof anime.score === 'number' && anime.score > 0 ? anime.score : null;
  if (!anime.uhd && score === null && age === null) return null;
  return (
    <div className="index-block-content-element-tags">
      {anime.uhd ? <span className="card-tag card-tag-uhd">4K</span> : null}
      {score !== null ? <span className="card-tag card-tag-score">{String(score)}</span> : null}
      {age !== null ? <span className="card-tag card-tag-age">{age}</span> : null}
    </div>
  );
}

/** One anime of a block, of the search results or of the library. */
export function AnimeCard({ anime }: { anime: Anime }) {
  const dispatch = useAppDispatch();
  // Remembered by address, so a card given another anime tries its picture.
  const [failedPicture, setFailedPicture] = useState<string | null>(null);
  const title = russianTitle(anime);
  const name = title || 'Аниме без названия';
  const picture = cardPicture(anime);

  const open = () => openAnimePage(dispatch, anime.id);
  const openAndRemember = () => {
    open();
    addRecentSearch(Number(anime.id), title, anime.poster ?? '');
  };

  return (
    <div className="index-block-content-element">
      <div className="index-block-content-element-image" {...asButton(openAndRemember, `Постер: ${name}`)}>
        {picture && picture !== failedPicture ? (
          <img
            src={picture}
            alt=""
            loading="lazy"
            decoding="async"
            draggable={false}
            onError={() => setFailedPicture(picture)}
          />
        ) : null}
        <CardTags anime={anime} />
      </div>
      <div className="index-block-content-element-info" {...asButton(open, name)}>
        <div className="index-block-content-element-title">{title}</div>
        <div className="index-block-content-element-desc">{descriptionText(anime.description)}</div>
      </div>
    </div>
  );
}
