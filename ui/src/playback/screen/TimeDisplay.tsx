import { describeError } from '../../core/errors';
import { formatPlayTime } from '../../core/playTime';
import { settings } from '../../core/settings';
import { selectCurrentAnime, selectCurrentEpisode, useCommon } from '../../core/store';

interface TimeDisplayProps {
  time: number;
  duration: number;
  buff: boolean;
}

/** Nothing worth showing yet: no position, no length, or waiting for data. */
export const timeUnknown = (time: number, duration: number, buff: boolean) => !time || !duration || buff;

function siteHost(): string {
  try {
    return new URL(settings.siteUrl).hostname;
  } catch {
    return settings.siteUrl;
  }
}

/** The four lines a click copies. */
export function shareText(position: string, duration: string, title: string, episode: string): string {
  return [
    `Момент: ${position} / ${duration}`,
    `Аниме: ${title}`,
    `Эпизод: ${episode}`,
    `Смотри на ${siteHost()}`,
  ].join('\n');
}

const isRefusal = (error: unknown) => error instanceof DOMException && error.name === 'NotAllowedError';

export function TimeDisplay({ time, duration, buff }: TimeDisplayProps) {
  const anime = useCommon(selectCurrentAnime);
  const episode = useCommon(selectCurrentEpisode);
  const position = formatPlayTime(Math.round(time));
  const length = formatPlayTime(Math.round(duration));

  const copy = () => {
    const text = shareText(position, length, anime?.titles?.russian ?? '', String(episode?.number ?? ''));
    // Written inside the click: the web view allows the clipboard only there.
    try {
      navigator.clipboard.writeText(text).catch((error: unknown) => {
        if (!isRefusal(error)) console.error('Ошибка копирования:', describeError(error));
      });
    } catch (error) {
      console.error('Ошибка копирования:', describeError(error));
    }
  };

  if (timeUnknown(time, duration, buff)) {
    return <span className="time_time">загрузка...</span>;
  }
  return (
    // Named by the time it shows, so speech input can reach it by what is seen.
    <button type="button" className="time_time" onClick={copy} title="Скопировать момент">
      <span className="time_time_current">{position}</span>
      <span className="time_time_div">/</span>
      <span className="time_time_duration">{length}</span>
    </button>
  );
}
