import { lazy, Suspense, type ComponentType } from 'react';
import { HomePage } from '../catalog/HomePage';
import type { ConnectionSlot } from '../core/eventsConnection';
import type { PageName } from '../core/store';

export type ShownPage = Exclude<PageName, 'loading'>;

/**
 * What the page map hands every page. A page reads its own parameters from
 * the store (`selectPageProps`, which may be null: the home button stores
 * null); these are the run's handles that only the app holds.
 */
export interface PageComponentProps {
  /** The live events channel, once the first user has started it. */
  wsRef: ConnectionSlot;
}

/** A page loaded from its own chunk on its first visit; the start script stays small. */
function lazyPage(
  load: () => Promise<{ default: ComponentType<PageComponentProps> }>,
): ComponentType<PageComponentProps> {
  const Page = lazy(load);
  return function LazyPage(props: PageComponentProps) {
    return (
      <Suspense fallback={<div className="loading-interstitial" />}>
        <Page {...props} />
      </Suspense>
    );
  };
}

/** The page component for each page name. */
export const pageComponents: Record<ShownPage, ComponentType<PageComponentProps>> = {
  index: HomePage,
  search: lazyPage(() => import('../catalog/SearchPage').then((m) => ({ default: m.SearchPage }))),
  anime: lazyPage(() => import('../catalog/AnimePage').then((m) => ({ default: m.AnimePage }))),
  player: lazyPage(() => import('../playback/PlayerPage')),
  'player-kodik': lazyPage(() =>
    import('../playback/kodik/KodikPlayerPage').then((m) => ({ default: m.KodikPlayerPage })),
  ),
  friends: lazyPage(() => import('../social/FriendsPage')),
  profile: lazyPage(() => import('../social/ProfilePage')),
  my: lazyPage(() => import('../social/LibraryPage')),
  settings: lazyPage(() => import('../settings/SettingsPage').then((m) => ({ default: m.SettingsPage }))),
};
