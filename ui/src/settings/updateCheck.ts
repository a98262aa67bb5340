import { useEffect, useRef, useState } from 'react';
import { checkForUpdate, type HostRelease } from '../core/host';

/** A release the host found, with the handle its download needs. */
export type FoundRelease = HostRelease & { available: true; rid: number };

/** Asks the host once whether an update exists; null until one is found. */
export function useUpdateCheck(): FoundRelease | null {
  const [release, setRelease] = useState<FoundRelease | null>(null);
  const asked = useRef(false);
  useEffect(() => {
    if (asked.current) return;
    asked.current = true;
    checkForUpdate().then(
      (answer) => {
        if (!answer?.available || typeof answer.rid !== 'number') return;
        console.log(`found update ${answer.version} from ${answer.date} with notes ${answer.body}`);
        setRelease(answer as FoundRelease);
      },
      (error) => console.error('ch', error),
    );
  }, []);
  return release;
}
