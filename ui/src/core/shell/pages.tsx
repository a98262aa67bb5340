import { lazy, Suspense, type ComponentType } from 'react';
import { HomePage } from '../../catalog/HomePage';
import type { PageName } from '../store';

export type ShownPage = Exclude<PageName, 'loading'>;

/** A page loaded from its own chunk on its first visit; the start script stays small. */
function lazyPage(load: () => Promise<{ default: ComponentType }>): ComponentType {
  const Page = lazy(load);
  return function LazyPage() {
    return (
      <Suspense fallback={<div className="loading-interstitial" />}>
        <Page />
      </Suspense>
    );
  };
}

/** The page component for each page name; a page not listed shows a placeholder. */
export const pageComponents: Partial<Record<ShownPage, ComponentType>> = {
  index: HomePage,
  search: lazyPage(() => import('../../catalog/SearchPage').then((m) => ({ default: m.SearchPage }))),
  anime: lazyPage(() => import('../../catalog/AnimePage').then((m) => ({ default: m.AnimePage }))),
};
