import { useCallback, useEffect, useRef, useState } from 'react';
import type { SkipSegment } from '../../core/records';
import {
  findSkipAt,
  hasSkipId,
  learnedAction,
  readLastActions,
  skipTarget,
  storeChoice,
  type SkipChoice,
} from './skips';
import '../../styles/skips.css';

export interface SkipModuleProps {
  /** The controls' auto-hide value; at 0 or less the offer steps aside. */
  uiOpacity: number;
  skips: readonly SkipSegment[];
  time: number;
  /** The player's seek. */
  seek: (seconds: number) => void;
  paused: boolean;
  duration: number;
  /** The player waits for data. */
  buff: boolean;
  /** The paused flag as it is now, for the countdown between renders. */
  pausedRef: { readonly current: boolean };
}

/** The offer shows this long before its segment starts. */
export const OFFER_LEAD_SECONDS = 2;
export const AUTO_COUNTDOWN_MS = 5000;
const TICK_MS = 10;
const MAX_TICK_MS = 250;

/** What the module remembers for as long as the player page is open. */
interface OfferMemory {
  /** The choices stored by earlier pages, newest first; this page's choices never change it. */
  lastActions: string[];
  /** The last segment offered; cleared once its automatic action ran. */
  active: SkipSegment | null;
  /** The segment whose offer is on screen (mirrors the drawn state for the ticker). */
  shown: SkipSegment | null;
  /** Segments the user chose to watch: never offered again. */
  dismissed: Set<unknown>;
  /** Every segment offered: each is offered once per page. */
  offered: Set<unknown>;
}

function newMemory(): OfferMemory {
  return {
    lastActions: readLastActions(),
    active: null,
    shown: null,
    dismissed: new Set(),
    offered: new Set(),
  };
}

// A segment without an id still needs an identity of its own to be offered once.
const keyOf = (segment: SkipSegment): unknown => (hasSkipId(segment) ? segment.id : segment);

interface AutoRun {
  action: SkipChoice;
  segment: SkipSegment;
}

function perform(
  memory: OfferMemory,
  seek: (seconds: number) => void,
  choice: SkipChoice,
  segment: SkipSegment,
) {
  if (!hasSkipId(segment)) return;
  if (choice === 'no_skip') memory.dismissed.add(keyOf(segment));
  else seek(skipTarget(segment));
  storeChoice(choice, memory.lastActions);
}

const CHOICES: { choice: SkipChoice; text: string }[] = [
  { choice: 'no_skip', text: 'Смотреть заставку' },
  { choice: 'skip', text: 'Пропустить' },
];

/**
 * Offers to skip or watch the moment the position is in. After two equal
 * choices on earlier pages, that choice runs by itself once a countdown of
 * playing time ends.
 */
export function SkipModule(props: SkipModuleProps) {
  const { uiOpacity, time } = props;
  const memoryRef = useRef<OfferMemory | null>(null);
  const memoryOf = useCallback(() => (memoryRef.current ??= newMemory()), []);
  const [shown, setShownState] = useState<SkipSegment | null>(null);
  const [auto, setAuto] = useState<AutoRun | null>(null);
  const show = useCallback(
    (segment: SkipSegment | null) => {
      const memory = memoryOf();
      if (memory.shown === segment) return;
      memory.shown = segment;
      setShownState(segment);
      // An automatic action belongs to the offer on screen: once that is gone
      // it could only jump somewhere the user has already left.
      if (segment === null) setAuto(null);
    },
    [memoryOf],
  );
  const [countdown, setCountdown] = useState(AUTO_COUNTDOWN_MS);
  const latest = useRef(props);
  useEffect(() => {
    latest.current = props;
  });
  // The stored choices count as they were when the page opened.
  useEffect(() => {
    memoryOf();
  }, [memoryOf]);

  useEffect(() => {
    const { skips } = latest.current;
    if (!time || !skips) return;
    const memory = memoryOf();
    const found = findSkipAt(time, skips, OFFER_LEAD_SECONDS);
    if (!found || memory.dismissed.has(keyOf(found))) {
      show(null);
      return;
    }
    const key = keyOf(found);
    if (memory.offered.has(key)) {
      // Offered once already: it stays only while it is the one on screen
      // (after a skip, until the position leaves it), never comes back, and
      // no other segment's offer may stand in for it.
      if (memory.shown === null || keyOf(memory.shown) !== key) show(null);
      return;
    }
    memory.active = found;
    memory.offered.add(key);
    show(found);
    const action = learnedAction(memory.lastActions);
    if (action) {
      setCountdown(AUTO_COUNTDOWN_MS);
      setAuto({ action, segment: found });
    }
  }, [time, memoryOf, show]);

  useEffect(() => {
    if (!auto) return;
    const memory = memoryOf();
    let remaining = AUTO_COUNTDOWN_MS;
    let last = performance.now();
    const timer = setInterval(() => {
      // Timers of a busy web view fire late: the clock, not the tick count,
      // says how much playing time has passed. A long stall counts as 250 ms at most.
      const now = performance.now();
      const elapsed = Math.min(now - last, MAX_TICK_MS);
      last = now;
      const live = latest.current;
      const running = !live.pausedRef.current && !live.paused && !live.buff && !!live.duration && !!live.time;
      // A held tick changes nothing on screen, so it sets no state.
      if (!running || memory.active === null || elapsed <= 0) return;
      remaining -= elapsed;
      if (remaining > 0) {
        setCountdown(remaining);
        return;
      }
      clearInterval(timer);
      const segment = memory.active;
      memory.active = null;
      setAuto(null);
      perform(memory, latest.current.seek, auto.action, segment);
    }, TICK_MS);
    return () => clearInterval(timer);
  }, [auto, memoryOf]);

  const choose = (choice: SkipChoice) => {
    if (!shown || !hasSkipId(shown)) return;
    // A manual choice settles this segment: its automatic action is dropped.
    if (auto && keyOf(auto.segment) === keyOf(shown)) setAuto(null);
    perform(memoryOf(), props.seek, choice, shown);
    if (choice === 'no_skip') show(null);
  };

  const faded = uiOpacity <= 0;
  return (
    <div
      className={faded ? 'skips_module faded' : 'skips_module'}
      hidden={!shown}
      role="group"
      aria-label="Пропуск момента"
    >
      {shown &&
        CHOICES.map(({ choice, text }) => (
          <button key={choice} type="button" className="skips_module_button" onClick={() => choose(choice)}>
            {auto?.action === choice && (
              <span
                className="skips_module_button_overflow"
                style={{ width: `${(countdown / AUTO_COUNTDOWN_MS) * 100}%` }}
                aria-hidden="true"
              />
            )}
            <span>{text}</span>
          </button>
        ))}
    </div>
  );
}
