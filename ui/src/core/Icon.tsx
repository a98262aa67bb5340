import type { CSSProperties, KeyboardEvent, MouseEvent } from 'react';
import type { IconName } from './icons';

type Activation = MouseEvent<HTMLSpanElement> | KeyboardEvent<HTMLSpanElement>;

interface IconProps {
  name: IconName;
  className?: string;
  style?: CSSProperties;
  /**
   * Makes the icon a control: it then needs `label`, its accessible name, and
   * answers Enter and Space as well as clicks.
   */
  onClick?: (event: Activation) => void;
  label?: string;
}

/** A ligature of the bundled icon font. */
export function Icon({ name, className, style, onClick, label }: IconProps) {
  const classes = className ? `material-symbols-rounded ${className}` : 'material-symbols-rounded';
  if (!onClick) {
    return (
      <span className={classes} style={style} aria-hidden="true">
        {name}
      </span>
    );
  }
  return (
    <span
      className={classes}
      style={style}
      role="button"
      tabIndex={0}
      aria-label={label}
      onClick={onClick}
      onKeyDown={(event) => {
        if (event.key !== 'Enter' && event.key !== ' ') return;
        event.preventDefault();
        onClick(event);
      }}
    >
      {name}
    </span>
  );
}
