import { useState } from 'react';
import { Icon } from '../../core/Icon';
import { readSkipTime } from '../../core/preferences';

export interface SkipForwardButtonProps {
  time: number;
  /** The player's seek; it stops at the end of the video. */
  seek: (seconds: number) => void;
}

/** Jumps forward by the user's own skip length, whatever the position. */
export function SkipForwardButton({ time, seek }: SkipForwardButtonProps) {
  // Read once per player page: a change in the settings counts from the next one.
  const [jump] = useState(readSkipTime);
  return (
    <button
      type="button"
      className="bottom_row_episodes bottom_row_part no350"
      onClick={() => seek(time + jump)}
    >
      <span className="bottom_row_episodes_icon">
        <Icon name="fast_forward" />
      </span>
      <span className="bottom_row_episodes_text">+{jump} (сек)</span>
    </button>
  );
}
