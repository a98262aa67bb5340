import { useMemo } from 'react';
import type { Translation } from '../../core/records';
import {
  selectCurrentAnime,
  selectCurrentEpisode,
  selectCurrentTranslation,
  useAppDispatch,
  useAppSelector,
  useCommon,
} from '../../core/store';
import { translationBadges, useAvailability } from '../sources/availability';
import { QualityBadges } from './QualityBadges';
import { chooseTranslation } from '../sources/sourceLoading';
import { orderTranslations } from '../sources/sources';
import '../../styles/panelLists.css';

/**
 * The translations of the current episode in the settings panel. Choosing
 * one makes it current and remembers it for the anime; the source load that
 * follows closes the panel.
 */
export function TranslationList() {
  const dispatch = useAppDispatch();
  const episode = useCommon(selectCurrentEpisode);
  const current = useCommon(selectCurrentTranslation);
  const animeId = useAppSelector((state) => selectCurrentAnime(state)?.id);
  const availability = useAvailability(animeId);
  const translations = useMemo(() => {
    const list = (episode?.translations ?? [])
      .map((entry) => entry?.translation)
      .filter((translation): translation is Translation => !!translation);
    return orderTranslations(list);
    // Recomputed for another translation too, as the list is shown again then.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [episode, current]);
  return (
    <>
      {translations.map((translation, index) => {
        const active = current !== null && translation.title === current.title;
        return (
          <button
            type="button"
            key={`${index}:${translation.title ?? ''}`}
            className={active ? 'button episode_button active' : 'button episode_button'}
            aria-pressed={active}
            onClick={() => chooseTranslation(dispatch, episode, translation)}
          >
            <span className="episode_button_info">
              <span className="episode_button_info_title_block">
                <span className="episode_button_info_title">{translation.title}</span>
                <QualityBadges
                  className="episode_button_info_tags"
                  badges={translationBadges(availability, translation.title)}
                />
              </span>
              <span>{translation.note === 'subtitles' ? 'Субтитры' : 'Озвучка'}</span>
            </span>
            {active ? <span className="episode_button_picked">Выбрано</span> : null}
          </button>
        );
      })}
    </>
  );
}
