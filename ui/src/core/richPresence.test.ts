import { describe, expect, it, vi } from 'vitest';
import { settle, withFakeHost, type FakeHost } from '../test/fakeHost';
import { browsingPresence, watchingPresence } from './presenceTexts';
import { RICH_PRESENCE_DISABLED_KEY } from './preferences';
import { setRichPresence } from './richPresence';

let host: FakeHost;
withFakeHost((h) => (host = h));

const presenceCalls = () => host.calls.filter((call) => call.cmd === 'update_rich_presence');

describe('setRichPresence', () => {
  it.each([
    ['missing', null, 1],
    ['empty (on)', '', 1],
    ['a single character', 't', 1],
    ['"true" (off)', 'true', 0],
    ['any longer text', 'no', 0],
  ])('stored value %s → %i host call(s)', async (_, stored, calls) => {
    host.on('update_rich_presence', () => null);
    if (stored !== null) localStorage.setItem(RICH_PRESENCE_DISABLED_KEY, stored);
    await setRichPresence(browsingPresence('https://kinora.example'));
    expect(presenceCalls()).toHaveLength(calls);
  });

  it('sends the two texts with the fixed image key and logs the answer', async () => {
    host.on('update_rich_presence', () => 'ok');
    await setRichPresence(browsingPresence('http://127.0.0.1:4000'));
    expect(presenceCalls()).toEqual([
      {
        cmd: 'update_rich_presence',
        args: { details: 'Смотрит аниме в 4\u041a', stateText: 'на 127.0.0.1', largeImage: 'your_image_key' },
      },
    ]);
    expect(console.log).toHaveBeenCalledWith(expect.anything(), 'ok');
  });

  it("carries the player's text, a 40-character title cut to 32", async () => {
    host.on('update_rich_presence', () => null);
    const title = 'Ж'.repeat(30) + '0123456789';
    await setRichPresence(watchingPresence(title, false, 5, 'AniDUB'));
    expect(presenceCalls()[0].args).toMatchObject({
      details: `Смотрит ${'Ж'.repeat(30)}01`,
      stateText: '5 серия (AniDUB)',
    });
  });

  it('a host failure is one log line and never reaches the caller', async () => {
    host.on('update_rich_presence', () => {
      throw 'Discord RPC client is not initialized';
    });
    await expect(setRichPresence(browsingPresence('https://kinora.example'))).resolves.toBeUndefined();
    await settle();
    expect(vi.mocked(console.error).mock.calls).toEqual([
      ['Ошибка обновления Rich Presence:', 'Discord RPC client is not initialized'],
    ]);
  });
});
