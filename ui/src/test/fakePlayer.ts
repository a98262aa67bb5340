// A stand-in for the playback side of the player screen: a controller whose
// live values the test sets, and the hooks the screen handed it.

import { act } from '@testing-library/react';
import { vi } from 'vitest';
import type { PlayerWiring } from '../playback/screen/PlayerScreen';
import { INITIAL_LIVE, type ControllerHooks, type LiveState } from '../playback/types';

export function fakePlayer(live: Partial<LiveState> = {}) {
  const controller = {
    live: { ...INITIAL_LIVE, ...live } as LiveState,
    attachSource: vi.fn(() => true),
    stop: vi.fn(),
    play: vi.fn(),
    pause: vi.fn(),
    seekTo: vi.fn(),
    dispose: vi.fn(),
  };
  let hooks: ControllerHooks | null = null;
  const panelSetters: ((state: string) => void)[] = [];
  const wiring: PlayerWiring = {
    useController: (_videoRef, given) => {
      hooks = given;
      return controller;
    },
    useSources: (_controller, setPanelState) => {
      panelSetters.push(setPanelState);
    },
    chooseQuality: vi.fn(),
  };
  return {
    controller,
    wiring,
    /** The hooks of the latest render. */
    hooks(): ControllerHooks {
      if (!hooks) throw new Error('the screen has not asked for a controller yet');
      return hooks;
    },
    /** Live values as the media events would report them. */
    report(patch: Partial<LiveState>) {
      Object.assign(controller.live, patch);
      act(() => this.hooks().onLive(patch));
    },
    /** What the source loading would call to open or close the panel. */
    setPanelState(state: string) {
      panelSetters[panelSetters.length - 1](state);
    },
  };
}
