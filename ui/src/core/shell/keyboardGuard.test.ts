import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installKeyboardGuard } from './keyboardGuard';

describe('keyboard guard', () => {
  let remove: () => void;
  beforeEach(() => {
    remove = installKeyboardGuard(document);
  });
  afterEach(() => remove());

  const press = (init: KeyboardEventInit) => {
    const event = new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true });
    document.body.dispatchEvent(event);
    return event.defaultPrevented;
  };

  it.each([
    { keys: 'Ctrl+Shift+I', init: { key: 'I', ctrlKey: true, shiftKey: true }, cancelled: true },
    { keys: 'Ctrl+Shift+J', init: { key: 'J', ctrlKey: true, shiftKey: true }, cancelled: true },
    { keys: 'Ctrl+U', init: { key: 'U', ctrlKey: true }, cancelled: true },
    { keys: 'F12', init: { key: 'F12' }, cancelled: true },
    { keys: 'Ctrl+u', init: { key: 'u', ctrlKey: true }, cancelled: false },
    { keys: 'Ctrl+I without Shift', init: { key: 'I', ctrlKey: true }, cancelled: false },
    { keys: 'Shift+I without Ctrl', init: { key: 'I', shiftKey: true }, cancelled: false },
    { keys: 'Ctrl+Shift+i', init: { key: 'i', ctrlKey: true, shiftKey: true }, cancelled: false },
    { keys: 'plain U', init: { key: 'U' }, cancelled: false },
  ])('$keys cancelled: $cancelled', ({ init, cancelled }) => {
    expect(press(init)).toBe(cancelled);
  });

  it('cancels the context menu', () => {
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 });
    document.body.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
  });
});
