import { episodeNumberOf, translationsOf, type Episode, type Translation } from '../../core/records';

/**
 * The episode after `current` in `episodes` that has the translation titled
 * `translationTitle`; without a current episode the search starts from 0.
 * Another track of the next number does not count: switching episode keeps
 * the translation.
 */
export function findNextEpisode(
  current: Episode | null,
  episodes: readonly Episode[] | null,
  translationTitle: string,
): Episode | null {
  const wanted = (episodeNumberOf(current) ?? 0) + 1;
  return (
    (episodes ?? []).find(
      (episode) =>
        episodeNumberOf(episode) === wanted &&
        translationsOf(episode).some((translation) => translation.title === translationTitle),
    ) ?? null
  );
}

/** The title `findNextEpisode` looks for: the current translation's, or empty. */
export const translationTitleOf = (translation: Translation | null) => translation?.title ?? '';
