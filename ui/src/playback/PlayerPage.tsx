import '../styles/player.css';
import type { ConnectionSlot } from '../core/eventsConnection';
import { PlayerScreen, type PlayerWiring } from './screen/PlayerScreen';
import { chooseQuality } from './sources/sourceLoading';
import { usePlaybackController } from './engine/usePlaybackController';
import { usePlayerSources } from './sources/usePlayerSources';

const wiring: PlayerWiring = {
  useController: usePlaybackController,
  useSources: usePlayerSources,
  chooseQuality,
};

/** The page "player": the screen on the real controller and source loading. */
export default function PlayerPage({ wsRef }: { wsRef: ConnectionSlot }) {
  return <PlayerScreen wiring={wiring} wsRef={wsRef} />;
}
