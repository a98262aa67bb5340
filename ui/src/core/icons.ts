// Every icon the UI draws. The build subsets the icon font to exactly these
// ligatures, so an icon must be listed here before it can be used.
export const ICON_NAMES = [
  'home',
  'minimize',
  'stop',
  'close',
  'search',
  'bookmark',
  'group_search',
  'settings',
  'logout',
  'check',
  'fast_forward',
] as const;

export type IconName = (typeof ICON_NAMES)[number];
