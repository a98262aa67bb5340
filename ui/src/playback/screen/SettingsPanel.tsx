import { EpisodeList } from './EpisodeList';
import { TranslationList } from './TranslationList';
import type { ReactNode } from 'react';
import { Icon } from '../../core/Icon';
import type { IconName } from '../../core/icons';
import type { VideoSource } from '../../core/records';
import {
  selectCurrentQualities,
  selectCurrentQuality,
  selectUserInfo,
  setPage,
  useAppDispatch,
  useCommon,
} from '../../core/store';
import { qualityName } from '../sources/sources';

export const SPEEDS = [0.25, 0.5, 1, 1.25, 1.5, 2];

/** States whose name is also a class of the panel (it sets their size). */
const SIZED_STATES = new Set(['speed', 'quality', 'other', 'episodes', 'translations', 'no_sources']);
/** States that lead back to the menu. */
const BACK_STATES = new Set(['speed', 'quality', 'other', 'test', 'no_sources']);

/** What a footer button does: opens its state from closed, closes from anything else. */
export const switchState = (current: string, target: string) => (current === '' ? target : '');

export interface SettingsPanelProps {
  settingsMenuState: string;
  setSettingsMenuState(state: string): void;
  uiOpacity: number;
  speed: number;
  setSpeed(speed: number): void;
  /** Plays another source of the episode from its start. */
  chooseQuality(source: VideoSource): void;
}

interface EntryProps {
  icon?: IconName;
  active?: boolean;
  className?: string;
  onClick(): void;
  children: ReactNode;
}

function Entry({ icon, active, className = 'button', onClick, children }: EntryProps) {
  return (
    <button
      type="button"
      className={active ? `${className} active` : className}
      aria-pressed={active === undefined ? undefined : active}
      onClick={onClick}
    >
      {icon ? <Icon name={icon} /> : null}
      <span className="button_text">{children}</span>
    </button>
  );
}

function QualityList({ close, choose }: { close(): void; choose(source: VideoSource): void }) {
  const qualities = useCommon(selectCurrentQualities) ?? [];
  const current = useCommon(selectCurrentQuality);
  return (
    <>
      {qualities.map((source, index) => (
        <Entry
          key={`${index}-${source.src}`}
          className="qua_button button"
          active={source.src === current?.src}
          onClick={() => {
            choose(source);
            close();
          }}
        >
          <span className="qua_button_title">{qualityName(source.quality)}</span>
          {source.tags.length > 0 ? (
            <span className="tags">
              {source.tags.map((tag, tagIndex) => (
                <span key={tagIndex} className="tag">
                  {tag}
                </span>
              ))}
            </span>
          ) : null}
        </Entry>
      ))}
    </>
  );
}

function DeveloperInfo() {
  const user = useCommon(selectUserInfo);
  return <div className="settings_test">ui: {JSON.stringify(user)}</div>;
}

export function SettingsPanel({
  settingsMenuState: state,
  setSettingsMenuState: setState,
  uiOpacity,
  speed,
  setSpeed,
  chooseQuality,
}: SettingsPanelProps) {
  const dispatch = useAppDispatch();
  if (state === '') return null;
  const close = () => setState('');

  let content: ReactNode = null;
  switch (state) {
    case 'menu':
      content = (
        <>
          <Entry icon="slow_motion_video" onClick={() => setState('speed')}>
            Скорость воспроизведения
          </Entry>
          <Entry icon="high_quality" onClick={() => setState('quality')}>
            Качество
          </Entry>
          <Entry icon="more_horiz" onClick={() => setState('other')}>
            Остальное
          </Entry>
        </>
      );
      break;
    case 'speed':
      content = SPEEDS.map((value) => (
        <Entry
          key={value}
          active={value === speed}
          onClick={() => {
            setSpeed(value);
            close();
          }}
        >
          {String(value)}
        </Entry>
      ));
      break;
    case 'quality':
      content = <QualityList close={close} choose={chooseQuality} />;
      break;
    case 'other':
      content = (
        <Entry icon="deployed_code_account" onClick={() => setState('test')}>
          Информация для разработчиков
        </Entry>
      );
      break;
    case 'test':
      content = <DeveloperInfo />;
      break;
    case 'no_sources':
      content = (
        <div className="no_sources_row">
          <Entry onClick={() => dispatch(setPage('player-kodik'))}>Сменить плеер</Entry>
        </div>
      );
      break;
    case 'episodes':
      content = <EpisodeList />;
      break;
    case 'translations':
      content = <TranslationList />;
      break;
  }

  const classes = ['settings', 'video_obj', ...(SIZED_STATES.has(state) ? [state] : [])].join(' ');
  return (
    <>
      <div className="video_obj_close" onClick={close} aria-hidden="true" />
      <div className={classes} style={{ opacity: uiOpacity }} role="dialog" aria-label="Настройки плеера">
        <div className={state === 'menu' ? 'video_obj_content menu' : 'video_obj_content'}>
          {BACK_STATES.has(state) ? (
            <Entry icon="arrow_back" className="button title_button" onClick={() => setState('menu')}>
              Назад
            </Entry>
          ) : null}
          {content}
        </div>
      </div>
    </>
  );
}
