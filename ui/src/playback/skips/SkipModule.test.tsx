import { act, fireEvent, render, screen } from '@testing-library/react';
import { Profiler } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { withFakeHost } from '../../test/fakeHost';
import type { SkipSegment } from '../../core/records';
import { SkipModule, type SkipModuleProps } from './SkipModule';

withFakeHost(() => {});
beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const opening: SkipSegment = { id: 7, from: 90, to: 180, translation: 'AniDUB', moderated: true };
const ending: SkipSegment = { id: 8, from: 1300, to: 1390, translation: 'AniDUB', moderated: true };

const storedChoices = () => localStorage.getItem('skip_module_last_actions');

/** The module as the player draws it; `update` plays the player's part between renders. */
function mount(overrides: Partial<SkipModuleProps> = {}) {
  const seek = vi.fn();
  const pausedRef = { current: overrides.paused ?? false };
  let renders = 0;
  let props: SkipModuleProps = {
    uiOpacity: 10,
    skips: [opening, ending],
    time: 0,
    seek,
    paused: false,
    duration: 1420,
    buff: false,
    pausedRef,
    ...overrides,
  };
  const tree = () => (
    <Profiler id="skips" onRender={() => (renders += 1)}>
      <SkipModule {...props} />
    </Profiler>
  );
  const view = render(tree());
  const update = (patch: Partial<SkipModuleProps>) => {
    props = { ...props, ...patch };
    pausedRef.current = props.paused;
    view.rerender(tree());
  };
  return { seek, update, view, renders: () => renders };
}

const button = (name: string) => screen.queryByRole('button', { name });
const offered = () => button('Пропустить') !== null;
const fill = () => document.querySelector<HTMLElement>('.skips_module_button_overflow');
const tick = (ms: number) => act(() => vi.advanceTimersByTime(ms));
/** React's own scheduler work ends within a tick; an interval would still be there. */
const expectNoTicker = () => {
  tick(20);
  expect(vi.getTimerCount()).toBe(0);
};

describe('the offer', () => {
  it('shows from 2 s before the segment until its end', () => {
    const { update } = mount();
    const seen = [80, 87.5, 88, 120, 180, 181].map((time) => {
      update({ time });
      return offered();
    });
    expect(seen).toEqual([false, false, true, true, true, false]);
  });

  it('is made once per page: seeking back into an offered segment offers nothing', () => {
    const { update } = mount();
    update({ time: 95 });
    expect(offered()).toBe(true);
    update({ time: 200 });
    update({ time: 100 });
    expect(offered()).toBe(false);
    // Another segment is still offered, and the first stays spent after it.
    update({ time: 1299 });
    expect(offered()).toBe(true);
    update({ time: 120 });
    expect(offered()).toBe(false);
  });

  it('ignores position 0, so nothing is offered at the start of playback', () => {
    const { update } = mount({ skips: [{ id: 1, from: 0, to: 85 }] });
    update({ time: 0 });
    expect(offered()).toBe(false);
    update({ time: 1 });
    expect(offered()).toBe(true);
  });

  it('steps aside while the controls are faded', () => {
    const { update } = mount();
    update({ time: 100 });
    const module = document.querySelector('.skips_module')!;
    expect(module.classList.contains('faded')).toBe(false);
    update({ uiOpacity: 0 });
    expect(module.classList.contains('faded')).toBe(true);
    update({ uiOpacity: 0.4 });
    expect(module.classList.contains('faded')).toBe(false);
  });
});

describe('the choices', () => {
  it('watch hides the offer for good and stores no_skip in front of the two newest choices', () => {
    localStorage.setItem('skip_module_last_actions', 'skip,no_skip,skip');
    const { update, seek } = mount();
    update({ time: 100 });
    fireEvent.click(button('Смотреть заставку')!);
    expect(offered()).toBe(false);
    expect(storedChoices()).toBe('no_skip,skip,no_skip');
    update({ time: 101 });
    expect(offered()).toBe(false);
    expect(seek).not.toHaveBeenCalled();
  });

  it('skip jumps to the end and stays until the position leaves the segment', () => {
    localStorage.setItem('skip_module_last_actions', 'no_skip,skip');
    const { update, seek } = mount();
    update({ time: 100 });
    fireEvent.click(button('Пропустить')!);
    expect(seek).toHaveBeenCalledWith(180);
    expect(storedChoices()).toBe('skip,no_skip,skip');
    update({ time: 180 });
    expect(offered()).toBe(true);
    update({ time: 181 });
    expect(offered()).toBe(false);
    // "no_skip" then "skip" teaches nothing: no automatic action on the next segment.
    update({ time: 1300 });
    tick(10_000);
    expect(seek).toHaveBeenCalledTimes(1);
  });

  it('stores choices in front of what the page found at opening, not of its own choices', () => {
    localStorage.setItem('skip_module_last_actions', 'no_skip');
    const { update } = mount();
    update({ time: 100 });
    fireEvent.click(button('Пропустить')!);
    expect(storedChoices()).toBe('skip,no_skip');
    update({ time: 1300 });
    fireEvent.click(button('Пропустить')!);
    expect(storedChoices()).toBe('skip,no_skip');
  });

  it('does nothing with a segment that has no id', () => {
    const { update, seek } = mount({ skips: [{ from: 90, to: 180 }] });
    update({ time: 100 });
    fireEvent.click(button('Пропустить')!);
    fireEvent.click(button('Смотреть заставку')!);
    expect(seek).not.toHaveBeenCalled();
    expect(storedChoices()).toBeNull();
    expect(offered()).toBe(true);
  });
});

describe('the automatic action learned from two equal choices', () => {
  it('skips 5 s of playing time after the offer and stores the choice', () => {
    localStorage.setItem('skip_module_last_actions', 'skip,skip');
    const { update, seek } = mount();
    update({ time: 88 });
    expect(fill()?.closest('button')?.textContent).toBe('Пропустить');
    expect(fill()?.style.width).toBe('100%');
    tick(2500);
    expect(fill()?.style.width).toBe('50%');
    tick(2490);
    expect(seek).not.toHaveBeenCalled();
    tick(10);
    expect(seek).toHaveBeenCalledExactlyOnceWith(180);
    expect(storedChoices()).toBe('skip,skip,skip');
    expect(fill()).toBeNull();
    // The ticker ends with its action.
    expectNoTicker();
  });

  it('skips every segment of the page, each after its own countdown', () => {
    localStorage.setItem('skip_module_last_actions', 'skip,skip,no_skip');
    const { update, seek } = mount();
    update({ time: 95 });
    tick(5000);
    update({ time: 1298 });
    tick(4990);
    expect(seek.mock.calls).toEqual([[180]]);
    tick(10);
    expect(seek.mock.calls).toEqual([[180], [1390]]);
  });

  it('counts playing time, not timer ticks, when the web view fires its timers late', () => {
    localStorage.setItem('skip_module_last_actions', 'skip,skip');
    const fakeInterval = globalThis.setInterval;
    // A busy web view: every 10 ms timer fires after 30 ms.
    vi.spyOn(globalThis, 'setInterval').mockImplementation(((run: () => void) =>
      fakeInterval(run, 30)) as typeof setInterval);
    const { update, seek } = mount();
    update({ time: 100 });
    tick(4950);
    expect(seek).not.toHaveBeenCalled();
    tick(60);
    expect(seek).toHaveBeenCalledExactlyOnceWith(180);
  });

  it.each([
    { name: 'paused', hold: { paused: true }, resume: { paused: false } },
    { name: 'waiting for data', hold: { buff: true }, resume: { buff: false } },
    { name: 'without a duration', hold: { duration: 0 }, resume: { duration: 1420 } },
    { name: 'with a duration that is not a number', hold: { duration: NaN }, resume: { duration: 1420 } },
  ])('holds the countdown while $name', ({ hold, resume }) => {
    localStorage.setItem('skip_module_last_actions', 'skip,skip');
    const { update, seek } = mount();
    update({ time: 100 });
    tick(2000);
    update(hold);
    tick(30_000);
    expect(seek).not.toHaveBeenCalled();
    expect(fill()?.style.width).toBe('60%');
    update(resume);
    tick(2990);
    expect(seek).not.toHaveBeenCalled();
    tick(10);
    expect(seek).toHaveBeenCalledExactlyOnceWith(180);
  });

  it('reads the paused flag between renders', () => {
    localStorage.setItem('skip_module_last_actions', 'skip,skip');
    const pausedRef = { current: false };
    const { update, seek } = mount({ pausedRef });
    update({ time: 100 });
    // The element paused, the screen has not drawn it yet.
    pausedRef.current = true;
    tick(10_000);
    expect(seek).not.toHaveBeenCalled();
  });

  it('draws nothing while the countdown is held', () => {
    localStorage.setItem('skip_module_last_actions', 'skip,skip');
    const { update, renders } = mount();
    update({ time: 100 });
    tick(100);
    update({ paused: true });
    const before = renders();
    tick(3000);
    expect(renders()).toBe(before);
  });

  it('lets the watch choice run by itself: the segment is then never offered again', () => {
    localStorage.setItem('skip_module_last_actions', 'no_skip,no_skip');
    const { update, seek } = mount();
    update({ time: 100 });
    expect(fill()?.closest('button')?.textContent).toBe('Смотреть заставку');
    tick(5000);
    expect(storedChoices()).toBe('no_skip,no_skip,no_skip');
    update({ time: 106 });
    expect(offered()).toBe(false);
    expect(seek).not.toHaveBeenCalled();
  });

  it('is cancelled by a manual choice for that segment', () => {
    localStorage.setItem('skip_module_last_actions', 'no_skip,no_skip');
    const { update, seek } = mount();
    update({ time: 100 });
    tick(1000);
    fireEvent.click(button('Пропустить')!);
    expect(fill()).toBeNull();
    update({ time: 180 });
    tick(10_000);
    expect(seek).toHaveBeenCalledExactlyOnceWith(180);
    // The automatic watch would have stored its own choice after the manual one.
    expect(storedChoices()).toBe('skip,no_skip,no_skip');
    expectNoTicker();
  });

  it('is dropped when the position leaves its segment first', () => {
    localStorage.setItem('skip_module_last_actions', 'skip,skip');
    const { update, seek } = mount({ skips: [{ id: 9, from: 100, to: 101 }] });
    update({ time: 98 });
    tick(2000);
    update({ time: 101.5 });
    expect(offered()).toBe(false);
    tick(10_000);
    // Skipping now would jump back to 101.
    expect(seek).not.toHaveBeenCalled();
    expectNoTicker();
  });

  it('stops its ticker when the player page closes', () => {
    localStorage.setItem('skip_module_last_actions', 'skip,skip');
    const { update, seek, view } = mount();
    update({ time: 100 });
    tick(1000);
    view.unmount();
    expectNoTicker();
    tick(10_000);
    expect(seek).not.toHaveBeenCalled();
  });

  it('follows the choices stored when the page opened, not those stored later', () => {
    localStorage.setItem('skip_module_last_actions', 'skip,skip');
    const { update, seek } = mount();
    localStorage.setItem('skip_module_last_actions', 'no_skip,skip');
    update({ time: 100 });
    tick(5000);
    expect(seek).toHaveBeenCalledExactlyOnceWith(180);
  });
});
