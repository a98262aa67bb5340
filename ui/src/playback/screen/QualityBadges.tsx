import type { QualityBadge } from '../sources/availability';

/** The "4K" / "1080p" pills of a list row. */
export function QualityBadges({ badges, className }: { badges: readonly QualityBadge[]; className: string }) {
  return (
    <span className={className}>
      {badges.map(({ label, color, textColor }) => (
        <span key={label} className="episode_button_info_tag" style={{ background: color, color: textColor }}>
          {label}
        </span>
      ))}
    </span>
  );
}
