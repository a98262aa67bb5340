import { act, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DownloadEvent } from '../core/hostUpdate';
import { settle, withFakeHost, type FakeHost } from '../test/fakeHost';
import { UpdateGate } from './UpdateGate';
import UpdateScreen, { formatSize } from './UpdateScreen';
import { createUpdateFlow, PROGRESS_REDRAW_MS, type UpdateHost } from './updateFlow';

let host: FakeHost;
withFakeHost((h) => (host = h));

const RELEASE = {
  available: true as const,
  rid: 4,
  currentVersion: '0.5.6',
  version: '0.5.7',
  date: '2026-12-01T10:00:00Z',
  body: 'Kinora 0.5.7',
  rawJson: {},
};

const rows = () => Array.from(document.querySelectorAll('.update_container_2 > .update_container_3'));
const shown = () => {
  const [current, ...done] = rows();
  return {
    status: current?.textContent,
    done: done.map((row) => row.textContent?.replace(/^check/, '')),
  };
};

/** A host whose download the test drives event by event. */
function drivenHost() {
  let send: (event: DownloadEvent) => void = () => {};
  let finish: (failure?: string) => void = () => {};
  const restart = vi.fn(async () => null);
  const updateHost: UpdateHost = {
    downloadAndInstall: (_rid, onEvent) =>
      new Promise<void>((resolve, reject) => {
        send = onEvent;
        finish = (failure) => (failure ? reject(failure) : resolve());
      }),
    restart,
  };
  return {
    updateHost,
    restart,
    send: (event: DownloadEvent) => act(() => send(event)),
    finish: (failure?: string) =>
      act(async () => {
        finish(failure);
        await settle();
      }),
  };
}

const started = (contentLength: number | null): DownloadEvent => ({
  event: 'Started',
  data: { contentLength },
});
const progress = (chunkLength: number): DownloadEvent => ({ event: 'Progress', data: { chunkLength } });
const finished: DownloadEvent = { event: 'Finished' };

describe('update gate', () => {
  it('asks once and keeps its contents when the host has nothing newer', async () => {
    host.on('plugin:updater|check', () => ({ available: false }));
    const { rerender } = render(
      <UpdateGate>
        <p>contents</p>
      </UpdateGate>,
    );
    rerender(
      <UpdateGate>
        <p>contents again</p>
      </UpdateGate>,
    );
    await settle();
    expect(screen.getByText('contents again')).toBeTruthy();
    expect(document.querySelector('.auth_container')).toBeNull();
    expect(host.calls.filter((c) => c.cmd.startsWith('plugin:updater')).map((c) => [c.cmd, c.args])).toEqual([
      ['plugin:updater|check', {}],
    ]);
  });

  it('logs a failed check as "ch" and the error, and runs on', async () => {
    host.on('plugin:updater|check', () => {
      throw 'error sending request for url (https://127.0.0.1:1/pcapp/linux/x86_64/manifest.json)';
    });
    render(
      <UpdateGate>
        <p>contents</p>
      </UpdateGate>,
    );
    await settle();
    expect(console.error).toHaveBeenCalledWith(
      'ch',
      'error sending request for url (https://127.0.0.1:1/pcapp/linux/x86_64/manifest.json)',
    );
    expect(screen.getByText('contents')).toBeTruthy();
  });

  it('replaces its contents with the update screen, hands the download a channel, and asks for a restart after the install', async () => {
    host.on('plugin:updater|check', () => RELEASE);
    host.on('plugin:updater|download_and_install', ({ rid, onEvent }) => {
      expect(rid).toBe(4);
      const channel = (onEvent as { __channel: number }).__channel;
      // Pushed before the answer, as the host does.
      for (const payload of [started(2048), progress(1024), progress(1024), finished]) {
        document.dispatchEvent(
          new CustomEvent('kinora:push', { detail: JSON.stringify({ channel, payload }) }),
        );
      }
      return null;
    });
    host.on('plugin:process|restart', () => {
      throw 'plugin:process|restart not allowed';
    });
    render(
      <UpdateGate>
        <p>contents</p>
      </UpdateGate>,
    );
    await waitFor(() => expect(shown().status).toBe('Установка обновления...'));
    expect(screen.queryByText('contents')).toBeNull();
    expect(shown().done).toEqual(['Найдено обновление', 'Загрузка обновления', 'Обновление загружено']);
    expect(screen.getByAltText('logo').className).toBe('logo');
    await waitFor(() => expect(host.calls.map((c) => c.cmd)).toContain('plugin:process|restart'));
    expect(console.log).toHaveBeenCalledWith(
      'found update 0.5.7 from 2026-12-01T10:00:00Z with notes Kinora 0.5.7',
    );
    expect(console.log).toHaveBeenCalledWith('started downloading 2048 bytes');
    // A refused restart is logged and said on the screen.
    await waitFor(() =>
      expect(console.error).toHaveBeenCalledWith('restart failed:', 'plugin:process|restart not allowed'),
    );
    await waitFor(() => expect(shown().status).toMatch(/^Обновление установлено, но перезапустить/));
  });

  it('after a failed download "Продолжить" brings the contents back, remembering nothing', async () => {
    host.on('plugin:updater|check', () => RELEASE);
    host.on('plugin:updater|download_and_install', () => {
      throw 'Download request failed with status: 404';
    });
    render(
      <UpdateGate>
        <p>contents</p>
      </UpdateGate>,
    );
    const button = await screen.findByRole('button', { name: 'Продолжить' });
    expect(screen.queryByText('contents')).toBeNull();
    act(() => button.click());
    expect(screen.getByText('contents')).toBeTruthy();
    expect(document.querySelector('.update_container_2')).toBeNull();
    // Nothing is kept that could stop the next start from offering it again.
    expect([...host.files.keys()]).toEqual([]);
    expect(localStorage.length).toBe(0);
  });
});

describe('update screen', () => {
  it.each([
    {
      name: 'started, progress, finished',
      events: [started(300), progress(100), progress(100), progress(100), finished],
    },
    { name: 'started and finished without progress', events: [started(0), finished] },
    {
      name: 'a long run of progress',
      events: [started(null), ...Array.from({ length: 50 }, () => progress(7)), finished],
    },
  ])('shows the rows of each step: $name', async ({ events }) => {
    const driven = drivenHost();
    render(<UpdateScreen release={RELEASE} host={driven.updateHost} />);
    expect(shown()).toEqual({ status: 'Найдено обновление...', done: [] });
    const seen = [];
    for (const event of events) {
      driven.send(event);
      seen.push(shown());
    }
    const expected = {
      Started: { status: 'Загрузка обновления...', done: ['Найдено обновление'] },
      Progress: { status: 'Обновление загружено...', done: ['Найдено обновление', 'Загрузка обновления'] },
      Finished: {
        status: 'Установка обновления...',
        done: events.some((e) => e.event === 'Progress')
          ? ['Найдено обновление', 'Загрузка обновления', 'Обновление загружено']
          : ['Найдено обновление', 'Обновление загружено'],
      },
    };
    expect(seen).toEqual(events.map((e) => expected[e.event]));
    expect(driven.restart).not.toHaveBeenCalled();
    await driven.finish();
    expect(driven.restart).toHaveBeenCalledTimes(1);
  });

  it.each([
    {
      name: 'the artifact answered 404',
      events: [],
      error: 'Download request failed with status: 404',
      line: 'Не удалось загрузить обновление: сервер обновлений ответил ошибкой 404',
      done: [],
    },
    {
      name: 'the connection broke off mid-download',
      events: [started(100), progress(60)],
      error:
        'error reading the response body from https://127.0.0.1:9/pcapp/artifacts/1/kinora: Connection reset',
      line: 'Не удалось загрузить обновление: нет связи с сервером обновлений',
      done: ['Найдено обновление', 'Загрузка обновления'],
    },
    {
      name: 'the signature failed after the download',
      events: [started(100), progress(100), finished],
      error: 'signature verification failed: the content does not match',
      line: 'Не удалось установить обновление: файл обновления не прошёл проверку подписи',
      done: ['Найдено обновление', 'Загрузка обновления', 'Обновление загружено'],
    },
    {
      name: 'an error the screen has no words for',
      events: [started(null)],
      error: { code: 7 },
      line: 'Не удалось загрузить обновление: непредвиденная ошибка',
      done: ['Найдено обновление'],
    },
  ])(
    'a failed update ($name) says what failed, in place of the spinner, and asks for no restart',
    async ({ events, error, line, done }) => {
      const driven = drivenHost();
      const onContinue = vi.fn();
      render(<UpdateScreen release={RELEASE} host={driven.updateHost} onContinue={onContinue} />);
      for (const event of events) driven.send(event);
      await driven.finish(error as string);
      expect(shown()).toEqual({ status: line, done });
      expect(screen.getByRole('alert').textContent).toBe(line);
      expect(document.querySelector('.loader')).toBeNull();
      expect(document.querySelector('[role="progressbar"]')).toBeNull();
      expect(console.error).toHaveBeenCalledWith('update failed:', expect.any(String));
      expect(driven.restart).not.toHaveBeenCalled();
      screen.getByRole('button', { name: 'Продолжить' }).click();
      expect(onContinue).toHaveBeenCalledTimes(1);
    },
  );

  it('a refused restart after the install says so, with no spinner left', async () => {
    const driven = drivenHost();
    driven.restart.mockRejectedValueOnce('plugin:process|restart not allowed');
    render(<UpdateScreen release={RELEASE} host={driven.updateHost} onContinue={() => {}} />);
    driven.send(started(10));
    driven.send(finished);
    await driven.finish();
    expect(shown().status).toBe(
      'Обновление установлено, но перезапустить приложение не удалось: откройте его заново',
    );
    expect(document.querySelector('.loader')).toBeNull();
    expect(screen.getByRole('button', { name: 'Продолжить' })).toBeTruthy();
  });

  describe('download bar', () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());
    const bar = () => document.querySelector('[role="progressbar"]');
    const text = () => document.querySelector('.update_progress_text')?.textContent;

    it('shows received of total, drawn at the redraw pace', () => {
      const driven = drivenHost();
      render(<UpdateScreen release={RELEASE} host={driven.updateHost} />);
      expect(bar()).toBeNull();
      driven.send(started(50 * 1024 * 1024));
      expect(text()).toBe('0 КБ из 50,0 МБ');
      driven.send(progress(16384));
      // The first piece changes the rows, so it shows at once.
      expect(text()).toBe('16 КБ из 50,0 МБ');
      for (let i = 0; i < 639; i++) driven.send(progress(16384));
      expect(text()).toBe('16 КБ из 50,0 МБ');
      act(() => vi.advanceTimersByTime(PROGRESS_REDRAW_MS));
      expect(text()).toBe('10,0 МБ из 50,0 МБ');
      expect(bar()?.getAttribute('aria-valuenow')).toBe(String(640 * 16384));
      expect(bar()?.getAttribute('aria-valuemax')).toBe(String(50 * 1024 * 1024));
      expect((bar()?.firstChild as HTMLElement).style.width).toBe('20%');
    });

    it('shows the received size alone when the server declares none', () => {
      const driven = drivenHost();
      render(<UpdateScreen release={RELEASE} host={driven.updateHost} />);
      driven.send(started(null));
      driven.send(progress(3 * 1024 * 1024));
      expect(text()).toBe('3,0 МБ');
      expect(bar()?.hasAttribute('aria-valuenow')).toBe(false);
      driven.send(finished);
      expect(text()).toBe('3,0 МБ');
    });
  });
});

describe('progress redraws', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('a 50 MB download of 3,200 pieces redraws a few times a second and ends on the full size', async () => {
    const piece = 16384;
    const pieces = 3200;
    let send: (event: DownloadEvent) => void = () => {};
    let done: () => void = () => {};
    const flow = createUpdateFlow(1, {
      downloadAndInstall: (_rid, onEvent) => {
        send = onEvent;
        return new Promise<void>((resolve) => (done = resolve));
      },
      restart: async () => null,
    });
    const redraws: number[] = [];
    flow.subscribe(() => redraws.push(flow.getView().received));
    const run = flow.run();
    send(started(piece * pieces));
    const midway: number[] = [];
    // One piece every 3 ms: 9.6 s of download.
    for (let i = 0; i < pieces; i++) {
      send(progress(piece));
      vi.advanceTimersByTime(3);
      if (i === 1000) midway.push(flow.getView().received);
    }
    send(finished);
    done();
    await run;
    const seconds = (pieces * 3) / 1000;
    expect(redraws.length).toBeLessThanOrEqual(Math.ceil((seconds * 1000) / PROGRESS_REDRAW_MS) + 3);
    // It moves while the download runs, not only at the end.
    expect(redraws.length).toBeGreaterThan(seconds * 2);
    expect(midway[0]).toBeGreaterThan(0);
    expect(midway[0]).toBeLessThan(piece * pieces);
    expect(flow.getView().received).toBe(piece * pieces);
    expect(flow.getView().status).toBe('Установка обновления');
  });
});

describe('sizes', () => {
  it.each([
    [0, '0 КБ'],
    [1536, '2 КБ'],
    [1024 * 1024 - 1, '1024 КБ'],
    [1024 * 1024, '1,0 МБ'],
    [52428800, '50,0 МБ'],
  ])('%i bytes read %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});
