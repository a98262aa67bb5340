export const PASSWORD_TEXTS = {
  mismatch: 'Введенные пароли не совпадают!',
  tooShort: 'Пароль слишком ненадежный!',
  hasBlank: 'Пароль содержит пробелы!',
  changed: 'Пароль успешно изменен!',
  failed: 'Ошибка смены пароля.',
} as const;

export const MIN_PASSWORD_LENGTH = 8;

/** The first failed check's text, in the fixed order, or null when the pair may be sent. */
export function passwordProblem(first: string, second: string): string | null {
  if (first !== second) return PASSWORD_TEXTS.mismatch;
  // Counted in characters as a person counts them: `length` counts UTF-16
  // units, and an emoji is two of those.
  if ([...first].length < MIN_PASSWORD_LENGTH) return PASSWORD_TEXTS.tooShort;
  if (first.includes(' ')) return PASSWORD_TEXTS.hasBlank;
  return null;
}

export const PASSWORD_PATH = 'app2/users/update/password';
