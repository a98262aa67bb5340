import { useEffect } from 'react';
import { installKeyboardGuard } from './keyboardGuard';

/** Draws nothing; filters developer keys and the context menu. */
export function KeyboardGuard() {
  useEffect(() => installKeyboardGuard(document), []);
  return null;
}
