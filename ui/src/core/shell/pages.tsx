import type { ComponentType } from 'react';
import type { PageName } from '../store';

export type ShownPage = Exclude<PageName, 'loading'>;

/** The page component for each page name; a page not listed shows a placeholder. */
export const pageComponents: Partial<Record<ShownPage, ComponentType>> = {};
