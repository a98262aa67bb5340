import { fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setUserInfo } from '../core/store';
import { installFakeHost, settle, type FakeHost } from '../test/fakeHost';
import { renderWithProviders } from '../test/render';
import { createAccountSwitch } from './accountSwitch';
import { AppRoot } from './AppRoot';
import { createAppStore } from './store';

let host: FakeHost;
beforeEach(() => {
  host = installFakeHost();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  host.remove();
  vi.restoreAllMocks();
});

function mountSignedIn() {
  const store = createAppStore();
  store.dispatch(setUserInfo({ id: 'u-1', username: 'demo', level: 3 }));
  const app = { signIn: async () => false, accountSwitch: createAccountSwitch(), wsRef: { current: null } };
  return renderWithProviders(<AppRoot app={app} />, { store });
}

describe('the update gate in the shell', () => {
  it('an update found replaces sidebar and page; the title bar stays and still works', async () => {
    host.on('plugin:updater|check', () => ({
      available: true,
      rid: 9,
      version: '0.5.7',
      currentVersion: '0.5.6',
    }));
    // The download fails at once; the screen stays all the same.
    host.on('plugin:window|minimize', () => null);
    mountSignedIn();
    expect(document.querySelector('.navigation')).not.toBeNull();
    await waitFor(() => expect(document.querySelector('.update_container_2')).not.toBeNull());
    expect(document.querySelector('.navigation')).toBeNull();
    expect(document.querySelector('.page')).toBeNull();
    expect(document.querySelector('.titlebar')).not.toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Свернуть' }));
    await settle();
    expect(host.calls.map((c) => c.cmd)).toContain('plugin:window|minimize');
  });

  it('without an update the shell stays as it was', async () => {
    host.on('plugin:updater|check', () => ({ available: false }));
    mountSignedIn();
    await settle();
    expect(document.querySelector('.navigation')).not.toBeNull();
    expect(document.querySelector('.update_container_2')).toBeNull();
  });

  it('keeps the developer keys and the context menu blocked while the update screen shows', async () => {
    host.on('plugin:updater|check', () => ({ available: true, rid: 9, version: '0.5.7' }));
    // A download that never ends: the screen stays up.
    host.on('plugin:updater|download_and_install', () => new Promise(() => {}));
    mountSignedIn();
    await waitFor(() => expect(document.querySelector('.update_container_2')).not.toBeNull());
    const cancelled = (event: Event) => {
      document.body.dispatchEvent(event);
      return event.defaultPrevented;
    };
    const key = (init: KeyboardEventInit) =>
      new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
    expect([
      cancelled(key({ key: 'F12' })),
      cancelled(key({ key: 'I', ctrlKey: true, shiftKey: true })),
      cancelled(key({ key: 'U', ctrlKey: true })),
      cancelled(new MouseEvent('contextmenu', { bubbles: true, cancelable: true })),
      cancelled(key({ key: 'u', ctrlKey: true })),
    ]).toEqual([true, true, true, true, false]);
  });
});
