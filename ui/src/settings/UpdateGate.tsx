import { lazy, Suspense, type ReactNode } from 'react';
import { useUpdateCheck } from './updateCheck';

// Only a run that finds an update loads the screen.
const UpdateScreen = lazy(() => import('./UpdateScreen'));

/** Shows its contents, or, once the host finds an update, only the update screen. */
export function UpdateGate({ children }: { children: ReactNode }) {
  const release = useUpdateCheck();
  if (!release) return <>{children}</>;
  return (
    <Suspense fallback={null}>
      <UpdateScreen release={release} />
    </Suspense>
  );
}
