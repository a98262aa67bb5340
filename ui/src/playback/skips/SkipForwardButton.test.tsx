import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { SkipForwardButton } from './SkipForwardButton';

describe('skip-forward button', () => {
  it.each([
    { stored: null, jump: 80 },
    { stored: '5', jump: 80 },
    { stored: '301', jump: 80 },
    { stored: '85', jump: 85 },
  ])('with skipTime $stored jumps $jump s from the current position', ({ stored, jump }) => {
    if (stored !== null) localStorage.setItem('skipTime', stored);
    const seek = vi.fn();
    const { rerender } = render(<SkipForwardButton time={100} seek={seek} />);
    const button = screen.getByRole('button', { name: `+${jump} (сек)` });
    expect(button.className).toBe('bottom_row_episodes bottom_row_part no350');
    fireEvent.click(button);
    rerender(<SkipForwardButton time={412.5} seek={seek} />);
    fireEvent.click(button);
    expect(seek.mock.calls).toEqual([[100 + jump], [412.5 + jump]]);
  });

  it('keeps the length it read when the page opened', () => {
    localStorage.setItem('skipTime', '85');
    const seek = vi.fn();
    const { rerender } = render(<SkipForwardButton time={0} seek={seek} />);
    localStorage.setItem('skipTime', '120');
    rerender(<SkipForwardButton time={10} seek={seek} />);
    fireEvent.click(screen.getByRole('button', { name: '+85 (сек)' }));
    expect(seek).toHaveBeenCalledWith(95);
  });
});
