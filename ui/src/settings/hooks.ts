import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../core/api';
import { describeError } from '../core/errors';
import { appVersion } from '../core/host';
import { getStoredValue, setStoredValue } from '../core/persistence';
import { PASSWORD_PATH, PASSWORD_TEXTS, passwordProblem } from './passwordRules';

export const HIGHLIGHT_REPLAY_MS = 10;

/**
 * False for a moment after every change of `query`, so that a class taken
 * off and put back plays its animation again.
 */
export function useReplayOnChange(query: string): boolean {
  const [seen, setSeen] = useState(query);
  const [on, setOn] = useState(true);
  // Taken off in the same render as the new query, so no frame shows it early.
  if (seen !== query) {
    setSeen(query);
    setOn(false);
  }
  useEffect(() => {
    if (on) return;
    const timer = setTimeout(() => setOn(true), HIGHLIGHT_REPLAY_MS);
    return () => clearTimeout(timer);
  }, [on, query]);
  return on && seen === query;
}

/** The host's version text: empty until it answers, "error" when asking fails. */
export function useAppVersion(): string {
  const [version, setVersion] = useState('');
  useEffect(() => {
    let live = true;
    appVersion().then(
      (value) => live && setVersion(String(value)),
      (error) => {
        console.error('version:', describeError(error));
        if (live) setVersion('error');
      },
    );
    return () => {
      live = false;
    };
  }, []);
  return version;
}

/** A stored text read once when the block opens; `store` shows and stores a new one. */
export function useStoredText(key: string, read: () => string = () => getStoredValue(key) ?? '') {
  const [value, setValue] = useState(read);
  const store = useCallback(
    (text: string) => {
      setValue(text);
      void setStoredValue(key, text);
    },
    [key],
  );
  return [value, store] as const;
}

/** The password form's result line and its submit: checks first, then one request per press. */
export function usePasswordChange() {
  const [result, setResult] = useState('');
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  const submit = useCallback(async (first: string, second: string): Promise<boolean> => {
    const problem = passwordProblem(first, second);
    if (problem) {
      setResult(problem);
      return false;
    }
    try {
      await api.post(PASSWORD_PATH, { password: first });
    } catch (error) {
      console.error('Ошибка смены пароля:', describeError(error));
      if (live.current) setResult(PASSWORD_TEXTS.failed);
      return false;
    }
    if (live.current) setResult(PASSWORD_TEXTS.changed);
    return true;
  }, []);
  return { result, submit };
}
