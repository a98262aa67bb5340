import { useBarPointer } from './pointerBar';

interface VolumeBarProps {
  volume: number;
  setVolume(value: number): void;
}

export function VolumeBar({ volume, setVolume }: VolumeBarProps) {
  const { pointer, handlers, fraction } = useBarPointer((x, width) => {
    if (width > 0) setVolume((100 * x) / width);
  });
  return (
    <div
      className="volume_timeline"
      {...handlers}
      role="slider"
      tabIndex={0}
      aria-label="Громкость"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(volume)}
    >
      <div className="volume_timeline_current" style={{ width: `${volume}%` }}>
        <div className="current_circle" />
      </div>
      <div
        className={pointer.hover ? 'volume_timeline_cursor' : 'volume_timeline_cursor hidden'}
        style={{ width: `${fraction * 100}%` }}
      />
    </div>
  );
}
