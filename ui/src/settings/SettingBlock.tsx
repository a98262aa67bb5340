import type { ReactNode } from 'react';
import { SettingTitle } from './SettingTitle';
import { settingShown } from './search';

export const HIGHLIGHT_CLASS = 'queried-setting';

/** A titled block of the page, left out while the search does not find its title. */
export function SettingBlock({
  title,
  query,
  children,
}: {
  title: string;
  query: string;
  children: ReactNode;
}) {
  if (!settingShown(title, query)) return null;
  return (
    <section className="settings-setting">
      <div className="index-page-block-title search-page-block-title settings-setting-title">
        <SettingTitle title={title} query={query} highlightClass={HIGHLIGHT_CLASS} />
      </div>
      {children}
    </section>
  );
}

export interface BlockProps {
  query: string;
}
