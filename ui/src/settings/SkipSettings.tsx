import type { ChangeEvent } from 'react';
import {
  readSkipsCategory,
  readSkipTime,
  SKIP_TIME_KEY,
  SKIPS_CATEGORY_KEY,
  type SkipsCategory,
} from '../core/preferences';
import { useStoredText } from './hooks';
import { SettingBlock, type BlockProps } from './SettingBlock';

const SKIP_MODES: { value: SkipsCategory; label: string }[] = [
  { value: 'none', label: 'Никакие' },
  { value: 'verified', label: 'Проверенные' },
  { value: 'all', label: 'Все' },
];

export function SkipModeSetting({ query }: BlockProps) {
  const [mode, storeMode] = useStoredText(SKIPS_CATEGORY_KEY, readSkipsCategory);
  const label = SKIP_MODES.find((m) => m.value === mode)?.label ?? '';
  return (
    <SettingBlock title="Пропуск моментов (опенинги/эндинги)" query={query}>
      <div className="value-block">Текущее значение: {label}</div>
      <div className="settings-horizontal-buttons">
        {SKIP_MODES.map((m) => (
          <button
            key={m.value}
            type="button"
            className="settings-value-button"
            onClick={() => storeMode(m.value)}
          >
            {m.label}
          </button>
        ))}
      </div>
    </SettingBlock>
  );
}

/** What the field shows for a number it holds: 0 stands for the value the player would use. */
export const shownSkipTime = (value: number) => (value === 0 ? readSkipTime() : value);

const SKIP_TIME_TEXT =
  'Количество секунд на которое будет перематывать кнопка для самостоятельной перемотки опенинга';
const SKIP_TIME_PLACEHOLDER = 'Введите кол-во секунд';

export function SkipTimeSetting({ query }: BlockProps) {
  const [stored, store] = useStoredText(SKIP_TIME_KEY, () => '0');
  const value = shownSkipTime(Number(stored));
  // Stored as typed, range unchecked: the field's bounds only guide its arrows.
  const edit = (event: ChangeEvent<HTMLInputElement>) => {
    const typed = event.target.value === '' ? 0 : Number(event.target.value);
    store(String(Number.isNaN(typed) ? 0 : typed));
  };
  return (
    <SettingBlock title="Самостоятельная перемотка опенинга" query={query}>
      <div className="value-block">{SKIP_TIME_TEXT}</div>
      <input
        className="settings-value-input search_input"
        type="number"
        placeholder={SKIP_TIME_PLACEHOLDER}
        aria-label={SKIP_TIME_PLACEHOLDER}
        min={10}
        max={300}
        step={5}
        value={value}
        onChange={edit}
      />
    </SettingBlock>
  );
}
