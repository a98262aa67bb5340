import { useEffect, useRef, type KeyboardEvent } from 'react';

interface AccountSwitchDialogProps {
  /** The account a sign-in link would sign into. */
  username: string;
  onConfirm: () => void;
  onCancel: () => void;
}

/**
 * Asks before a sign-in link replaces the session: any web page can open
 * such a link. Modal: focus starts on "Отмена", stays inside, Escape refuses.
 */
export function AccountSwitchDialog({ username, onConfirm, onCancel }: AccountSwitchDialogProps) {
  const cancelRef = useRef<HTMLButtonElement>(null);
  const dialogRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const before = document.activeElement;
    cancelRef.current?.focus();
    return () => {
      if (before instanceof HTMLElement && before.isConnected) before.focus();
    };
  }, []);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      onCancel();
      return;
    }
    if (event.key !== 'Tab') return;
    const buttons = [...(dialogRef.current?.querySelectorAll('button') ?? [])];
    if (buttons.length === 0) return;
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const next = (at + (event.shiftKey ? -1 : 1) + buttons.length) % buttons.length;
    event.preventDefault();
    buttons[next].focus();
  };

  return (
    <div className="account-switch-backdrop">
      <div
        ref={dialogRef}
        className="account-switch"
        role="dialog"
        aria-modal="true"
        aria-labelledby="account-switch-title"
        aria-describedby="account-switch-text"
        onKeyDown={onKeyDown}
      >
        <h2 id="account-switch-title" className="account-switch-title">
          Сменить аккаунт?
        </h2>
        <p id="account-switch-text" className="account-switch-text">
          {`Ссылка для входа ведёт в аккаунт «${username}». Если вы её не открывали, нажмите «Отмена».`}
        </p>
        <div className="account-switch-buttons">
          <button type="button" className="account-switch-confirm" onClick={onConfirm}>
            {`Войти как ${username}`}
          </button>
          <button type="button" ref={cancelRef} className="account-switch-cancel" onClick={onCancel}>
            Отмена
          </button>
        </div>
      </div>
    </div>
  );
}
