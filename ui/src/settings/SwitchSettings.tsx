import {
  ALT_CONNECTION_KEY,
  MEDIA_CONTROLS_DISABLED_KEY,
  RICH_PRESENCE_DISABLED_KEY,
} from '../core/preferences';
import { removeRichPresence } from '../core/richPresence';
import { useStoredText } from './hooks';
import { SettingBlock, type BlockProps } from './SettingBlock';

interface OnOffProps extends BlockProps {
  title: string;
  description: string;
  storageKey: string;
  /** Whether a set value ("true") means off, as for the switches that disable something. */
  setMeansOff: boolean;
  /** Runs after the preference was stored as off. */
  onSwitchedOff?: () => void;
}

/** An on/off preference stored as "true" or the empty text; set means more than one character. */
function OnOffSetting({ query, title, description, storageKey, setMeansOff, onSwitchedOff }: OnOffProps) {
  const [text, storeText] = useStoredText(storageKey);
  const on = text.length > 1 !== setMeansOff;
  const toggle = () => {
    storeText(on === setMeansOff ? 'true' : '');
    if (on) onSwitchedOff?.();
  };
  return (
    <SettingBlock title={title} query={query}>
      <div className="value-block">
        {description}Текущее значение: {on ? 'Включено' : 'Выключено'}
      </div>
      <button type="button" className="settings-value-button" onClick={toggle}>
        {on ? 'Выключить' : 'Включить'}
      </button>
    </SettingBlock>
  );
}

export function DiscordActivitySetting({ query }: BlockProps) {
  return (
    <OnOffSetting
      query={query}
      title="Отображение активности в Discord"
      description=""
      storageKey={RICH_PRESENCE_DISABLED_KEY}
      setMeansOff
      onSwitchedOff={() => void removeRichPresence()}
    />
  );
}

export function AltConnectionSetting({ query }: BlockProps) {
  return (
    <OnOffSetting
      query={query}
      title="Использовать альтернативное подключение"
      description="Если включено, то в плеере будет использоваться альтернативное соединение. Используйте если испытываете проблемы с воспроизведением видео. "
      storageKey={ALT_CONNECTION_KEY}
      setMeansOff={false}
    />
  );
}

export function MediaControlsSetting({ query }: BlockProps) {
  return (
    <OnOffSetting
      query={query}
      title="Системные элементы управления"
      description="Если включено, то название и серия аниме показываются в системных элементах управления воспроизведением, а клавиши мультимедиа управляют плеером. "
      storageKey={MEDIA_CONTROLS_DISABLED_KEY}
      setMeansOff
    />
  );
}
