import { useCallback, useEffect, useMemo, useRef, useState, type RefObject } from 'react';
import { Icon } from '../../core/Icon';
import type { ConnectionSlot } from '../../core/eventsConnection';
import type { VideoSource } from '../../core/records';
import { Spinner } from '../../core/Spinner';
import {
  selectCurrentEpisode,
  selectCurrentEpisodes,
  selectCurrentQuality,
  selectCurrentTranslation,
  selectFullscreen,
  selectSkips,
  setCurrentEpisode,
  useAppDispatch,
  useAppStore,
  useCommon,
  type AppDispatch,
} from '../../core/store';
import { setVolume, storedVolume, toggleFullScreen, togglePictureInPicture } from './controls';
import { findNextEpisode, translationTitleOf } from '../sources/episodes';
import { usePlayerKeys } from './keys';
import { PlayerAlert } from './PlayerAlert';
import { SettingsPanel, switchState } from './SettingsPanel';
import { SkipForwardButton } from '../skips/SkipForwardButton';
import { SkipModule } from '../skips/SkipModule';
import { Timeline } from './Timeline';
import { TimeDisplay } from './TimeDisplay';
import { INITIAL_LIVE, type ControllerHooks, type LiveState, type PlaybackControllerApi } from '../types';
import { useAutoHide } from './useAutoHide';
import { useSkips } from '../skips/useSkips';
import { useSystemMediaControls } from './useSystemMediaControls';
import { VolumeBar } from './VolumeBar';
import { useWatchSaves } from '../progress/watchProgress';

/** The playback side the screen is built on; tests hand in a fake one. */
export interface PlayerWiring {
  useController(
    videoRef: RefObject<HTMLVideoElement | null>,
    hooks: ControllerHooks,
  ): PlaybackControllerApi | null;
  useSources(controller: PlaybackControllerApi | null, setPanelState: (state: string) => void): void;
  chooseQuality(dispatch: AppDispatch, controller: PlaybackControllerApi | null, source: VideoSource): void;
}

const changes = (old: LiveState, patch: Partial<LiveState>) =>
  (Object.keys(patch) as (keyof LiveState)[]).some((key) => !Object.is(old[key], patch[key]));

/** The badge on the settings button. */
export function qualityBadge(quality: number | undefined): string {
  if (quality === 720 || quality === 1080) return 'HD';
  if (quality === 2160) return '4K';
  return '';
}

interface BottomButtonProps {
  icon: Parameters<typeof Icon>[0]['name'];
  onClick(): void;
  children: string;
}

function BottomButton({ icon, onClick, children }: BottomButtonProps) {
  return (
    <button type="button" className="bottom_row_episodes bottom_row_part no350" onClick={onClick}>
      <span className="bottom_row_episodes_icon">
        <Icon name={icon} />
      </span>
      <span className="bottom_row_episodes_text">{children}</span>
    </button>
  );
}

export function PlayerScreen({ wiring, wsRef }: { wiring: PlayerWiring; wsRef: ConnectionSlot }) {
  const dispatch = useAppDispatch();
  const store = useAppStore();
  const videoRef = useRef<HTMLVideoElement | null>(null);
  const [live, setLive] = useState<LiveState>(INITIAL_LIVE);
  const [volume, setVolumeState] = useState(storedVolume);
  const [speed, setSpeed] = useState(1);
  const [panel, setPanel] = useState('');
  const controllerRef = useRef<PlaybackControllerApi | null>(null);

  const episode = useCommon(selectCurrentEpisode);
  const episodes = useCommon(selectCurrentEpisodes);
  const translation = useCommon(selectCurrentTranslation);
  const quality = useCommon(selectCurrentQuality);
  const skips = useCommon(selectSkips) ?? [];

  // The element, not a drawn value: a timer may ask between renders.
  const autoHide = useAutoHide(() => controllerRef.current?.live.paused ?? true);
  const { start: startAutoHide, touch, show } = autoHide;

  const applyVolume = useCallback((value: number) => {
    const applied = setVolume(videoRef.current, value);
    if (applied !== null) setVolumeState(applied);
  }, []);

  const hooks = useMemo<ControllerHooks>(
    () => ({
      onLive: (patch) => setLive((old) => (changes(old, patch) ? { ...old, ...patch } : old)),
      onFirstAttach: startAutoHide,
      applyStoredVolume: () => applyVolume(storedVolume()),
    }),
    [startAutoHide, applyVolume],
  );

  const controller = wiring.useController(videoRef, hooks);
  useEffect(() => {
    controllerRef.current = controller;
  }, [controller]);
  wiring.useSources(controller, setPanel);
  useSkips();
  useWatchSaves(() => controllerRef.current?.live ?? INITIAL_LIVE, wsRef);
  // Read between renders by the skip countdown, like the timers above.
  const pausedRef = useMemo(
    () => ({
      get current() {
        return controllerRef.current?.live.paused ?? true;
      },
    }),
    [],
  );

  useEffect(() => {
    const video = videoRef.current;
    if (!video) return;
    // A new source resets the rate to the default one, so set both.
    video.defaultPlaybackRate = speed;
    video.playbackRate = speed;
  }, [speed]);

  const playOrPause = useCallback(() => {
    console.log('playOrPause()');
    const video = videoRef.current;
    const current = controllerRef.current;
    if (video && current) {
      // The controller reports the new state back through onLive.
      if (video.paused) current.play();
      else current.pause();
    }
    touch();
  }, [touch]);

  const seekTo = useCallback((seconds: number) => controllerRef.current?.seekTo(seconds), []);
  const fullscreenToggle = useCallback(
    () => void toggleFullScreen(selectFullscreen(store.getState()), dispatch),
    [store, dispatch],
  );

  usePlayerKeys({
    fullscreen: () => selectFullscreen(store.getState()),
    toggleFullScreen: fullscreenToggle,
    playOrPause,
    position: () => controllerRef.current?.live ?? live,
    seekTo,
    storedVolume,
    setVolume: applyVolume,
    showControls: show,
  });

  const { time, duration, paused, buff, bufferedTo } = live;
  const waiting = !duration || Number.isNaN(time) || buff;
  const centreButtons = Boolean(duration) && Boolean(time) && !buff;
  const next = findNextEpisode(episode, episodes, translationTitleOf(translation));
  const mediaActions = useMemo(
    () => ({
      play: () => controllerRef.current?.play(),
      pause: () => controllerRef.current?.pause(),
      playOrPause,
      seekTo,
      position: () => controllerRef.current?.live.time ?? 0,
    }),
    [playOrPause, seekTo],
  );
  useSystemMediaControls({ live, next, speed, actions: mediaActions });
  const badge = qualityBadge(quality?.quality);
  const opacity = autoHide.uiOpacity;

  return (
    <div className={opacity <= 0 ? 'video_container hide_cursor' : 'video_container'} onMouseMove={touch}>
      {waiting ? (
        <div className="video_container_loader_space">
          <Spinner size={23} color="#eee" />
        </div>
      ) : null}
      <SkipModule
        uiOpacity={opacity}
        skips={skips}
        time={time}
        seek={seekTo}
        paused={paused}
        duration={duration}
        buff={buff}
        pausedRef={pausedRef}
      />
      <PlayerAlert />
      <SettingsPanel
        settingsMenuState={panel}
        setSettingsMenuState={setPanel}
        uiOpacity={opacity}
        speed={speed}
        setSpeed={setSpeed}
        chooseQuality={(source) => wiring.chooseQuality(dispatch, controllerRef.current, source)}
      />
      <div className="video_container_space" style={{ opacity }}>
        <div className="video_container_play_space">
          {/* Space plays and pauses from anywhere, so this layer needs no focus of its own. */}
          <div className="video_container_play_space3" onClick={playOrPause} aria-hidden="true" />
          <div className="video_container_play_space2">
            {centreButtons ? (
              <div className="buttons">
                <button
                  type="button"
                  className="f_ui_btn_big f_ui_btn_small"
                  aria-label="Назад на 10 секунд"
                  onClick={() => seekTo(time - 10)}
                >
                  <Icon name="replay_10" />
                </button>
                <button
                  type="button"
                  className="f_ui_btn_big"
                  aria-label={paused ? 'Смотреть' : 'Пауза'}
                  onClick={playOrPause}
                >
                  <Icon name={paused ? 'play_arrow' : 'pause'} />
                </button>
                <button
                  type="button"
                  className="f_ui_btn_big f_ui_btn_small"
                  aria-label="Вперёд на 10 секунд"
                  onClick={() => seekTo(time + 10)}
                >
                  <Icon name="forward_10" />
                </button>
              </div>
            ) : null}
          </div>
        </div>
        <div className="video_container_footer_ui">
          <div className="video_container_footer_ui_shadow" />
          <div className="footer_ui_row">
            <div className="group footer_ui_volume">
              <button
                type="button"
                className="f_ui_btn"
                aria-label={volume === 0 ? 'Включить звук' : 'Выключить звук'}
                onClick={() => applyVolume(volume === 0 ? 75 : 0)}
              >
                <Icon name={volume === 0 ? 'no_sound' : 'volume_up'} />
              </button>
              <VolumeBar volume={volume} setVolume={applyVolume} />
            </div>
            <div className="group group_center">
              <TimeDisplay time={time} duration={duration} buff={buff} />
            </div>
            <div className="group group_right">
              <button
                type="button"
                className="f_ui_btn"
                // The badge is visible text, so the name carries it too.
                aria-label={badge ? `Настройки, ${badge}` : 'Настройки'}
                aria-expanded={panel !== ''}
                onClick={() => setPanel((state) => switchState(state, 'menu'))}
              >
                <span className="settings_button">
                  <Icon name="settings" />
                  {badge ? <span className="settings_button_quality_text">{badge}</span> : null}
                </span>
              </button>
              <button
                type="button"
                className="f_ui_btn"
                aria-label="Картинка в картинке"
                onClick={() => togglePictureInPicture(videoRef.current)}
              >
                <Icon name="picture_in_picture" />
              </button>
              <button
                type="button"
                className="f_ui_btn"
                aria-label="Во весь экран"
                onClick={fullscreenToggle}
              >
                <Icon name="fullscreen" />
              </button>
            </div>
          </div>
          <div className="footer_ui_row">
            <Timeline time={time} duration={duration} bufferedTo={bufferedTo} skips={skips} seekTo={seekTo} />
          </div>
          <div className="footer_ui_row bottom_row">
            <div className="bottom_row_episodes_left">
              <BottomButton
                icon="horizontal_split"
                onClick={() => setPanel((state) => switchState(state, 'episodes'))}
              >
                Сезоны и серии
              </BottomButton>
              <BottomButton
                icon="language_japanese_kana"
                onClick={() => setPanel((state) => switchState(state, 'translations'))}
              >
                Озвучки
              </BottomButton>
            </div>
            <div className="bottom_row_episodes_left">
              <SkipForwardButton time={time} seek={seekTo} />
              {next ? (
                <BottomButton icon="skip_next" onClick={() => dispatch(setCurrentEpisode(next))}>
                  {`${next.number} серия`}
                </BottomButton>
              ) : (
                <button type="button" className="bottom_row_episodes bottom_row_part no350 last" disabled>
                  <span className="bottom_row_episodes_icon">
                    <Icon name="skip_next" />
                  </span>
                  <span className="bottom_row_episodes_text">Эта серия - последняя</span>
                </button>
              )}
            </div>
          </div>
        </div>
      </div>
      <video className="video_container_video" autoPlay ref={videoRef} />
    </div>
  );
}
