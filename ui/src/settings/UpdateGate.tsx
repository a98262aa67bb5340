import { lazy, Suspense, useState, type ReactNode } from 'react';
import { KeyboardGuard } from '../core/shell/KeyboardGuard';
import { useUpdateCheck } from './updateCheck';

// Only a run that finds an update loads the screen.
const UpdateScreen = lazy(() => import('./UpdateScreen'));

/** Shows its contents, or, once the host finds an update, only the update screen. */
export function UpdateGate({ children }: { children: ReactNode }) {
  const release = useUpdateCheck();
  // After a failed update the user goes on with this version for the rest of
  // the run; nothing is remembered, so the next start checks again.
  const [goneOn, setGoneOn] = useState(false);
  if (!release || goneOn) return <>{children}</>;
  return (
    <>
      {/* The contents, and the guard among them, are gone while the screen shows. */}
      <KeyboardGuard />
      <Suspense fallback={null}>
        <UpdateScreen release={release} onContinue={() => setGoneOn(true)} />
      </Suspense>
    </>
  );
}
