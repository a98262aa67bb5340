import { useState } from 'react';
import { usePasswordChange } from './hooks';
import { SettingBlock, type BlockProps } from './SettingBlock';

const FIRST = 'Введите новый пароль';
const SECOND = 'Введите новый пароль еще раз';

export function PasswordChangeSetting({ query }: BlockProps) {
  const [first, setFirst] = useState('');
  const [second, setSecond] = useState('');
  const { result, submit } = usePasswordChange();
  const press = async () => {
    if (await submit(first, second)) {
      setFirst('');
      setSecond('');
    }
  };
  return (
    <SettingBlock title="Смена пароля" query={query}>
      <input
        className="settings-value-input search_input"
        type="password"
        placeholder={FIRST}
        aria-label={FIRST}
        value={first}
        onChange={(event) => setFirst(event.target.value)}
      />
      <input
        className="settings-value-input search_input"
        type="password"
        placeholder={SECOND}
        aria-label={SECOND}
        value={second}
        onChange={(event) => setSecond(event.target.value)}
      />
      <button type="button" className="settings-value-button" onClick={() => void press()}>
        Сменить
      </button>
      {result ? <div className="settings-result-text">{result}</div> : null}
    </SettingBlock>
  );
}
