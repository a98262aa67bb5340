/** The two lines of a Discord activity. */
export interface PresenceTexts {
  details: string;
  stateText: string;
}

// "4К" ends in the Cyrillic Ka, as the service writes it.
const in4k = 'в 4К';

/** The browsing activity; the site's host name comes from the settings. */
export function browsingPresence(siteUrl: string): PresenceTexts {
  let host = siteUrl;
  try {
    host = new URL(siteUrl).hostname;
  } catch {
    // A bad setting still names something rather than nothing.
  }
  return { details: `Смотрит аниме ${in4k}`, stateText: `на ${host}` };
}

/** The watching activity; long titles are cut to 32 characters, no ellipsis. */
export function watchingPresence(
  russianTitle: string | undefined,
  uhd: boolean | undefined,
  episodeNumber: number | string | undefined,
  translationTitle: string | undefined,
): PresenceTexts {
  const title = Array.from(russianTitle ?? '')
    .slice(0, 32)
    .join('');
  return {
    details: `Смотрит ${title}` + (uhd ? ` ${in4k}` : ''),
    stateText: `${episodeNumber ?? ''} серия (${translationTitle ?? ''})`,
  };
}
