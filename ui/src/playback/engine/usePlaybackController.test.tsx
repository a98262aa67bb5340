import { act } from '@testing-library/react';
import { useRef } from 'react';
import { Provider } from 'react-redux';
import { describe, expect, it, vi } from 'vitest';
import { renderRecording } from '../../test/render';
import { selectPlayerMessage } from '../../core/store';
import { NO_SOURCE_MESSAGE } from './controller';
import type { ControllerHooks, PlaybackControllerApi } from '../types';
import { usePlaybackController } from './usePlaybackController';

describe('usePlaybackController', () => {
  it('builds one controller for the element, calls the latest hooks and releases it on unmount', async () => {
    const pause = vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => {});
    const load = vi.spyOn(HTMLMediaElement.prototype, 'load').mockImplementation(() => {});
    const seen: PlaybackControllerApi[] = [];
    function Player({ hooks }: { hooks: ControllerHooks }) {
      const ref = useRef<HTMLVideoElement>(null);
      const controller = usePlaybackController(ref, hooks);
      if (controller && !seen.includes(controller)) seen.push(controller);
      return <video ref={ref} data-testid="video" />;
    }
    const hooks = () => ({ onLive: vi.fn(), onFirstAttach: vi.fn(), applyStoredVolume: vi.fn() });
    const first = hooks();
    const second = hooks();
    const view = renderRecording(<Player hooks={first} />);
    const video = view.getByTestId('video');
    expect(seen).toHaveLength(1);

    view.rerender(
      <Provider store={view.store}>
        <Player hooks={second} />
      </Provider>,
    );
    video.dispatchEvent(new Event('waiting'));
    expect(second.onLive).toHaveBeenCalledWith({ buff: true });
    expect(first.onLive).not.toHaveBeenCalled();
    expect(seen).toHaveLength(1);

    act(() => seen[0].attachSource(''));
    expect(selectPlayerMessage(view.store.getState())).toBe(NO_SOURCE_MESSAGE);

    view.unmount();
    expect(pause).toHaveBeenCalled();
    expect(load).toHaveBeenCalled();
    video.dispatchEvent(new Event('waiting'));
    expect(second.onLive).toHaveBeenCalledTimes(1);
  });
});
