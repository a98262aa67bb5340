import { act, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { selectPlayerMessage, setPlayerMessage } from '../../core/store';
import { renderWithProviders } from '../../test/render';
import { PlayerAlert } from './PlayerAlert';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

function showAlert() {
  const view = renderWithProviders(<PlayerAlert />);
  const say = (text: string) => act(() => void view.store.dispatch(setPlayerMessage(text)));
  const message = () => selectPlayerMessage(view.store.getState());
  return { ...view, say, message, alert: () => screen.getByRole('status') };
}

describe('PlayerAlert', () => {
  it('shows a message and empties it after 10 s', () => {
    const { say, message, alert } = showAlert();
    expect(alert().className).toBe('player_alert hidden');
    say('Ошибка воспроизведения');
    expect(alert().className).toBe('player_alert');
    expect(alert().textContent).toBe('Ошибка воспроизведения');
    act(() => vi.advanceTimersByTime(9_999));
    expect(message()).toBe('Ошибка воспроизведения');
    act(() => vi.advanceTimersByTime(1));
    expect(message()).toBe('');
    expect(alert().className).toBe('player_alert hidden');
  });

  it('a message set 9 s after another is emptied by the older timer 1 s later', () => {
    const { say, message } = showAlert();
    say('Первое');
    act(() => vi.advanceTimersByTime(9_000));
    say('Второе');
    act(() => vi.advanceTimersByTime(1_000));
    expect(message()).toBe('');
  });

  it('an empty message starts no timer, and closing the player drops the pending ones', () => {
    const { say, unmount, store } = showAlert();
    say('');
    expect(vi.getTimerCount()).toBe(0);
    say('Загрузка...');
    expect(vi.getTimerCount()).toBe(1);
    unmount();
    expect(vi.getTimerCount()).toBe(0);
    vi.advanceTimersByTime(20_000);
    expect(selectPlayerMessage(store.getState())).toBe('Загрузка...');
  });
});
