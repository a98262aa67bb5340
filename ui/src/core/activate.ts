import type { KeyboardEvent } from 'react';

/**
 * Props that make an element whose structure is fixed (a div with its own
 * classes) behave as a button: focusable, named, Enter and Space activate.
 */
export function asButton(onActivate: () => void, label?: string) {
  return {
    role: 'button',
    tabIndex: 0,
    // Without a label the name comes from the content, which is what is seen.
    'aria-label': label,
    onClick: onActivate,
    onKeyDown: (event: KeyboardEvent) => {
      if (event.key !== 'Enter' && event.key !== ' ') return;
      // Space would scroll the page, Enter could submit a surrounding form.
      event.preventDefault();
      onActivate();
    },
  };
}
