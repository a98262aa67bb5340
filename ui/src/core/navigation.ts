import { numberOf } from './records';
import { setCurrentAnime, setPage, setPageProps, type AppDispatch, type WatchSaveRef } from './store';

/** Opens an anime's page; emptied first so the page waits for this anime. */
export function openAnimePage(dispatch: AppDispatch, id: unknown) {
  dispatch(setCurrentAnime(null));
  dispatch(setPageProps({ id: numberOf(id) ?? undefined }));
  dispatch(setPage('anime'));
}

/** Opens the player for an anime, resuming where `save` says when there is one. */
export function openPlayer(dispatch: AppDispatch, animeId: number | null, save: WatchSaveRef | null) {
  dispatch(setPageProps({ id: animeId ?? undefined, watch_save: save }));
  dispatch(setPage('player'));
}
