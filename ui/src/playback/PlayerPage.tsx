import '../styles/player.css';
import type { ConnectionSlot } from '../core/eventsConnection';
import { PlayerScreen, type PlayerWiring } from './PlayerScreen';
import { chooseQuality } from './sourceLoading';
import { usePlaybackController } from './usePlaybackController';
import { usePlayerSources } from './usePlayerSources';

const wiring: PlayerWiring = {
  useController: usePlaybackController,
  useSources: usePlayerSources,
  chooseQuality,
};

/** The page "player": the screen on the real controller and source loading. */
export default function PlayerPage({ wsRef }: { wsRef: ConnectionSlot }) {
  return <PlayerScreen wiring={wiring} wsRef={wsRef} />;
}
