import type { ComponentType } from 'react';
import type { PageName } from '../core/store';

export type ShownPage = Exclude<PageName, 'loading'>;

/**
 * What the page map hands every page. A page reads its own parameters from
 * the store (`selectPageProps`, which may be null: the home button stores
 * null); these are the run's handles that only the app holds.
 */
export interface PageComponentProps {
  /** The live events channel, once the first user has started it. */
  wsRef: { current: unknown };
}

/** The page component for each page name; a page not listed shows a placeholder. */
export const pageComponents: Partial<Record<ShownPage, ComponentType<PageComponentProps>>> = {};
