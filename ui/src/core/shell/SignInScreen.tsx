import { useState, type FormEvent } from 'react';
import { osFacts } from '../host';
import { useDelayedFlag } from '../hooks';
import { openExternal } from '../session';
import { browserSignInUrl, sendEmailCode, signInWithEmailCode, signInWithPassword } from '../signIn';
import { Spinner } from '../Spinner';
import type { TokenPair } from '../records';

export type SignInMode = 'browser' | 'passwd' | 'email' | 'menu';

export const REVEAL_MS = 1500;

export const initialSignInMode = (): SignInMode => (osFacts()?.os_type === 'windows' ? 'browser' : 'passwd');

interface SignInScreenProps {
  /** Stores a new pair (when both tokens are there) and loads the user named by `account`. */
  onTokens: (accessToken: unknown, refreshToken: unknown, account?: string) => unknown;
}

function Field(props: {
  label: string;
  name: string;
  type: string;
  value: string;
  onChange: (v: string) => void;
}) {
  const id = `auth-field-${props.name}`;
  return (
    <div className="auth_field">
      <label htmlFor={id}>{props.label}</label>
      <input
        id={id}
        name={props.name}
        type={props.type}
        placeholder={props.label}
        value={props.value}
        onChange={(event) => props.onChange(event.target.value)}
      />
    </div>
  );
}

export function SignInScreen({ onTokens }: SignInScreenProps) {
  const revealed = useDelayedFlag(REVEAL_MS);
  const [mode, setMode] = useState<SignInMode>(initialSignInMode);
  const [name, setName] = useState('');
  const [secret, setSecret] = useState('');
  const [error, setError] = useState(false);
  const [codeSent, setCodeSent] = useState(false);
  const [busy, setBusy] = useState(false);

  // The typed name or address tells the user load whose cached record may show at once.
  const accept = (pair: TokenPair | null | undefined, account: string) =>
    onTokens(pair?.accessToken, pair?.refreshToken, account);

  // A second press while a request runs is ignored rather than sent again.
  async function passwordSignIn() {
    setBusy(true);
    try {
      const pair = await signInWithPassword(name, secret);
      setBusy(false);
      accept(pair, name);
    } catch {
      setBusy(false);
      setError(true);
      setName('');
      setSecret('');
    }
  }

  async function emailContinue() {
    if (!codeSent) {
      if (name === '' || !name.includes('@')) {
        setError(true);
        return;
      }
      setBusy(true);
      try {
        await sendEmailCode(name);
        setCodeSent(true);
        setError(false);
        setSecret('');
      } catch {
        setError(true);
        setName('');
        setSecret('');
      }
      setBusy(false);
      return;
    }
    setBusy(true);
    try {
      const pair = await signInWithEmailCode(secret);
      setBusy(false);
      accept(pair, name);
    } catch {
      setError(true);
      setBusy(false);
    }
  }

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    void (mode === 'passwd' ? passwordSignIn() : emailContinue());
  };

  const errorLine = error ? <div className="auth_error">Ошибка авторизации. Проверьте данные</div> : null;

  let form;
  if (mode === 'browser') {
    form = (
      <div className="auth_form">
        <button type="button" className="auth_button" onClick={() => openExternal(browserSignInUrl())}>
          Авторизоваться через браузер
        </button>
        <div className="auth_text_2">
          Вы будете перенаправленны на сайт. Авторизируйтесь на сайте, а после вернитесь в приложение.
        </div>
      </div>
    );
  } else if (mode === 'passwd') {
    form = (
      <form className="auth_form" onSubmit={submit} noValidate>
        {errorLine}
        <Field label="Имя пользователя" name="username" type="text" value={name} onChange={setName} />
        <Field label="Пароль" name="password" type="password" value={secret} onChange={setSecret} />
        <button type="submit" className="auth-enter-button">
          Войти
        </button>
      </form>
    );
  } else if (mode === 'email') {
    // noValidate: the web view's own e-mail check would swallow the submit
    // before this screen can show its error line.
    form = (
      <form className="auth_form" onSubmit={submit} noValidate>
        {errorLine}
        <Field label="Email" name="email" type="email" value={name} onChange={setName} />
        {codeSent ? (
          <Field label="Код с почты" name="password" type="password" value={secret} onChange={setSecret} />
        ) : null}
        <button type="submit" className="auth-enter-button">
          Продолжить
        </button>
      </form>
    );
  } else {
    form = (
      <div className="auth_form auth-choose-menu">
        <button type="button" className="auth-choose-menu-button" onClick={() => setMode('browser')}>
          через браузер
        </button>
        <button type="button" className="auth-choose-menu-button" onClick={() => setMode('passwd')}>
          с помощью пароля
        </button>
        <button type="button" className="auth-choose-menu-button" onClick={() => setMode('email')}>
          с Email
        </button>
      </div>
    );
  }

  return (
    <div className="auth_container">
      {/* kinora.svg drawn at 96 and 192 px: as an SVG image the logo costs the
          web process a document of its own and vector drawing of the pulse
          (3 to 4 MB of the process tree, measured). */}
      <img className="logo" src="/logo-96.png" srcSet="/logo-192.png 2x" alt="logo" />
      {revealed ? (
        <div className="auth_container_2">
          <div className="auth_text">Смотри 100+ аниме в 4К качестве вместе с друзьями</div>
          {busy ? <Spinner /> : null}
          {form}
          {mode !== 'menu' ? (
            <button type="button" className="text_button" onClick={() => setMode('menu')}>
              Вы также можете использовать другие методы авторизации
            </button>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
