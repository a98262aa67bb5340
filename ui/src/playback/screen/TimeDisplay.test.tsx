import { act, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setCurrentAnime, setCurrentEpisode } from '../../core/store';
import { renderWithProviders } from '../../test/render';
import { TimeDisplay } from './TimeDisplay';

let writeText: ReturnType<typeof vi.fn>;
beforeEach(() => {
  writeText = vi.fn(() => Promise.resolve());
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
  window.__KINORA_SETTINGS__ = { KINORA_SITE_URL: 'https://watch.kinora.test:8443/' };
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  delete window.__KINORA_SETTINGS__;
  vi.restoreAllMocks();
});

describe('TimeDisplay', () => {
  it.each([
    ['time still 0', 0, 1440, false],
    ['duration 0', 30, 0, false],
    ['duration not a number', 30, NaN, false],
    ['waiting for data', 30, 1440, true],
  ])('reads "загрузка..." with %s', (_name, time, duration, buff) => {
    renderWithProviders(<TimeDisplay time={time} duration={duration} buff={buff} />);
    expect(screen.getByText('загрузка...').className).toBe('time_time');
    expect(screen.queryByRole('button')).toBeNull();
  });

  it('shows rounded position and duration, and a click copies the share text', () => {
    const { store } = renderWithProviders(<TimeDisplay time={65.6} duration={3725.2} buff={false} />);
    act(() => {
      store.dispatch(setCurrentAnime({ id: 7, titles: { russian: 'Тетрадь смерти' } }));
      store.dispatch(setCurrentEpisode({ ID: 'e3', number: 3 }));
    });
    const button = screen.getByRole('button');
    expect(button.querySelector('.time_time_current')?.textContent).toBe('01:06');
    expect(button.querySelector('.time_time_div')?.textContent).toBe('/');
    expect(button.querySelector('.time_time_duration')?.textContent).toBe('01:02:05');
    fireEvent.click(button);
    // Synchronously inside the click: the web view allows the clipboard only there.
    expect(writeText).toHaveBeenCalledWith(
      'Момент: 01:06 / 01:02:05\nАниме: Тетрадь смерти\nЭпизод: 3\nСмотри на watch.kinora.test',
    );
  });

  it('ignores a refused clipboard write and logs any other failure', async () => {
    renderWithProviders(<TimeDisplay time={5} duration={60} buff={false} />);
    writeText.mockReturnValueOnce(Promise.reject(new DOMException('no', 'NotAllowedError')));
    fireEvent.click(screen.getByRole('button'));
    await Promise.resolve();
    await Promise.resolve();
    expect(console.error).not.toHaveBeenCalled();
    writeText.mockReturnValueOnce(Promise.reject(new Error('broken')));
    fireEvent.click(screen.getByRole('button'));
    await vi.waitFor(() => expect(console.error).toHaveBeenCalledTimes(1));
  });
});
