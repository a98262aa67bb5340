import { lazy, Suspense, useSyncExternalStore } from 'react';
import { KeyboardGuard } from '../core/shell/KeyboardGuard';
import { Sidebar } from '../core/shell/Sidebar';
import { TitleBar } from '../core/shell/TitleBar';
import { UpdateGate } from '../settings/UpdateGate';
import { selectCurrentPage, selectFullscreen, selectUserInfo, useCommon } from '../core/store';
import { PageSwitch } from './PageSwitch';
import type { RunningApp } from './startup';

// Neither is needed for a signed-in start, so they stay out of the start script.
const SignInScreen = lazy(() =>
  import('../core/shell/SignInScreen').then((m) => ({ default: m.SignInScreen })),
);
const AccountSwitchDialog = lazy(() =>
  import('../core/shell/AccountSwitchDialog').then((m) => ({ default: m.AccountSwitchDialog })),
);

export type AppHandles = Pick<RunningApp, 'signIn' | 'accountSwitch' | 'wsRef'>;

/** The window's content; start-up work runs outside it (startApp). */
export function AppRoot({ app }: { app: AppHandles }) {
  const fullscreen = useCommon(selectFullscreen);
  const user = useCommon(selectUserInfo);
  const page = useCommon(selectCurrentPage);
  const pendingSwitch = useSyncExternalStore(app.accountSwitch.subscribe, app.accountSwitch.current);
  return (
    <>
      {fullscreen ? null : <TitleBar />}
      <UpdateGate>
        <KeyboardGuard />
        {user ? (
          <>
            {page === 'player' ? null : <Sidebar />}
            <div className="page">
              <PageSwitch wsRef={app.wsRef} />
            </div>
            {pendingSwitch ? (
              <Suspense fallback={null}>
                <AccountSwitchDialog
                  username={pendingSwitch.username}
                  onConfirm={pendingSwitch.confirm}
                  onCancel={pendingSwitch.refuse}
                />
              </Suspense>
            ) : null}
          </>
        ) : (
          <Suspense fallback={null}>
            <SignInScreen onTokens={app.signIn} />
          </Suspense>
        )}
      </UpdateGate>
    </>
  );
}
