import { clearRichPresence, updateRichPresence } from './host';
import { getStoredFlag } from './persistence';
import { RICH_PRESENCE_DISABLED_KEY } from './preferences';
import type { PresenceTexts } from './presenceTexts';

const LARGE_IMAGE = 'your_image_key';

/**
 * The UI's only way to change the Discord activity. Never fails to the
 * caller, never retries: callers fire and forget.
 */
export async function setRichPresence({ details, stateText }: PresenceTexts): Promise<void> {
  try {
    if (getStoredFlag(RICH_PRESENCE_DISABLED_KEY)) return;
    const answer = await updateRichPresence({ details, stateText, largeImage: LARGE_IMAGE });
    console.log('Rich Presence:', answer);
  } catch (error) {
    console.error('Ошибка обновления Rich Presence:', error);
  }
}

/**
 * Takes the activity off Discord when the user switches it off, so the last
 * one does not stay until the program exits. Never fails to the caller.
 */
export async function removeRichPresence(): Promise<void> {
  try {
    const answer = await clearRichPresence();
    console.log('Rich Presence:', answer);
  } catch (error) {
    console.error('Ошибка обновления Rich Presence:', error);
  }
}
