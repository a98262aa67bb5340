import { FAVOURITE_DUB_KEY } from '../core/preferences';
import { dubSuggestions } from './dubTeams';
import { useStoredText } from './hooks';
import { SettingBlock, type BlockProps } from './SettingBlock';

const PLACEHOLDER = 'Начните писать';

export function FavouriteDubSetting({ query }: BlockProps) {
  const [text, store] = useStoredText(FAVOURITE_DUB_KEY);
  return (
    <SettingBlock title="Избранная озвучка" query={query}>
      <div className="value-block">
        Если вы укажите свою любимую озвучку, то плеер станет ее выбирать автоматически
      </div>
      <input
        className="settings-value-input search_input"
        type="text"
        placeholder={PLACEHOLDER}
        aria-label="Избранная озвучка"
        value={text}
        onChange={(event) => store(event.target.value)}
      />
      <div className="settings-suggestions">
        {dubSuggestions(text).map((name) => (
          <button key={name} type="button" className="settings-suggestion" onClick={() => store(name)}>
            {name}
          </button>
        ))}
      </div>
    </SettingBlock>
  );
}
