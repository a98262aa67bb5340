import { useState } from 'react';
import '../styles/settings.css';
import { FavouriteDubSetting } from './FavouriteDubSetting';
import { AppVersionSetting, ConnectionInfoSetting } from './InfoSettings';
import { PasswordChangeSetting } from './PasswordChangeSetting';
import { SkipModeSetting, SkipTimeSetting } from './SkipSettings';
import { AltConnectionSetting, DiscordActivitySetting, MediaControlsSetting } from './SwitchSettings';

const SEARCH_PLACEHOLDER = 'Поиск по параметрам';

/** The application's facts, the password change and the client's own preferences, filtered by title. */
export function SettingsPage() {
  const [query, setQuery] = useState('');
  return (
    <div className="settings-page">
      <input
        className="search_input"
        type="text"
        placeholder={SEARCH_PLACEHOLDER}
        aria-label={SEARCH_PLACEHOLDER}
        onChange={(event) => setQuery(event.target.value.toLowerCase())}
      />
      <AppVersionSetting query={query} />
      <ConnectionInfoSetting query={query} />
      <PasswordChangeSetting query={query} />
      <DiscordActivitySetting query={query} />
      <AltConnectionSetting query={query} />
      <MediaControlsSetting query={query} />
      <SkipModeSetting query={query} />
      <SkipTimeSetting query={query} />
      <FavouriteDubSetting query={query} />
    </div>
  );
}
