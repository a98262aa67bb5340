import type { CSSProperties, MouseEventHandler } from 'react';
import type { IconName } from './icons';

interface IconProps {
  name: IconName;
  className?: string;
  style?: CSSProperties;
  onClick?: MouseEventHandler<HTMLSpanElement>;
}

/** A ligature of the bundled icon font. */
export function Icon({ name, className, style, onClick }: IconProps) {
  return (
    <span
      className={className ? `material-symbols-rounded ${className}` : 'material-symbols-rounded'}
      style={style}
      onClick={onClick}
      aria-hidden="true"
    >
      {name}
    </span>
  );
}
