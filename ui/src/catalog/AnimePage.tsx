import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { asButton } from '../core/activate';
import { descriptionText, russianTitle } from '../core/AnimeCard';
import { LoadingInterstitial } from '../core/LoadingInterstitial';
import { animeIdOf, episodeNumberOf, type Anime, type Episode } from '../core/records';
import { openPlayer } from '../core/navigation';
import { openExternal } from '../core/session';
import { pictureSrc } from '../core/pictures';
import { settings } from '../core/settings';
import { Spinner } from '../core/Spinner';
import {
  selectCurrentAnime,
  selectInternetInfo,
  selectPageProps,
  useAppDispatch,
  useAppStore,
  useCommon,
  useCommonWrites,
} from '../core/store';
import { darkenColor, isRegionRestricted, proxiedPoster, seasonPart } from './animeFacts';
import { describeError } from '../core/errors';
import { fetchEpisodes } from '../core/episodeList';
import { loadAnime } from './animeLoad';
import { averageColor } from './averageColor';
import { WatchButton } from './WatchButton';

const BAN_NOTICE = 'Данное аниме недоступно для просмотра в России и странах СНГ';

/** The poster's average colour; the previous one stays until the new poster has loaded. */
function usePosterColor(picture: HTMLImageElement | null, src: string | undefined): string {
  const [color, setColor] = useState('');
  useEffect(() => {
    if (!picture || !src) return;
    const measure = () => setColor(averageColor(picture));
    if (picture.complete && picture.naturalWidth > 0) {
      measure();
      return;
    }
    picture.addEventListener('load', measure);
    return () => picture.removeEventListener('load', measure);
  }, [picture, src]);
  return color;
}

/**
 * The episode list of the anime shown, fetched again for every new record.
 * It is loading until the request for the record now shown has settled.
 */
function useEpisodes(anime: Anime | null) {
  const [state, setState] = useState<{ episodes: Episode[]; settledFor: Anime | null }>({
    episodes: [],
    settledFor: null,
  });
  useEffect(() => {
    if (!anime) return;
    let latest = true;
    fetchEpisodes(animeIdOf(anime)).then(
      (episodes) => latest && setState({ episodes, settledFor: anime }),
      (error) => {
        console.error('Ошибка загрузки:', describeError(error));
        if (latest) setState((old) => ({ ...old, settledFor: anime }));
      },
    );
    return () => {
      latest = false;
    };
  }, [anime]);
  return { episodes: state.episodes, loading: anime !== null && state.settledFor !== anime };
}

function TagRow({ anime }: { anime: Anime }) {
  const genres = (anime.genres ?? [])
    .slice(0, 2)
    .map((genre) => genre?.name ?? '')
    .join('/');
  const season = seasonPart(anime.season);
  return (
    <div className="title-content-tags">
      <span className="title-content-tags-uhd">{anime.uhd ? '4K' : 'HD'}</span>
      {genres ? <span className="title-content-tags-tag">{genres}</span> : null}
      {season ? <span className="title-content-tags-tag">{season}</span> : null}
    </div>
  );
}

export function AnimePage() {
  const dispatch = useAppDispatch();
  const store = useAppStore();
  const pageProps = useCommon(selectPageProps);
  const pagePropsWrites = useCommonWrites(selectPageProps);
  const anime = useCommon(selectCurrentAnime);
  const country = useCommon(selectInternetInfo)?.country;
  const [posterElement, setPosterElement] = useState<HTMLImageElement | null>(null);
  const [fullView, setFullView] = useState(false);
  const fullViewRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    void loadAnime(pageProps, store.getState, dispatch);
  }, [pageProps, pagePropsWrites, store, dispatch]);

  const { episodes, loading } = useEpisodes(anime);
  // The service's address is checked before the proxy is put in front of it,
  // and the proxied one again, since the proxy base is text too.
  const poster = anime
    ? pictureSrc(proxiedPoster(settings.corsProxyUrl, pictureSrc(anime.poster, 'poster')), 'proxied poster')
    : undefined;
  const color = usePosterColor(posterElement, poster);

  useEffect(() => {
    if (fullView) fullViewRef.current?.focus();
  }, [fullView]);

  if (!anime) return <LoadingInterstitial />;

  const id = animeIdOf(anime);
  const title = russianTitle(anime);
  const banned = anime.banned === true && isRegionRestricted(country);
  const dark30 = darkenColor(color, 30);
  const dark33 = darkenColor(color, 33);

  const play = (episode: Episode) => {
    const number = episodeNumberOf(episode);
    openPlayer(
      dispatch,
      id,
      id !== null && number !== null ? { animeId: id, episode: number, time: 0 } : null,
    );
  };
  const closeOnEscape = (event: KeyboardEvent) => {
    if (event.key === 'Escape' || event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      setFullView(false);
    }
  };

  return (
    <div className="immersive-list">
      <div
        className="immersive-list-bg"
        style={dark30 ? { background: `linear-gradient(180deg, ${dark30} 36%, #171717)` } : undefined}
      />
      <div
        className="immersive-list-anime-page-title-content"
        style={dark30 ? { background: `linear-gradient(180deg, ${dark30}, ${dark33})` } : undefined}
      >
        <div className="immersive-list-anime-poster" {...asButton(() => setFullView(true), 'Открыть постер')}>
          {poster ? <img ref={setPosterElement} src={poster} crossOrigin="anonymous" alt="" /> : null}
        </div>
        <div className="immersive-list-anime-details">
          <TagRow anime={anime} />
          <h1 className="title-content-title" title={title}>
            {title}
          </h1>
          <div className="title-content-desc">{descriptionText(anime.description)}</div>
          <div className="horizontal_buttons">
            {banned ? (
              <div className="ban_alert" role="alert">
                {BAN_NOTICE}
              </div>
            ) : (
              <>
                <WatchButton anime={anime} />
                <button
                  type="button"
                  className="watch_button2"
                  onClick={() =>
                    openExternal(`${settings.shortSiteUrl}/anime/${encodeURIComponent(String(id))}`)
                  }
                >
                  Открыть на сайте
                </button>
              </>
            )}
          </div>
        </div>
      </div>
      <div className="immersive-list-anime-page-episodes" aria-label="Эпизоды">
        {loading ? (
          <div className="immersive-list-anime-page-episodes-loader">
            <Spinner size={44} color="#888" />
          </div>
        ) : (
          episodes.map((episode, index) => (
            <div
              key={`${String(episode.ID)}-${index}`}
              className="immersive-list-anime-page-episodes-episode"
              {...asButton(() => play(episode))}
            >
              <span className="immersive-list-anime-page-episodes-episode-index" aria-hidden="true">
                {index + 1}
              </span>
              <span className="immersive-list-anime-page-episodes-episode-title">{`${episode.number} эпизод`}</span>
              <span className="immersive-list-anime-page-episodes-episode-desc">
                {`${episode.translations?.length ?? 0} озвучек`}
              </span>
            </div>
          ))
        )}
      </div>
      <div
        ref={fullViewRef}
        className={
          fullView
            ? 'immersive-list-anime-poster-full-view-cont'
            : 'immersive-list-anime-poster-full-view-cont hidden'
        }
        role="dialog"
        aria-label="Постер"
        aria-hidden={!fullView}
        tabIndex={-1}
        onClick={() => setFullView(false)}
        onKeyDown={closeOnEscape}
      >
        {poster && fullView ? (
          <img
            className="immersive-list-anime-poster-full-view"
            src={poster}
            crossOrigin="anonymous"
            alt={title}
          />
        ) : null}
      </div>
    </div>
  );
}
