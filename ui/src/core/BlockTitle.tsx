import type { CSSProperties } from 'react';
import { Spinner } from './Spinner';

interface BlockTitleProps {
  title: string;
  /** Shows the spinner beside the title while the block's content loads. */
  busy: boolean;
  /** Read out again by screen readers whenever the title changes (search results). */
  live?: boolean;
  style?: CSSProperties;
}

/** The heading of a page block, with a spinner while its content is on its way. */
export function BlockTitle({ title, busy, live = false, style }: BlockTitleProps) {
  return (
    <h2
      className="index-page-block-title search-page-block-title"
      aria-live={live ? 'polite' : undefined}
      style={style}
    >
      <span>{title}</span>
      {busy ? (
        <span className="search_loader">
          <Spinner size={28} />
        </span>
      ) : null}
    </h2>
  );
}
