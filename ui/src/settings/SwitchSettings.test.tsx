import { fireEvent, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { RICH_PRESENCE_DISABLED_KEY } from '../core/preferences';
import { setRichPresence } from '../core/richPresence';
import { browsingPresence } from '../core/presenceTexts';
import { settle, withFakeHost, type FakeHost } from '../test/fakeHost';
import { renderWithProviders } from '../test/render';
import { AltConnectionSetting, DiscordActivitySetting } from './SwitchSettings';

let host: FakeHost;
withFakeHost((h) => (host = h));

const presenceCalls = () =>
  host.calls.filter((call) => call.cmd === 'update_rich_presence' || call.cmd === 'clear_rich_presence');

describe('the Discord activity switch', () => {
  it('switching off takes the activity off at once, after the preference is stored', async () => {
    const flagAtClear: (string | null)[] = [];
    host.on('update_rich_presence', () => null);
    host.on('clear_rich_presence', () => {
      flagAtClear.push(localStorage.getItem(RICH_PRESENCE_DISABLED_KEY));
      return null;
    });
    await setRichPresence(browsingPresence('https://kinora.example'));
    renderWithProviders(<DiscordActivitySetting query="" />);

    fireEvent.click(screen.getByRole('button', { name: 'Выключить' }));
    await waitFor(() => expect(flagAtClear).toEqual(['true']));
    expect(presenceCalls().map((call) => call.cmd)).toEqual(['update_rich_presence', 'clear_rich_presence']);

    // A page that opens later sets nothing; switching on again clears nothing.
    await setRichPresence(browsingPresence('https://kinora.example'));
    fireEvent.click(screen.getByRole('button', { name: 'Включить' }));
    await settle();
    expect(presenceCalls()).toHaveLength(2);
  });

  it('a host failure while clearing is one log line and the switch still turns off', async () => {
    host.on('clear_rich_presence', () => {
      throw 'Discord RPC client is not initialized';
    });
    renderWithProviders(<DiscordActivitySetting query="" />);
    fireEvent.click(screen.getByRole('button', { name: 'Выключить' }));
    await waitFor(() =>
      expect(console.error).toHaveBeenCalledWith(
        'Ошибка обновления Rich Presence:',
        'Discord RPC client is not initialized',
      ),
    );
    expect(screen.getByRole('button', { name: 'Включить' })).toBeTruthy();
    expect(localStorage.getItem(RICH_PRESENCE_DISABLED_KEY)).toBe('true');
  });

  it('other switches leave the activity alone', async () => {
    renderWithProviders(<AltConnectionSetting query="" />);
    fireEvent.click(screen.getByRole('button', { name: 'Включить' }));
    fireEvent.click(screen.getByRole('button', { name: 'Выключить' }));
    await settle();
    expect(presenceCalls()).toHaveLength(0);
  });
});
