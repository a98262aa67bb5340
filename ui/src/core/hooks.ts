import { useEffect, useRef, useState } from 'react';

/** Runs `callback` once, `ms` after mount; cancelled by unmount. */
export function useTimeout(callback: () => void, ms: number) {
  const latest = useRef(callback);
  useEffect(() => {
    latest.current = callback;
  });
  useEffect(() => {
    const timer = setTimeout(() => latest.current(), ms);
    return () => clearTimeout(timer);
  }, [ms]);
}

/** False until `ms` after mount, then true. */
export function useDelayedFlag(ms: number): boolean {
  const [on, setOn] = useState(false);
  useTimeout(() => setOn(true), ms);
  return on;
}
