import { useState } from 'react';
import { osFacts } from '../core/host';
import { selectInternetInfo, useCommon } from '../core/store';
import { useAppVersion } from './hooks';
import { SettingBlock, type BlockProps } from './SettingBlock';

export function AppVersionSetting({ query }: BlockProps) {
  const version = useAppVersion();
  const osType = osFacts()?.os_type ?? '';
  return (
    <SettingBlock title="Версия приложения" query={query}>
      <div className="value-block">
        {version} ({osType})
      </div>
    </SettingBlock>
  );
}

export function ConnectionInfoSetting({ query }: BlockProps) {
  const info = useCommon(selectInternetInfo);
  // Shown while pressed; keys hold it open too, so keyboard users can read it.
  const [held, setHeld] = useState(false);
  const hold = (on: boolean) => (event: { key: string }) => {
    if (event.key === 'Enter' || event.key === ' ') setHeld(on);
  };
  return (
    <SettingBlock title="Информация о подключении" query={query}>
      <div
        className={held ? 'value-block spoiler pressed' : 'value-block spoiler'}
        role="button"
        tabIndex={0}
        onKeyDown={hold(true)}
        onKeyUp={hold(false)}
        onBlur={() => setHeld(false)}
      >
        <div>Местоположение: {info ? `${info.country ?? ''}, ${info.city ?? ''}` : ''}</div>
        <div>IP: {info ? (info.ip ?? '') : ''}</div>
      </div>
    </SettingBlock>
  );
}
