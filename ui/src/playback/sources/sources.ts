import { api } from '../../core/api';
import { describeError } from '../../core/errors';
import { getStoredValue, setStoredValue } from '../../core/persistence';
import { recordsOf, type Translation, type VideoSource } from '../../core/records';
import {
  ALT_CONNECTION_KEY,
  AniLibriaTitle,
  FAVOURITE_DUB_KEY,
  preferredTranslationKey,
} from '../../core/preferences';
import { settings } from '../../core/settings';

/** The `source` value of the AniLibria request. */
export const AniLibriaSourceKey = AniLibriaTitle.toLowerCase();

/** Teams whose translations are listed first; only membership counts. */
export const PreferredTeams: ReadonlySet<string> = new Set([
  AniLibriaTitle,
  'Studio Band',
  'ТО Дубляжная',
  'AniDUB',
  'Dream Cast',
  'SHIZA Project',
  'JAM',
  'OnWave',
  'AniStar',
  'AnimeVost',
]);

const LABELS: Record<number, string> = {
  240: 'Низкое',
  360: 'Низкое',
  480: 'Среднее',
  576: 'Хорошее',
  720: 'Хорошее',
  1080: 'Высокое',
  1440: 'Ультра',
  2160: 'Ультра-эпическое',
};
// Qualities the service makes by upscaling.
const UPSCALED = new Set([576, 1440, 2160]);

export const qualityLabel = (quality: number): string => LABELS[quality] ?? String(quality);
export const qualityName = (quality: number): string => `${quality}p`;
export const upscaleTags = (quality: number): string[] => (UPSCALED.has(quality) ? ['AI'] : []);

/** Preferred teams first, in reverse input order; the rest after them in input order. */
export function orderTranslations(translations: Translation[]): Translation[] {
  const preferred: Translation[] = [];
  const others: Translation[] = [];
  for (const translation of translations) {
    if (PreferredTeams.has(translation.title ?? '')) preferred.unshift(translation);
    else others.push(translation);
  }
  return [...preferred, ...others];
}

/** The title last chosen for the anime, else the favourite dub, else "". */
export function readPreferredTranslation(animeId: number): string {
  try {
    return getStoredValue(preferredTranslationKey(animeId)) || getStoredValue(FAVOURITE_DUB_KEY) || '';
  } catch (error) {
    console.error('Ошибка загрузки:', describeError(error));
    return '';
  }
}

export function storePreferredTranslation(animeId: number, title: string): void {
  setStoredValue(preferredTranslationKey(animeId), title).catch((error: unknown) =>
    console.error('Ошибка сохранения:', describeError(error)),
  );
}

/** Sends one error report; fire and forget. */
export function reportClientError(classification: string, error: string | string[]): void {
  const text = Array.isArray(error) ? error.join('; ') : error;
  api.post('reports/catch/', { classification, error: text }).catch(() => {});
}

async function fetchList(path: string): Promise<Record<string, unknown>[]> {
  const answer = await api.get<unknown>(path);
  if (!Array.isArray(answer)) throw new Error('the source list is not a list');
  return recordsOf<Record<string, unknown>>(answer);
}

const hasQuality = (sources: VideoSource[], qualities: number[]) =>
  sources.some((source) => qualities.includes(source.quality));

const cacheBreaker = () => Math.floor(Math.random() * 1000);

function remoteSource(entry: Record<string, unknown>): VideoSource {
  const quality = Number(entry.quality);
  const srcName = String(entry.srcName ?? '');
  return {
    quality,
    src: String(entry.src ?? ''),
    srcName,
    tags: [qualityLabel(quality), `Источник: ${srcName}`],
  };
}

/**
 * The playable sources of an episode in one translation: own uploads, then
 * AniLibria, then Kodik, each asked only while better qualities are missing.
 * Never fails: a failed request is reported and contributes nothing.
 */
export async function resolveSources(
  animeId: number,
  episodeNumber: number,
  translationTitle: string,
  ip: string,
): Promise<VideoSource[]> {
  const alt = getStoredValue(ALT_CONNECTION_KEY) ?? '';
  const title = encodeURIComponent(translationTitle);
  const clientIp = ip || '1.1.1.1';
  const where = `${animeId}/${episodeNumber}?translation=${title}`;

  let own: VideoSource[] = [];
  const ownPath = `kodik/additional/${where}`;
  try {
    own = (await fetchList(`${ownPath}&alt=${encodeURIComponent(alt)}`)).map((entry) => {
      const quality = Number(entry.quality);
      return {
        ...entry,
        quality,
        src: String(entry.src ?? ''),
        srcName: 'kinora',
        tags: [
          `Загрузил: ${entry.uploader ?? ''}`,
          qualityLabel(quality),
          typeof entry.translation === 'string' ? entry.translation : '',
          ...upscaleTags(quality),
        ],
      };
    });
  } catch (error) {
    reportClientError('v3_get_sources;', ['kinora', describeError(error), settings.apiUrl + ownPath]);
  }

  let aniLibria: VideoSource[] = [];
  if (translationTitle.toLowerCase() === AniLibriaSourceKey && !hasQuality(own, [720, 1080])) {
    try {
      const path = `videos/sources/${where}&source=${AniLibriaSourceKey}&ip=${clientIp}&rnd=${cacheBreaker()}`;
      aniLibria = (await fetchList(path)).map(remoteSource);
    } catch (error) {
      reportClientError('v3_get_sources;', ['anilibria', describeError(error)]);
    }
  }

  let kodik: VideoSource[] = [];
  if (!hasQuality([...own, ...aniLibria], [720, 1080, 576])) {
    try {
      const path = `videos/sources/${where}&source=kodik&ip=${clientIp}&rnd=${cacheBreaker()}`;
      kodik = (await fetchList(path)).map(remoteSource);
    } catch (error) {
      reportClientError('v3_get_sources;', ['kodik', describeError(error)]);
    }
  }

  return [...own, ...aniLibria, ...kodik];
}

/**
 * Best first. Of equal qualities the one that came later in the merged list
 * comes first. Works on a copy: the merged list stays as it was.
 */
export function orderSources(sources: readonly VideoSource[]): VideoSource[] {
  return sources
    .map((source, index) => ({ source, index }))
    .sort((a, b) => b.source.quality - a.source.quality || b.index - a.index)
    .map(({ source }) => source);
}
