import { useEffect, useRef, useState, type RefObject } from 'react';
import { setPlayerMessage, useAppDispatch } from '../../core/store';
import { PlaybackController } from './controller';
import type { ControllerHooks, PlaybackControllerApi } from '../types';

/**
 * The page's playback controller, built when the page mounts (the video
 * element is part of the page from its first render) and disposed when it
 * goes. `hooks` may change between renders; the controller calls the latest.
 */
export function usePlaybackController(
  videoRef: RefObject<HTMLVideoElement | null>,
  hooks: ControllerHooks,
): PlaybackControllerApi | null {
  const dispatch = useAppDispatch();
  const latest = useRef(hooks);
  useEffect(() => {
    latest.current = hooks;
  });
  const [controller, setController] = useState<PlaybackController | null>(null);

  useEffect(() => {
    const video = videoRef.current;
    if (!video) return;
    const created = new PlaybackController(video, {
      hooks: {
        onLive: (patch) => latest.current.onLive(patch),
        onFirstAttach: () => latest.current.onFirstAttach(),
        applyStoredVolume: () => latest.current.applyStoredVolume(),
      },
      setMessage: (text) => dispatch(setPlayerMessage(text)),
    });
    setController(created);
    return () => {
      created.dispose();
      setController(null);
    };
  }, [videoRef, dispatch]);

  return controller;
}
