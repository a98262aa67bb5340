import { useCommon } from '../store';
import { KeyboardGuard } from './KeyboardGuard';
import { PageSwitch } from './PageSwitch';
import { Sidebar } from './Sidebar';
import { SignInScreen } from './SignInScreen';
import { TitleBar } from './TitleBar';

interface AppRootProps {
  /** Stores the tokens of a sign-in and loads the user. */
  onTokens: (accessToken: unknown, refreshToken: unknown) => unknown;
}

/** The window's content; start-up work runs outside it (startApp). */
export function AppRoot({ onTokens }: AppRootProps) {
  const fullscreen = useCommon('fullscreen');
  const user = useCommon('userInfo');
  const page = useCommon('currentPage');
  return (
    <>
      {fullscreen ? null : <TitleBar />}
      {/* The update screen, when one is built, wraps everything below. */}
      <KeyboardGuard />
      {user ? (
        <>
          {page === 'player' ? null : <Sidebar />}
          <div className="page">
            <PageSwitch />
          </div>
        </>
      ) : (
        <SignInScreen onTokens={onTokens} />
      )}
    </>
  );
}
