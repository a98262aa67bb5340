import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { createPortal } from 'react-dom';
import { checkedAddress, refusedAddress } from '../../core/addresses';
import { api } from '../../core/api';
import { describeError } from '../../core/errors';
import { asRecord } from '../../core/records';
import {
  selectCurrentAnime,
  selectFullscreen,
  useAppDispatch,
  useAppSelector,
  useAppStore,
  useCommon,
} from '../../core/store';
import { switchWindowFullscreen } from '../screen/controls';
import { postSave, saveRecord, useSaveTimer } from '../progress/watchProgress';
import '../../styles/kodik.css';

/** What the embedded player has told the page so far. */
interface EmbedMemory {
  time: number;
  duration: number;
  episode: unknown;
  translation: string | undefined;
}

const freshMemory = (): EmbedMemory => ({ time: 0, duration: 0, episode: 1, translation: 'Русский' });

/** Applies one message of the embedded player; false when it is not one of its three. */
export function applyEmbedMessage(memory: EmbedMemory, data: unknown): boolean {
  const message = asRecord<Record<string, unknown>>(data);
  if (!message) return false;
  switch (message.key) {
    case 'kodik_player_time_update':
      memory.time = Number(message.value);
      return true;
    case 'kodik_player_duration_update':
      memory.duration = Number(message.value);
      return true;
    case 'kodik_player_current_episode': {
      const value = asRecord<Record<string, unknown>>(message.value);
      if (!value) return false;
      const title = asRecord<Record<string, unknown>>(value.translation)?.title;
      memory.episode = value.episode;
      memory.translation = typeof title === 'string' ? title : undefined;
      return true;
    }
    default:
      return false;
  }
}

/**
 * Plays the current anime in the embedded player of the Kodik service and
 * saves the position it reports. Episode and translation are chosen inside
 * the frame; the page only listens.
 */
export function KodikPlayerPage() {
  const dispatch = useAppDispatch();
  const store = useAppStore();
  const fullscreen = useCommon(selectFullscreen);
  const animeId = useAppSelector((state) => selectCurrentAnime(state)?.id);
  // The link is kept with the anime it belongs to, so another anime never shows it.
  const [linked, setLinked] = useState<{ animeId: unknown; link: string } | null>(null);
  const link = linked && linked.animeId === animeId ? linked.link : null;
  const frameRef = useRef<HTMLIFrameElement>(null);
  const memory = useRef<EmbedMemory>(freshMemory());

  useEffect(() => {
    // Another anime is other content: nothing of the previous frame carries over.
    memory.current = freshMemory();
    if (animeId === undefined) return;
    let current = true;
    api
      .get<unknown>(`videos/kodiklink/${encodeURIComponent(String(animeId))}`)
      .then((body) => {
        if (!current || typeof body !== 'string' || body === '') return;
        // The answer becomes a frame's address: a script or local address
        // there would run inside the app's own page.
        const address = checkedAddress(body);
        if (address === null) refusedAddress('плеер Kodik', body);
        else setLinked({ animeId, link: address });
      })
      .catch((error: unknown) => console.error('Ошибка загрузки:', describeError(error)));
    return () => {
      current = false;
    };
  }, [animeId]);

  useEffect(() => {
    const onMessage = (event: MessageEvent) => {
      const frameWindow = frameRef.current?.contentWindow;
      // Any page can post to us; only the embedded player's own window counts.
      if (!frameWindow || event.source !== frameWindow) return;
      applyEmbedMessage(memory.current, event.data);
    };
    window.addEventListener('message', onMessage);
    return () => window.removeEventListener('message', onMessage);
  }, []);

  useSaveTimer([animeId], () => {
    const { time, duration, episode, translation } = memory.current;
    if (!(time > 0)) return;
    const anime = selectCurrentAnime(store.getState());
    postSave(saveRecord({ animeId: anime?.id, episode, translation, time, duration }));
  });

  const frameStyle: CSSProperties = fullscreen
    ? { top: 0, height: '100vh' }
    : { top: '28px', height: 'calc(100vh - 28px)' };
  const state = fullscreen ? ' fullscreen' : '';
  // Outside the page frame, whose own layer would keep the player under the
  // sidebar even in fullscreen.
  return createPortal(
    <>
      <div className={`iframe_player_overlay${state}`} style={frameStyle}>
        <button
          type="button"
          className="iframe_player_overlay_fullscreen"
          aria-label={fullscreen ? 'Выйти из полноэкранного режима' : 'Полноэкранный режим'}
          onClick={() =>
            switchWindowFullscreen(fullscreen, dispatch).catch((error: unknown) =>
              console.error('fullscreen:', describeError(error)),
            )
          }
        />
      </div>
      {link ? (
        <iframe
          ref={frameRef}
          className={`iframe_player${state}`}
          title="Плеер Kodik"
          src={link}
          allow="autoplay; fullscreen"
          allowFullScreen
          // Scripts and its own origin (storage, requests for its media) are
          // what the player needs; it stays cross-origin to the app, and
          // without navigation or pop-up tokens it cannot leave its frame.
          sandbox="allow-scripts allow-same-origin"
          style={frameStyle}
        />
      ) : null}
    </>,
    document.body,
  );
}
