// Downloading and installing an update; only the update screen uses it.
import { Channel, invoke } from './host';

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: undefined };

/**
 * Downloads, verifies and installs a found update, handing each progress
 * event to `onEvent`. Where installing replaces the running program the
 * promise never settles.
 */
export async function downloadAndInstallUpdate(
  rid: number,
  onEvent: (event: DownloadEvent) => void,
): Promise<void> {
  const channel = new Channel<DownloadEvent>(onEvent);
  try {
    await invoke<null>('plugin:updater|download_and_install', { rid, onEvent: channel });
  } finally {
    channel.close();
  }
}

/** Starts the program again. */
export const restartApp = () => invoke<null>('plugin:process|restart');
