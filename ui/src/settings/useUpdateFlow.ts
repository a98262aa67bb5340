import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { createUpdateFlow, type UpdateHost, type UpdateView } from './updateFlow';

/** Runs the download and install of a found update once, and the view of its progress. */
export function useUpdateFlow(rid: number, host?: UpdateHost): UpdateView {
  const [flow] = useState(() => createUpdateFlow(rid, host));
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void flow.run();
  }, [flow]);
  useEffect(() => () => flow.stop(), [flow]);
  return useSyncExternalStore(flow.subscribe, flow.getView);
}
