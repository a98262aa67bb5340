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
  // player
  'play_arrow',
  'pause',
  'replay_10',
  'forward_10',
  'picture_in_picture',
  'fullscreen',
  'no_sound',
  'volume_up',
  'horizontal_split',
  'language_japanese_kana',
  'skip_next',
  'arrow_back',
  'slow_motion_video',
  'high_quality',
  'more_horiz',
  'deployed_code_account',
  'fast_forward',
  // profile
  'image',
  'arrow_left_alt',
] as const;

export type IconName = (typeof ICON_NAMES)[number];
