import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { http, HttpResponse } from 'msw';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from '../../test/fakeHost';
import { setupMockServer } from '../../test/msw';
import { API } from '../../test/service';
import { cleanEmailCode } from '../signIn';
import { SignInScreen } from './SignInScreen';

const server = setupMockServer();
const ERROR = 'Ошибка авторизации. Проверьте данные';

let host: FakeHost;
let sent: { path: string; body: unknown }[];
beforeEach(() => {
  host = installFakeHost();
  sent = [];
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  host.remove();
  delete window.__KINORA_OS__;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function answer(path: string, status: number, body: object = {}) {
  server.use(
    http.post(`${API}${path}`, async ({ request }) => {
      sent.push({ path, body: await request.json() });
      return HttpResponse.json(body, { status });
    }),
  );
}

/** Renders the screen and waits out the reveal. */
function show(osType = 'linux') {
  window.__KINORA_OS__ = { os_type: osType } as never;
  vi.useFakeTimers();
  const onTokens = vi.fn();
  const view = render(<SignInScreen onTokens={onTokens} />);
  expect(view.container.querySelector('.auth_container_2')).toBeNull();
  act(() => void vi.advanceTimersByTime(1500));
  vi.useRealTimers();
  return { ...view, onTokens };
}

const type = (name: string, value: string) =>
  fireEvent.change(document.querySelector(`input[name="${name}"]`)!, { target: { value } });
const value = (name: string) => (document.querySelector(`input[name="${name}"]`) as HTMLInputElement).value;
const press = (text: string) => fireEvent.click(screen.getByText(text));

describe('e-mail code clean-up', () => {
  it.each([
    ['L123456R', '123456'],
    ['LL123', 'L123'],
    ['l12r34', '1234'],
    ['Ll12Rr', '12'],
    ['123', '123'],
    ['RrLl', ''],
  ])('%s is sent as %s', (typed, want) => {
    expect(cleanEmailCode(typed)).toBe(want);
  });
});

describe('sign-in screen', () => {
  it('reveals its block after 1.5 s with the heading; starts in "browser" mode on Windows', () => {
    const { container } = show('windows');
    expect(container.querySelector('.auth_container_2 .auth_text')?.textContent).toBe(
      'Смотри 100+ аниме в 4К качестве вместе с друзьями',
    );
    expect(container.querySelector('img.logo')?.getAttribute('alt')).toBe('logo');
    press('Авторизоваться через браузер');
    expect(host.calls).toEqual([
      { cmd: 'plugin:opener|open_path', args: { path: 'https://kinora.example/auth/goapp' } },
    ]);
  });

  it('starts with the password form elsewhere; a failed sign-in shows the error and empties the fields', async () => {
    answer('app2/auth/login', 401);
    const { onTokens } = show('linux');
    expect(screen.getByPlaceholderText('Имя пользователя')).toBeTruthy();
    type('username', 'demo');
    type('password', 'wrong');
    press('Войти');
    await screen.findByText(ERROR);
    expect(sent).toEqual([{ path: 'app2/auth/login', body: { username: 'demo', password: 'wrong' } }]);
    expect([value('username'), value('password')]).toEqual(['', '']);
    expect(onTokens).not.toHaveBeenCalled();
  });

  it('hands the tokens of a password sign-in over, with the typed name', async () => {
    answer('app2/auth/login', 200, { accessToken: 'A', refreshToken: 'R' });
    const { onTokens } = show();
    type('username', 'demo');
    type('password', 'pw');
    press('Войти');
    await waitFor(() => expect(onTokens).toHaveBeenCalledWith('A', 'R', 'demo'));
  });

  it('refuses an address without "@" at once, without spinner or request', () => {
    const { container } = show();
    press('Вы также можете использовать другие методы авторизации');
    expect(container.querySelectorAll('.auth-choose-menu-button')).toHaveLength(3);
    expect(screen.queryByText('Вы также можете использовать другие методы авторизации')).toBeNull();
    press('с Email');
    type('email', 'no-at-sign');
    press('Продолжить');
    expect(screen.getByText(ERROR)).toBeTruthy();
    expect(container.querySelector('.loader')).toBeNull();
    expect(sent).toEqual([]);
  });

  it('sends the code, then signs in with the cleaned code; a wrong code keeps the fields', async () => {
    answer('app2/auth/email/send', 200);
    const { container, onTokens } = show();
    press('Вы также можете использовать другие методы авторизации');
    press('с Email');
    type('email', 'demo@kinora.example');
    press('Продолжить');
    await screen.findByPlaceholderText('Код с почты');
    expect(sent).toEqual([
      {
        path: 'app2/auth/email/send',
        body: { redirect: 'https://kinora.example/auth/email', email: 'demo@kinora.example' },
      },
    ]);

    answer('app2/auth/email/login', 400);
    type('password', 'L1234R');
    press('Продолжить');
    await screen.findByText(ERROR);
    expect(sent.at(-1)).toEqual({ path: 'app2/auth/email/login', body: { code: '1234' } });
    expect([value('email'), value('password')]).toEqual(['demo@kinora.example', 'L1234R']);
    expect(container.querySelector('.loader')).toBeNull();

    answer('app2/auth/email/login', 200, { accessToken: 'A', refreshToken: 'R' });
    press('Продолжить');
    await waitFor(() => expect(onTokens).toHaveBeenCalledWith('A', 'R', 'demo@kinora.example'));
  });

  it('keeps the typed values when switching modes', () => {
    show();
    type('username', 'someone@kinora.example');
    press('Вы также можете использовать другие методы авторизации');
    press('с Email');
    expect(value('email')).toBe('someone@kinora.example');
  });
});
