import { useEffect, useMemo, useRef } from 'react';
import {
  clearMediaControls,
  keepScreenAwake,
  listenMediaActions,
  setMediaMetadata,
  setMediaPlayback,
  type MediaAction,
  type MediaPlayback,
} from '../../core/hostMedia';
import type { Unlisten } from '../../core/host';
import { mediaControlsEnabled } from '../../core/preferences';
import type { Episode } from '../../core/records';
import {
  selectCurrentAnime,
  selectCurrentEpisode,
  setCurrentEpisode,
  useAppDispatch,
  useCommon,
} from '../../core/store';
import type { LiveState } from '../types';

/** What the desktop's requests act on; each reads the player as it is at that moment. */
export interface MediaControlActions {
  play(): void;
  pause(): void;
  playOrPause(): void;
  seekTo(seconds: number): void;
  /** The latest position, not the drawn one. */
  position(): number;
}

interface Options {
  live: LiveState;
  next: Episode | null;
  speed: number;
  actions: MediaControlActions;
}

/** A report further than this from where the host expects playback is a jump the host must hear of. */
const JUMP_SECONDS = 1.5;

const logFailure = (what: string) => (error: unknown) => console.error(what, error);

/** The host's guess of the position: the last report, moved on while playing. */
function expectedPosition(sent: MediaPlayback, sentAt: number, now: number) {
  if (sent.state !== 'playing') return sent.position;
  return sent.position + ((now - sentAt) / 1000) * sent.rate;
}

function needsReport(sent: MediaPlayback | null, sentAt: number, now: number, next: MediaPlayback) {
  if (!sent) return true;
  return (
    sent.state !== next.state ||
    sent.duration !== next.duration ||
    sent.rate !== next.rate ||
    sent.canGoNext !== next.canGoNext ||
    Math.abs(expectedPosition(sent, sentAt, now) - next.position) > JUMP_SECONDS
  );
}

/**
 * The player in the desktop's media controls and the screen kept awake while
 * it plays. The two are apart on purpose: the media-controls switch only
 * hides what is watched, the screen still stays awake during a video.
 */
export function useSystemMediaControls({ live, next, speed, actions }: Options) {
  const dispatch = useAppDispatch();
  const anime = useCommon(selectCurrentAnime);
  const episode = useCommon(selectCurrentEpisode);
  const playing = !live.paused;

  const awakeSent = useRef(false);
  useEffect(() => {
    if (awakeSent.current === playing) return;
    awakeSent.current = playing;
    keepScreenAwake(playing).catch(logFailure('keepScreenAwake'));
  }, [playing]);
  useEffect(
    () => () => {
      if (!awakeSent.current) return;
      awakeSent.current = false;
      keepScreenAwake(false).catch(logFailure('keepScreenAwake'));
    },
    [],
  );

  // Read once per episode: a change on the settings page applies to the next one.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const enabled = useMemo(() => mediaControlsEnabled(), [episode]);
  const title = anime?.titles?.russian ?? '';
  const episodeLabel = episode?.number != null ? `${episode.number} серия` : '';
  const artUrl = anime?.poster ?? '';
  const showing = enabled && episode !== null;

  const shown = useRef(false);
  const sent = useRef<{ playback: MediaPlayback; at: number } | null>(null);
  useEffect(() => {
    if (showing) {
      shown.current = true;
      sent.current = null;
      setMediaMetadata({ title, episode: episodeLabel, artUrl }).catch(logFailure('setMediaMetadata'));
    } else if (shown.current) {
      shown.current = false;
      clearMediaControls().catch(logFailure('clearMediaControls'));
    }
  }, [showing, title, episodeLabel, artUrl]);
  useEffect(
    () => () => {
      if (!shown.current) return;
      shown.current = false;
      clearMediaControls().catch(logFailure('clearMediaControls'));
    },
    [],
  );

  const canGoNext = next !== null;
  useEffect(() => {
    if (!showing) return;
    const playback: MediaPlayback = {
      state: live.paused ? 'paused' : 'playing',
      position: Number.isFinite(live.time) ? live.time : 0,
      duration: Number.isFinite(live.duration) ? live.duration : 0,
      rate: speed,
      canGoNext,
    };
    const now = Date.now();
    const last = sent.current;
    if (!needsReport(last?.playback ?? null, last?.at ?? now, now, playback)) return;
    sent.current = { playback, at: now };
    setMediaPlayback(playback).catch(logFailure('setMediaPlayback'));
  });

  const latest = useRef({ actions, next });
  useEffect(() => {
    latest.current = { actions, next };
  });
  useEffect(() => {
    if (!enabled) return;
    const handle = (request: MediaAction) => {
      const { actions: act, next: following } = latest.current;
      switch (request.action) {
        case 'play':
          return act.play();
        case 'pause':
          return act.pause();
        case 'play-pause':
          return act.playOrPause();
        case 'seek':
          return act.seekTo(act.position() + request.offset);
        case 'set-position':
          return act.seekTo(request.position);
        case 'next':
          if (following) dispatch(setCurrentEpisode(following));
          return;
      }
    };
    let stopped = false;
    let unlisten: Unlisten | null = null;
    listenMediaActions(handle).then((stop) => {
      if (stopped) void stop().catch(logFailure('unlisten'));
      else unlisten = stop;
    }, logFailure('listenMediaActions'));
    return () => {
      stopped = true;
      void unlisten?.().catch(logFailure('unlisten'));
    };
  }, [enabled, dispatch]);
}
