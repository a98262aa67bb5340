import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { http, HttpResponse } from 'msw';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setInternetInfo } from '../core/store';
import { withFakeHost, type FakeHost } from '../test/fakeHost';
import { setupMockServer } from '../test/msw';
import { renderWithProviders } from '../test/render';
import { SettingsPage } from './SettingsPage';

const server = setupMockServer();
let host: FakeHost;
withFakeHost((h) => {
  host = h;
  h.on('plugin:app|version', () => '0.5.6');
});

const PASSWORD_URL = 'https://api.kinora.example/app2/users/update/password';

const titles = () =>
  Array.from(
    document.querySelectorAll('.index-page-block-title.search-page-block-title.settings-setting-title'),
  ).map((el) => el.textContent);
const marked = () =>
  Array.from(document.querySelectorAll('.queried .queried-setting')).map((el) => el.textContent);
const search = (text: string) =>
  fireEvent.change(screen.getByPlaceholderText('Поиск по параметрам'), { target: { value: text } });

describe('settings search', () => {
  it('lists the blocks in their order while the search is empty', () => {
    renderWithProviders(<SettingsPage />);
    expect(titles()).toEqual([
      'Версия приложения',
      'Информация о подключении',
      'Смена пароля',
      'Отображение активности в Discord',
      'Использовать альтернативное подключение',
      'Системные элементы управления',
      'Пропуск моментов (опенинги/эндинги)',
      'Самостоятельная перемотка опенинга',
      'Избранная озвучка',
    ]);
    expect(marked()).toEqual([]);
  });

  it.each([
    { typed: 'пароля', shown: ['Смена пароля'], highlighted: ['пароля'] },
    { typed: 'парол', shown: ['Смена пароля'], highlighted: ['парол'] },
    // Another form of a title's word finds it, and the title's word is marked.
    { typed: 'пароль', shown: ['Смена пароля'], highlighted: ['пароля'] },
    { typed: 'Паролей', shown: ['Смена пароля'], highlighted: ['пароля'] },
    { typed: 'смену пароль', shown: ['Смена пароля'], highlighted: ['Смена', 'пароля'] },
    { typed: 'версии', shown: ['Версия приложения'], highlighted: ['Версия'] },
    { typed: 'озвучку', shown: ['Избранная озвучка'], highlighted: ['озвучка'] },
    {
      typed: 'подключению',
      shown: ['Информация о подключении', 'Использовать альтернативное подключение'],
      highlighted: ['подключении', 'подключение'],
    },
    {
      typed: 'опенингов',
      shown: ['Пропуск моментов (опенинги/эндинги)', 'Самостоятельная перемотка опенинга'],
      highlighted: ['опенинги', 'опенинга'],
    },
    // Every typed word has to be found; a short stem finds nothing of another word.
    { typed: 'смену озвучки', shown: [], highlighted: [] },
    { typed: 'пара', shown: [], highlighted: [] },
    { typed: 'пароли', shown: ['Смена пароля'], highlighted: ['пароля'] },
    { typed: 'Discord', shown: ['Отображение активности в Discord'], highlighted: ['Discord'] },
    { typed: 'пропуск', shown: ['Пропуск моментов (опенинги/эндинги)'], highlighted: ['Пропуск'] },
    { typed: 'версия', shown: ['Версия приложения'], highlighted: ['Версия'] },
    // Taken as plain text, not as a pattern.
    { typed: '(', shown: ['Пропуск моментов (опенинги/эндинги)'], highlighted: ['('] },
    { typed: '.*', shown: [], highlighted: [] },
    // Every occurrence is marked.
    {
      typed: 'ОП',
      shown: ['Пропуск моментов (опенинги/эндинги)', 'Самостоятельная перемотка опенинга'],
      highlighted: ['оп', 'оп', 'оп'],
    },
  ])('"$typed" shows $shown', async ({ typed, shown, highlighted }) => {
    renderWithProviders(<SettingsPage />);
    search(typed);
    expect(titles()).toEqual(shown);
    await waitFor(() => expect(marked()).toEqual(highlighted));
  });

  describe('the mark animation', () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());

    it('is taken off for 10 ms on each change of the search, then put back', () => {
      renderWithProviders(<SettingsPage />);
      search('пар');
      expect(document.querySelectorAll('.queried-setting')).toHaveLength(0);
      act(() => vi.advanceTimersByTime(9));
      expect(document.querySelectorAll('.queried-setting')).toHaveLength(0);
      act(() => vi.advanceTimersByTime(1));
      expect(marked()).toEqual(['пар']);
      search('паро');
      expect(document.querySelectorAll('.queried-setting')).toHaveLength(0);
      act(() => vi.advanceTimersByTime(10));
      expect(marked()).toEqual(['паро']);
    });
  });
});

describe('password change', () => {
  const fill = (first: string, second: string) => {
    fireEvent.change(screen.getByPlaceholderText('Введите новый пароль'), { target: { value: first } });
    fireEvent.change(screen.getByPlaceholderText('Введите новый пароль еще раз'), {
      target: { value: second },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Сменить' }));
  };
  const result = () => document.querySelector('.settings-result-text')?.textContent;

  it.each([
    { first: 'secret-one', second: 'secret-two', text: 'Введенные пароли не совпадают!' },
    // Mismatch is tested before length.
    { first: 'short', second: 'shorter', text: 'Введенные пароли не совпадают!' },
    { first: '1234567', second: '1234567', text: 'Пароль слишком ненадежный!' },
    // Characters are counted, not UTF-16 units: four emoji are four characters.
    { first: '😀😀😀😀', second: '😀😀😀😀', text: 'Пароль слишком ненадежный!' },
    { first: 'ab😀😀😀😀c', second: 'ab😀😀😀😀c', text: 'Пароль слишком ненадежный!' },
    // Length is tested before blanks.
    { first: 'a b', second: 'a b', text: 'Пароль слишком ненадежный!' },
    { first: 'with space', second: 'with space', text: 'Пароль содержит пробелы!' },
  ])('refuses $first / $second without a request', async ({ first, second, text }) => {
    const sent = vi.fn();
    server.use(http.post(PASSWORD_URL, () => (sent(), HttpResponse.json({}))));
    renderWithProviders(<SettingsPage />);
    expect(document.querySelector('.settings-result-text')).toBeNull();
    fill(first, second);
    await waitFor(() => expect(result()).toBe(text));
    expect(sent).not.toHaveBeenCalled();
    expect(screen.getByPlaceholderText('Введите новый пароль')).toHaveProperty('value', first);
  });

  it.each(['12345678', 'пароль😀😀'])(
    'sends exactly eight characters (%s) and empties both fields on success',
    async (password) => {
      const bodies: unknown[] = [];
      server.use(
        http.post(PASSWORD_URL, async ({ request }) => {
          bodies.push(await request.json());
          return HttpResponse.json({});
        }),
      );
      renderWithProviders(<SettingsPage />);
      fill(password, password);
      await waitFor(() => expect(result()).toBe('Пароль успешно изменен!'));
      expect(bodies).toEqual([{ password }]);
      expect(screen.getByPlaceholderText('Введите новый пароль')).toHaveProperty('value', '');
      expect(screen.getByPlaceholderText('Введите новый пароль еще раз')).toHaveProperty('value', '');
    },
  );

  it('keeps the fields when the service refuses, and each press sends again', async () => {
    let calls = 0;
    server.use(http.post(PASSWORD_URL, () => (calls++, new HttpResponse(null, { status: 500 }))));
    renderWithProviders(<SettingsPage />);
    fill('good password', 'good password'.replace(' ', ' '));
    await waitFor(() => expect(result()).toBe('Пароль содержит пробелы!'));
    fill('goodpassword', 'goodpassword');
    await waitFor(() => expect(result()).toBe('Ошибка смены пароля.'));
    fireEvent.click(screen.getByRole('button', { name: 'Сменить' }));
    await waitFor(() => expect(calls).toBe(2));
    expect(screen.getByPlaceholderText('Введите новый пароль еще раз')).toHaveProperty(
      'value',
      'goodpassword',
    );
  });
});

describe('on/off preferences', () => {
  it.each([
    { title: 'Отображение активности в Discord', key: 'discord_rich_presence_disabled', setMeansOff: true },
    { title: 'Использовать альтернативное подключение', key: 'player_alt_conn', setMeansOff: false },
    { title: 'Системные элементы управления', key: 'system_media_controls_disabled', setMeansOff: true },
  ])('$title stores "true" or nothing under $key', async ({ title, key, setMeansOff }) => {
    const block = () => screen.getByText(title).closest('section')!;
    const value = () => block().querySelector('.value-block')!.textContent!;
    const offWhenMissing = !setMeansOff;
    renderWithProviders(<SettingsPage />);
    expect(value()).toMatch(offWhenMissing ? /Текущее значение: Выключено$/ : /Текущее значение: Включено$/);
    fireEvent.click(within(block()).getByRole('button', { name: offWhenMissing ? 'Включить' : 'Выключить' }));
    expect(localStorage.getItem(key)).toBe('true');
    expect(value()).toMatch(offWhenMissing ? /Включено$/ : /Выключено$/);
    fireEvent.click(within(block()).getByRole('button', { name: offWhenMissing ? 'Выключить' : 'Включить' }));
    expect(localStorage.getItem(key)).toBe('');
    expect(value()).toMatch(offWhenMissing ? /Выключено$/ : /Включено$/);
    // Every change reaches the mirror file too.
    await waitFor(() => expect(JSON.parse(host.files.get('local-storage.json') ?? '{}')[key]).toBe(''));
  });

  it('reads a stored value longer than one character as set, a single character as not', () => {
    localStorage.setItem('discord_rich_presence_disabled', 'yes');
    localStorage.setItem('player_alt_conn', 'x');
    renderWithProviders(<SettingsPage />);
    expect(screen.getByText('Отображение активности в Discord').closest('section')!.textContent).toContain(
      'Текущее значение: Выключено',
    );
    expect(
      screen.getByText('Использовать альтернативное подключение').closest('section')!.textContent,
    ).toContain('Текущее значение: Выключено');
  });
});

describe('skip preferences', () => {
  const modeBlock = () => screen.getByText('Пропуск моментов (опенинги/эндинги)').closest('section')!;

  it.each([
    { stored: null, shown: 'Проверенные' },
    { stored: 'a', shown: 'Проверенные' },
    { stored: 'none', shown: 'Никакие' },
    { stored: 'all', shown: 'Все' },
  ])('skip mode stored as $stored reads $shown', ({ stored, shown }) => {
    if (stored !== null) localStorage.setItem('skips_category', stored);
    renderWithProviders(<SettingsPage />);
    expect(modeBlock().querySelector('.value-block')!.textContent).toBe(`Текущее значение: ${shown}`);
  });

  it('each mode button stores its value', () => {
    renderWithProviders(<SettingsPage />);
    const row = modeBlock().querySelector('.settings-horizontal-buttons') as HTMLElement;
    for (const [label, value] of [
      ['Никакие', 'none'],
      ['Все', 'all'],
      ['Проверенные', 'verified'],
    ]) {
      fireEvent.click(within(row).getByRole('button', { name: label }));
      expect(localStorage.getItem('skips_category')).toBe(value);
      expect(modeBlock().querySelector('.value-block')!.textContent).toBe(`Текущее значение: ${label}`);
    }
  });

  const field = () => screen.getByPlaceholderText('Введите кол-во секунд') as HTMLInputElement;

  it.each([
    { stored: null, shown: '80' },
    { stored: '400', shown: '80' },
    { stored: '9', shown: '80' },
    { stored: '45', shown: '45' },
    { stored: '12.5', shown: '12.5' },
  ])('skip time stored as $stored starts at $shown', ({ stored, shown }) => {
    if (stored !== null) localStorage.setItem('skipTime', stored);
    renderWithProviders(<SettingsPage />);
    expect(field().value).toBe(shown);
    expect(field()).toMatchObject({ min: '10', max: '300', step: '5' });
  });

  it('stores every edit as typed; an empty field stores "0" and shows 80 again', () => {
    localStorage.setItem('skipTime', '45');
    renderWithProviders(<SettingsPage />);
    fireEvent.change(field(), { target: { value: '400' } });
    expect([localStorage.getItem('skipTime'), field().value]).toEqual(['400', '400']);
    fireEvent.change(field(), { target: { value: '' } });
    expect([localStorage.getItem('skipTime'), field().value]).toEqual(['0', '80']);
    fireEvent.change(field(), { target: { value: '25' } });
    expect([localStorage.getItem('skipTime'), field().value]).toEqual(['25', '25']);
  });
});

describe('favourite dub', () => {
  const field = () => screen.getByPlaceholderText('Начните писать') as HTMLInputElement;
  const suggestions = () =>
    Array.from(screen.getByText('Избранная озвучка').closest('section')!.querySelectorAll('button')).map(
      (b) => b.textContent,
    );

  it('offers the first three matching teams while typing and stores the partial text', () => {
    renderWithProviders(<SettingsPage />);
    expect(suggestions()).toEqual([]);
    fireEvent.change(field(), { target: { value: 'ani' } });
    expect(suggestions()).toEqual(['AniDUB', 'AniLibria.TV', 'AniStar']);
    expect(localStorage.getItem('fav_trans')).toBe('ani');
    fireEvent.change(field(), { target: { value: 'SUBTITLES' } });
    expect(suggestions()).toEqual([
      'Crunchyroll.Subtitles',
      'FSG YakuSub Studio.Subtitles',
      'Wakanim.Subtitles',
    ]);
    fireEvent.change(field(), { target: { value: 'AniLot' } });
    expect(suggestions()).toEqual(['AniLot']);
    fireEvent.change(field(), { target: { value: '' } });
    expect(suggestions()).toEqual([]);
    expect(localStorage.getItem('fav_trans')).toBe('');
  });

  it('puts a pressed suggestion into the field and stores it; starts from the stored name', () => {
    localStorage.setItem('fav_trans', 'dream');
    renderWithProviders(<SettingsPage />);
    expect(field().value).toBe('dream');
    fireEvent.click(screen.getByRole('button', { name: 'Dream Cast' }));
    expect(field().value).toBe('Dream Cast');
    expect(localStorage.getItem('fav_trans')).toBe('Dream Cast');
  });
});

describe('version and connection', () => {
  beforeEach(() => {
    window.__KINORA_OS__ = {
      eol: '\n',
      os_type: 'linux',
      platform: 'linux',
      family: 'unix',
      version: '12',
      arch: 'x86_64',
      exe_extension: '',
    };
  });
  afterEach(() => {
    delete window.__KINORA_OS__;
  });
  const versionLine = () =>
    screen.getByText('Версия приложения').closest('section')!.querySelector('.value-block')!;

  it('shows the host version and the system type', async () => {
    renderWithProviders(<SettingsPage />);
    expect(versionLine().textContent).toBe(' (linux)');
    await waitFor(() => expect(versionLine().textContent).toBe('0.5.6 (linux)'));
    expect(host.calls.filter((c) => c.cmd === 'plugin:app|version')).toHaveLength(1);
  });

  it('reads "error" when the version cannot be had', async () => {
    host.on('plugin:app|version', () => {
      throw 'no app service';
    });
    renderWithProviders(<SettingsPage />);
    await waitFor(() => expect(versionLine().textContent).toBe('error (linux)'));
  });

  it('shows the stored connection facts in a blurred block, labels alone while they are missing', () => {
    const { store } = renderWithProviders(<SettingsPage />);
    const block = () =>
      screen.getByText('Информация о подключении').closest('section')!.querySelector('.value-block')!;
    expect(block().className).toBe('value-block spoiler');
    expect(Array.from(block().children).map((c) => c.textContent)).toEqual(['Местоположение: ', 'IP: ']);
    act(() => {
      store.dispatch(setInternetInfo({ country: 'Россия', city: 'Казань', ip: '203.0.113.7' }));
    });
    expect(Array.from(block().children).map((c) => c.textContent)).toEqual([
      'Местоположение: Россия, Казань',
      'IP: 203.0.113.7',
    ]);
  });
});
