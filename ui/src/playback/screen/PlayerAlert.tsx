import { useEffect, useRef, useState } from 'react';
import {
  selectPlayerMessage,
  setPlayerMessage,
  useAppDispatch,
  useCommon,
  useCommonWrites,
} from '../../core/store';

const SHOWN_MS = 10_000;

/**
 * The player's one message. Each non-empty message starts its own 10 s timer
 * that empties the message; a newer message does not cancel an older timer,
 * so a message set late in another's time is cleared with it.
 */
export function PlayerAlert() {
  const dispatch = useAppDispatch();
  const message = useCommon(selectPlayerMessage);
  const writes = useCommonWrites(selectPlayerMessage);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  // The hidden form slides away with its last text rather than an empty pill.
  const [lastText, setLastText] = useState('');
  if (message && message !== lastText) setLastText(message);

  useEffect(() => {
    if (!message) return;
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      dispatch(setPlayerMessage(''));
    }, SHOWN_MS);
    timers.current.add(timer);
  }, [message, writes, dispatch]);

  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending) clearTimeout(timer);
      pending.clear();
    };
  }, []);

  return (
    <div className={message ? 'player_alert' : 'player_alert hidden'} role="status" aria-live="polite">
      {message || lastText}
    </div>
  );
}
