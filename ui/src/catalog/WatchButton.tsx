import { useEffect, useState } from 'react';
import { formatPlayTime } from '../core/playTime';
import type { Anime, WatchSave } from '../core/records';
import { setPage, setPageProps, useAppDispatch, type WatchSaveRef } from '../core/store';
import { describeError } from '../core/errors';
import { fetchLatestSave } from './animeLoad';

export function watchLabel(save: WatchSave | null): string {
  if (!save) return 'Смотреть';
  return `${save.episode?.number ?? ''} эп. (${formatPlayTime(save.time)})`;
}

function saveRef(save: WatchSave | null): WatchSaveRef | null {
  if (!save) return null;
  return {
    animeId: Number(save.episode?.anime_id),
    episode: Number(save.episode?.number),
    time: Number(save.time),
  };
}

/** Starts the anime, or resumes it where its newest save says. */
export function WatchButton({ anime }: { anime: Anime }) {
  const dispatch = useAppDispatch();
  const id = Number(anime.id);
  // Kept with its anime id, so another anime never shows this one's save.
  const [found, setFound] = useState<{ id: number; save: WatchSave | null } | null>(null);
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
    dispatch(setPageProps({ id, watch_save: saveRef(save) }));
    dispatch(setPage('player'));
  };
  return (
    <button type="button" className="watch_button" onClick={watch}>
      {watchLabel(save)}
    </button>
  );
}
