import { useState } from 'react';
import { asButton } from './activate';
import { pictureSrc } from './pictures';
import { stripDescriptionMarkup } from './description';
import { addRecentSearch } from './recentSearches';
import { openAnimePage } from './navigation';
import { animeIdOf, type Anime } from './records';
import { useAppDispatch } from './store';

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

/** The tag texts of a card, in the order drawn. */
export function cardTags(anime: Anime): { kind: 'uhd' | 'score' | 'age'; text: string }[] {
  const age = ageMark(anime.rating);
  const score = typeof anime.score === 'number' && anime.score > 0 ? anime.score : null;
  return [
    ...(anime.uhd ? [{ kind: 'uhd' as const, text: '4K' }] : []),
    ...(score !== null ? [{ kind: 'score' as const, text: String(score) }] : []),
    ...(age !== null ? [{ kind: 'age' as const, text: age }] : []),
  ];
}

// The tags are part of the picture control's name, so screen readers hear them once.
function CardTags({ anime }: { anime: Anime }) {
  const tags = cardTags(anime);
  if (tags.length === 0) return null;
  return (
    <div className="index-block-content-element-tags" aria-hidden="true">
      {tags.map((tag) => (
        <span key={tag.kind} className={`card-tag card-tag-${tag.kind}`}>
          {tag.text}
        </span>
      ))}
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
  const picture = pictureSrc(cardPicture(anime), 'card picture');
  const tagNames = cardTags(anime).map((tag) => tag.text);
  const pictureName = `Постер: ${name}` + (tagNames.length ? ` (${tagNames.join(', ')})` : '');

  const open = () => openAnimePage(dispatch, anime.id);
  const openAndRemember = () => {
    open();
    const id = animeIdOf(anime);
    if (id !== null) addRecentSearch(id, title, anime.poster ?? '');
  };

  return (
    <div className="index-block-content-element">
      <div className="index-block-content-element-image">
        {/* The control holds only the picture; the tags over it are in its name. */}
        <button
          type="button"
          className="index-block-content-element-image-open"
          aria-label={pictureName}
          onClick={openAndRemember}
        >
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
        </button>
        <CardTags anime={anime} />
      </div>
      <div className="index-block-content-element-info" {...asButton(open)}>
        <div className="index-block-content-element-title">{title}</div>
        <div className="index-block-content-element-desc">{descriptionText(anime.description)}</div>
      </div>
    </div>
  );
}
