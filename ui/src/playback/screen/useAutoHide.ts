import { useCallback, useEffect, useRef, useState } from 'react';

const FULL = 10;
const STEP = 0.04;
const TICK_MS = 10;
// A late tick counts for the time that passed, up to this much: a busy web
// view fires a 10 ms timer only 30-70 times a second.
const MAX_TICK_MS = 250;

/** What the counter looks like on screen: above 1 is as opaque as 1, below 0 as clear as 0. */
const drawn = (counter: number) => Math.min(1, Math.max(0, counter));

export interface AutoHide {
  /** The controls' opacity, 0..1. */
  uiOpacity: number;
  /** Starts the ticker; later calls do nothing. */
  start(): void;
  /** Pointer activity: the counter only, the opacity follows at the next tick. */
  touch(): void;
  /** A key: counter and opacity at once. */
  show(): void;
}

/**
 * The controls' idle fade: a 10 ms ticker counts down from 10 by 0.04 per
 * 10 ms of playing time, so they stay for 2.25 s and fade over 0.25 s. Only ticks
 * that change what is drawn re-render: the first 225 of a countdown and every
 * tick while paused leave the opacity at 1.
 */
export function useAutoHide(isPaused: () => boolean): AutoHide {
  const counter = useRef(FULL);
  const [uiOpacity, setUiOpacity] = useState(1);
  const shown = useRef(1);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);
  const paused = useRef(isPaused);
  useEffect(() => {
    paused.current = isPaused;
  });

  const draw = useCallback((value: number) => {
    const next = drawn(value);
    if (next === shown.current) return;
    shown.current = next;
    setUiOpacity(next);
  }, []);

  const start = useCallback(() => {
    if (timer.current !== null) return;
    let last = Date.now();
    timer.current = setInterval(() => {
      const now = Date.now();
      const elapsed = Math.min(Math.max(now - last, 0), MAX_TICK_MS);
      last = now;
      if (paused.current()) {
        counter.current = FULL;
        draw(FULL);
      } else if (counter.current > 0) {
        counter.current -= (STEP * elapsed) / TICK_MS;
        draw(counter.current);
      }
    }, TICK_MS);
  }, [draw]);

  const touch = useCallback(() => {
    counter.current = FULL;
  }, []);

  const show = useCallback(() => {
    counter.current = FULL;
    draw(FULL);
  }, [draw]);

  useEffect(
    () => () => {
      if (timer.current !== null) clearInterval(timer.current);
      timer.current = null;
    },
    [],
  );

  return { uiOpacity, start, touch, show };
}
