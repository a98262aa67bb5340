import { useEffect, useState } from 'react';
import { formatPlayTime } from '../core/playTime';
import {
  animeIdOf,
  episodeAnimeIdOf,
  episodeNumberOf,
  numberOf,
  type Anime,
  type WatchSave,
} from '../core/records';
import { openPlayer } from '../core/navigation';
import { useAppDispatch, type WatchSaveRef } from '../core/store';
import { describeError } from '../core/errors';
import { fetchLatestSave } from './animeLoad';

export function watchLabel(save: WatchSave | null): string {
  if (!save) return 'Смотреть';
  return `${save.episode?.number ?? ''} эп. (${formatPlayTime(save.time)})`;
}

/** Where the player resumes; a save that names no episode of an anime resumes nothing. */
function saveRef(save: WatchSave | null): WatchSaveRef | null {
  const animeId = episodeAnimeIdOf(save?.episode);
  const episode = episodeNumberOf(save?.episode);
  if (animeId === null || episode === null) return null;
  return { animeId, episode, time: numberOf(save?.time) ?? 0 };
}

/** Starts the anime, or resumes it where its newest save says. */
export function WatchButton({ anime }: { anime: Anime }) {
  const dispatch = useAppDispatch();
  const id = animeIdOf(anime);
  // Kept with its anime id, so another anime never shows this one's save.
  const [found, setFound] = useState<{ id: number | null; save: WatchSave | null } | null>(null);
  const save = found?.id === id ? found.save : null;

  useEffect(() => {
    let current = true;
    fetchLatestSave(id).then(
      (latest) => current && setFound({ id, save: latest }),
      (error) => console.error('Ошибка загрузки:', describeError(error)),
    );
    return () => {
      current = false;
    };
  }, [id]);

  const watch = () => {
    openPlayer(dispatch, id, saveRef(save));
  };
  return (
    <button type="button" className="watch_button" onClick={watch}>
      {watchLabel(save)}
    </button>
  );
}
