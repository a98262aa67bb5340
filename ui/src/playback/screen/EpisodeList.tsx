import type { Episode } from '../../core/records';
import {
  selectCurrentAnime,
  selectCurrentEpisode,
  selectCurrentEpisodes,
  selectCurrentTranslation,
  setCurrentEpisode,
  useAppDispatch,
  useAppSelector,
  useCommon,
} from '../../core/store';
import { episodeBadges, useAvailability } from '../sources/availability';
import { QualityBadges } from './QualityBadges';
import '../../styles/panelLists.css';

/**
 * The episodes of the current anime in the settings panel. Choosing one only
 * makes it current; the source load that follows closes the panel.
 */
export function EpisodeList() {
  const dispatch = useAppDispatch();
  const episodes = useCommon(selectCurrentEpisodes) ?? [];
  const current = useCommon(selectCurrentEpisode);
  const translationTitle = useAppSelector((state) => selectCurrentTranslation(state)?.title);
  const animeId = useAppSelector((state) => selectCurrentAnime(state)?.id);
  const availability = useAvailability(animeId);
  const isCurrent = (episode: Episode) =>
    current !== null && current.ID !== undefined && episode.ID === current.ID;
  return (
    <>
      {episodes.map((episode, index) => {
        const active = isCurrent(episode);
        return (
          <button
            type="button"
            key={String(episode.ID ?? index)}
            className={active ? 'button episode_button active' : 'button episode_button'}
            aria-pressed={active}
            onClick={() => dispatch(setCurrentEpisode(episode))}
          >
            <span className="episode_button_image_block">
              <span className="episode_button_pre">{index + 1}</span>
              <span
                className="episode_button_image"
                style={
                  episode.picture ? { backgroundImage: `url(${JSON.stringify(episode.picture)})` } : undefined
                }
              >
                <QualityBadges
                  className="episode_button_image_tags"
                  badges={episodeBadges(availability, episode, translationTitle)}
                />
              </span>
            </span>
            <span className="episode_button_info">
              <span>{`${episode.number ?? ''} эпизод`}</span>
              {episode.season === undefined || episode.season === null ? null : (
                <span>{`${String(episode.season)} сезон`}</span>
              )}
            </span>
            {active ? <span className="episode_button_picked">Выбрано</span> : null}
          </button>
        );
      })}
    </>
  );
}
