import { act, fireEvent, screen } from '@testing-library/react';
import { http, HttpResponse } from 'msw';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { settle, withFakeHost, type FakeHost } from '../../test/fakeHost';
import { eventually } from '../../test/eventually';
import { setupMockServer } from '../../test/msw';
import { API } from '../../test/service';
import { renderRecording } from '../../test/render';
import { selectFullscreen, setCurrentAnime } from '../../core/store';
import { KodikPlayerPage } from './KodikPlayerPage';

let host: FakeHost;
withFakeHost((h) => (host = h));
const server = setupMockServer();
const link = (id: string) => `https://kodik.example/embed/${id}`;

describe('embedded Kodik player page', () => {
  let saves: unknown[];
  let linkRequests: string[];

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    saves = [];
    linkRequests = [];
    server.use(
      http.get(`${API}videos/kodiklink/:id`, ({ params }) => {
        linkRequests.push(params.id as string);
        return params.id === '404'
          ? new HttpResponse(null, { status: 404 })
          : HttpResponse.text(link(params.id as string));
      }),
      http.post(`${API}episodes/saves/save`, async ({ request }) => {
        saves.push(await request.json());
        return HttpResponse.json({});
      }),
    );
  });
  afterEach(() => vi.useRealTimers());

  async function open(animeId = 5) {
    const view = renderRecording(<KodikPlayerPage />);
    act(() => {
      view.store.dispatch(setCurrentAnime({ id: animeId, titles: { russian: 'Тетрадь' } }));
    });
    const frame = (await screen.findByTitle('Плеер Kodik')) as HTMLIFrameElement;
    return { ...view, frame };
  }

  const post = (source: Window | null, data: unknown) =>
    act(() => {
      window.dispatchEvent(new MessageEvent('message', { data, source }));
    });

  const tick = async () => {
    act(() => vi.advanceTimersByTime(14_100));
    await settle();
  };

  it('shows the frame at the link of the current anime, below the title bar', async () => {
    const { frame } = await open();
    expect(frame.getAttribute('src')).toBe(link('5'));
    expect(frame.className).toBe('iframe_player');
    expect(frame.allowFullscreen).toBe(true);
    expect(frame.style.top).toBe('28px');
    expect(frame.style.height).toBe('calc(100vh - 28px)');
  });

  it('sandboxes the frame: its own scripts and origin, fullscreen and autoplay, nothing that reaches the app', async () => {
    const { frame } = await open();
    const tokens = (frame.getAttribute('sandbox') ?? '').split(/\s+/).filter(Boolean).sort();
    expect(tokens).toEqual(['allow-same-origin', 'allow-scripts']);
    const allowed = (frame.getAttribute('allow') ?? '').split(';').map((item) => item.trim());
    expect(allowed).toEqual(expect.arrayContaining(['fullscreen', 'autoplay']));
  });

  // Served as the link, each would become the frame's address; a script one
  // would run with the app's own origin.
  it.each([
    ['javascript:', 'javascript:parent.document.body.dataset.owned="1"'],
    ['data:', 'data:text/html,<script>parent.document.body.dataset.owned="1"</script>'],
    ['file:', 'file:///etc/passwd'],
    ['the app itself', 'kinora://app/index.html'],
    ['blob:', 'blob:kinora://app/6f1e5a3c-0000-4000-8000-000000000000'],
    ['mixed case', 'JavaScript:alert(1)'],
    ['leading spaces', '   javascript:alert(1)'],
    ['leading control characters', '\u0000\u001fjavascript:alert(1)'],
    ['a tab inside the scheme', 'java\tscript:alert(1)'],
    ['a relative address', '/kodik/embed/5'],
    ['no address at all', 'kodik.example/embed/5'],
  ])('shows no frame for a link that is %s, and logs it', async (_name, hostile) => {
    server.use(http.get(`${API}videos/kodiklink/:id`, () => HttpResponse.text(hostile)));
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const view = renderRecording(<KodikPlayerPage />);
    act(() => {
      view.store.dispatch(setCurrentAnime({ id: 5 }));
    });
    await eventually(() =>
      expect(logged).toHaveBeenCalledWith(expect.stringContaining('Адрес отклонён'), expect.anything()),
    );
    await settle();
    expect(document.querySelector('iframe')).toBeNull();
    expect(document.body.dataset.owned).toBeUndefined();
    logged.mockRestore();
  });

  it('takes a web link as the parser reads it', async () => {
    server.use(
      http.get(`${API}videos/kodiklink/:id`, () => HttpResponse.text('  HTTPS://Kodik.Example/embed/5')),
    );
    const { frame } = await open();
    expect(frame.getAttribute('src')).toBe('https://kodik.example/embed/5');
  });

  it('saves nothing before a time message, then the rounded time with episode 1 in "Русский"', async () => {
    const { frame } = await open();
    post(frame.contentWindow, { key: 'kodik_player_duration_update', value: 1420.6 });
    await tick();
    expect(saves).toEqual([]);
    post(frame.contentWindow, { key: 'kodik_player_time_update', value: 95.4 });
    await tick();
    await eventually(() =>
      expect(saves).toEqual([{ anime_id: 5, number: 1, translation: 'Русский', time: 95, duration: 1421 }]),
    );
  });

  it('carries the episode and translation the player reports into the next saves', async () => {
    const { frame } = await open();
    post(frame.contentWindow, { key: 'kodik_player_time_update', value: 10 });
    post(frame.contentWindow, {
      key: 'kodik_player_current_episode',
      value: { episode: 3, translation: { id: 610, title: 'AniDUB' } },
    });
    await tick();
    await tick();
    await eventually(() => expect(saves).toHaveLength(2));
    expect(saves).toEqual([
      { anime_id: 5, number: 3, translation: 'AniDUB', time: 10, duration: 0 },
      { anime_id: 5, number: 3, translation: 'AniDUB', time: 10, duration: 0 },
    ]);
  });

  it('ignores messages of other windows and messages outside the table', async () => {
    const { frame } = await open();
    const other = document.createElement('iframe');
    document.body.append(other);
    post(frame.contentWindow, { key: 'kodik_player_time_update', value: 42 });
    for (const [source, data] of [
      [other.contentWindow, { key: 'kodik_player_time_update', value: 500 }],
      [window, { key: 'kodik_player_current_episode', value: { episode: 7, translation: { title: 'JAM' } } }],
      [null, { key: 'kodik_player_time_update', value: 600 }],
      [frame.contentWindow, { key: 'kodik_player_pause', value: 1 }],
      [frame.contentWindow, 'kodik_player_time_update'],
      [frame.contentWindow, null],
      [frame.contentWindow, { key: 'kodik_player_current_episode', value: 'episode 9' }],
    ] as [Window | null, unknown][]) {
      post(source, data);
    }
    await tick();
    await eventually(() =>
      expect(saves).toEqual([{ anime_id: 5, number: 1, translation: 'Русский', time: 42, duration: 0 }]),
    );
    other.remove();
  });

  it('toggles the window fullscreen from the corner square and resizes the frame', async () => {
    for (const cmd of ['plugin:window|unmaximize', 'plugin:window|set_fullscreen']) host.on(cmd, () => null);
    const { frame, store } = await open();
    const square = screen.getByRole('button', { name: 'Полноэкранный режим' });
    expect(square.className).toBe('iframe_player_overlay_fullscreen');
    fireEvent.click(square);
    await eventually(() => expect(selectFullscreen(store.getState())).toBe(true));
    expect(frame.style.height).toBe('100vh');
    expect(frame.style.top).toBe('0px');
    fireEvent.click(screen.getByRole('button', { name: 'Выйти из полноэкранного режима' }));
    await eventually(() => expect(selectFullscreen(store.getState())).toBe(false));
    expect(frame.style.height).toBe('calc(100vh - 28px)');
    const windowCalls = host.calls.filter((call) => call.cmd.startsWith('plugin:window|'));
    expect(windowCalls).toEqual([
      { cmd: 'plugin:window|unmaximize', args: { label: 'main' } },
      { cmd: 'plugin:window|set_fullscreen', args: { label: 'main', value: true } },
      { cmd: 'plugin:window|set_fullscreen', args: { label: 'main', value: false } },
    ]);
    // The own player's console line is its own.
    expect(console.log).not.toHaveBeenCalledWith('toggleFullScreen()');
  });

  it('keeps the flag when the window refuses fullscreen', async () => {
    host.on('plugin:window|unmaximize', () => null);
    host.on('plugin:window|set_fullscreen', () => {
      throw 'no window manager';
    });
    const { frame, store } = await open();
    fireEvent.click(screen.getByRole('button', { name: 'Полноэкранный режим' }));
    await settle();
    expect(selectFullscreen(store.getState())).toBe(false);
    expect(frame.style.height).toBe('calc(100vh - 28px)');
  });

  it('asks for the link again for another anime, starting afresh', async () => {
    const { frame, store } = await open();
    const switchTo = async (id: number) => {
      act(() => {
        store.dispatch(setCurrentAnime({ id }));
      });
      await eventually(() =>
        expect(screen.getByTitle('Плеер Kodik').getAttribute('src')).toBe(link(String(id))),
      );
      return screen.getByTitle('Плеер Kodik') as HTMLIFrameElement;
    };
    post(frame.contentWindow, { key: 'kodik_player_time_update', value: 300 });
    act(() => vi.advanceTimersByTime(10_000));
    const second = await switchTo(8);
    post(second.contentWindow, { key: 'kodik_player_time_update', value: 12 });
    // The first anime's period would end 4.1 s after the switch.
    act(() => vi.advanceTimersByTime(4_100));
    await settle();
    expect(saves).toEqual([]);
    act(() => vi.advanceTimersByTime(10_000));
    await settle();
    await eventually(() =>
      expect(saves).toEqual([{ anime_id: 8, number: 1, translation: 'Русский', time: 12, duration: 0 }]),
    );
    // A frame that has not reported yet: the previous anime's position is not saved under this one.
    await switchTo(9);
    await tick();
    expect(saves).toHaveLength(1);
    expect(linkRequests).toEqual(['5', '8', '9']);
  });

  it('shows no frame when the link request fails, and stops saving when closed', async () => {
    const view = renderRecording(<KodikPlayerPage />);
    act(() => {
      view.store.dispatch(setCurrentAnime({ id: 404 }));
    });
    await eventually(() => expect(linkRequests).toEqual(['404']));
    await settle();
    expect(screen.queryByTitle('Плеер Kodik')).toBeNull();
    view.unmount();
    await tick();
    expect(saves).toEqual([]);
  });
});
