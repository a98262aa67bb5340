import { formatPlayTime } from '../../core/playTime';
import type { SkipSegment } from '../../core/records';
import { useBarPointer } from './pointerBar';
import { segmentAt } from '../skips/skips';

interface TimelineProps {
  time: number;
  duration: number;
  bufferedTo: number;
  skips: readonly SkipSegment[];
  seekTo(seconds: number): void;
}

/** A share of the duration as a CSS width; nothing while the duration is unknown. */
const share = (part: number, duration: number) =>
  duration > 0 && Number.isFinite(part) ? `${Math.min(100, Math.max(0, (100 * part) / duration))}%` : '0%';

/** The hover label: the time under the pointer and the moment it falls in. */
export function hoverLabel(seconds: number, skips: readonly SkipSegment[]): string {
  const segment = segmentAt(seconds, skips);
  return formatPlayTime(seconds) + (segment ? ` (${segment.momentType})` : '');
}

export function Timeline({ time, duration, bufferedTo, skips, seekTo }: TimelineProps) {
  const { pointer, handlers, fraction } = useBarPointer((x, width) => {
    if (width > 0) seekTo((duration * x) / width);
  });
  const hoverSeconds = Math.round(duration * fraction);
  return (
    <div
      className="ui_timeline"
      {...handlers}
      role="slider"
      tabIndex={0}
      aria-label="Позиция"
      aria-valuemin={0}
      aria-valuemax={Math.round(duration) || 0}
      aria-valuenow={Math.round(time) || 0}
      aria-valuetext={formatPlayTime(time)}
    >
      <div className="ui_timeline_hover_cont" />
      <div className="ui_timeline_buffer" style={{ width: share(bufferedTo, duration) }} />
      <div className="ui_timeline_current" style={{ width: share(time, duration) }} />
      <div className="ui_timeline_current_current_circle" style={{ width: share(time, duration) }}>
        <div className="current_circle" />
      </div>
      {skips.map((segment, index) => (
        <div
          key={segment.id === undefined ? `at-${index}` : String(segment.id)}
          className="ui_timeline_highlight"
          style={{
            left: share(Number(segment.from), duration),
            width: share(Number(segment.to) - Number(segment.from), duration),
          }}
        />
      ))}
      <div
        className={pointer.hover ? 'ui_timeline_cursor' : 'ui_timeline_cursor hidden'}
        style={{ width: `${fraction * 100}%` }}
      >
        <div className="cursor_time">{hoverLabel(hoverSeconds, skips)}</div>
      </div>
    </div>
  );
}
