import { useEffect, useRef } from 'react';
import { api } from '../../core/api';
import { describeError } from '../../core/errors';
import type { ConnectionSlot } from '../../core/eventsConnection';
import { wholeOr0, type Anime } from '../../core/records';
import {
  selectCurrentAnime,
  selectCurrentEpisode,
  selectCurrentTranslation,
  useAppSelector,
  useAppStore,
} from '../../core/store';
import type { LiveState } from '../types';

/** How often the position is saved while a player is open. */
export const SAVE_PERIOD_MS = 14_100;

/** The body of a position save. */
export interface SaveRecord {
  anime_id: number;
  number: number;
  translation?: string;
  time: number;
  duration: number;
}

/** What a save describes; the numbers may be fractional or missing. */
export interface WatchPoint {
  animeId: unknown;
  episode: unknown;
  translation: string | undefined;
  time: number;
  duration: number;
}

export function saveRecord(point: WatchPoint): SaveRecord {
  return {
    anime_id: wholeOr0(point.animeId),
    number: wholeOr0(point.episode),
    ...(point.translation === undefined ? {} : { translation: point.translation }),
    time: wholeOr0(point.time),
    duration: wholeOr0(point.duration),
  };
}

/** The report of the events channel; its key order is part of the format. */
export function watchReportText(point: WatchPoint, anime: Anime | null): string {
  const russian = anime?.titles?.russian;
  return JSON.stringify({
    key: 'send_watch_data',
    value: {
      anime_id: wholeOr0(point.animeId),
      episode: wholeOr0(point.episode),
      translation: point.translation,
      time: wholeOr0(point.time),
      agent: 'Desktop App',
      anime_title: typeof russian === 'string' && russian !== '' ? russian : '???',
    },
  });
}

/** Fire and forget: neither the answer nor a failure reaches anyone. */
export function postSave(record: SaveRecord): void {
  api.post('episodes/saves/save', record).catch((error: unknown) => {
    console.error('Ошибка сохранения:', describeError(error));
  });
}

/** Sends through whatever connection the slot holds now; no connection, no report. */
export function sendWatchReport(wsRef: ConnectionSlot, text: string): void {
  const connection = wsRef.current;
  if (!connection) return;
  try {
    const sent = connection.send(text);
    if (sent instanceof Promise) sent.catch(() => {});
  } catch {
    // A failed send is dropped like a failed save.
  }
}

/**
 * Runs `tick` every SAVE_PERIOD_MS while mounted; a change of any of `phase`
 * starts the period afresh. The latest `tick` runs, not the one of the
 * render that started the timer.
 */
export function useSaveTimer(phase: readonly unknown[], tick: () => void): void {
  const latest = useRef(tick);
  useEffect(() => {
    latest.current = tick;
  });
  useEffect(() => {
    const timer = setInterval(() => latest.current(), SAVE_PERIOD_MS);
    return () => clearInterval(timer);
    // The phase values are the dependencies by design.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, phase);
}

/**
 * The own player's saves: every tick with a position above 0 saves the
 * position and reports it on the events channel. Closing the player saves
 * nothing extra; the last tick is the last save.
 */
export function useWatchSaves(getLive: () => LiveState, wsRef: ConnectionSlot): void {
  const store = useAppStore();
  const animeId = useAppSelector((state) => selectCurrentAnime(state)?.id);
  const episodeNumber = useAppSelector((state) => selectCurrentEpisode(state)?.number);
  const translationTitle = useAppSelector((state) => selectCurrentTranslation(state)?.title);
  useSaveTimer([animeId, episodeNumber, translationTitle], () => {
    const live = getLive();
    if (!(live.time > 0)) return;
    const state = store.getState();
    const anime = selectCurrentAnime(state);
    const point: WatchPoint = {
      animeId: anime?.id,
      episode: selectCurrentEpisode(state)?.number,
      translation: selectCurrentTranslation(state)?.title,
      time: live.time,
      duration: live.duration,
    };
    postSave(saveRecord(point));
    sendWatchReport(wsRef, watchReportText(point, anime));
  });
}
