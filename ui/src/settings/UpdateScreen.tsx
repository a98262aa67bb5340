import { Icon } from '../core/Icon';
import { Spinner } from '../core/Spinner';
import type { FoundRelease } from './updateCheck';
import type { UpdateHost } from './updateFlow';
import { useUpdateFlow } from './useUpdateFlow';
import '../styles/settings.css';

const MIB = 1024 * 1024;

/** A size for people: kilobytes below one megabyte, else megabytes with one decimal. */
export function formatSize(bytes: number): string {
  if (bytes < MIB) return `${Math.round(bytes / 1024)} КБ`;
  return `${(bytes / MIB).toFixed(1).replace('.', ',')} МБ`;
}

function DownloadBar({ received, total }: { received: number; total: number | null }) {
  const known = total !== null && total > 0;
  const share = known ? Math.min(1, received / total) : 0;
  return (
    <div className="update_progress">
      <div
        className={known ? 'update_progress_bar' : 'update_progress_bar unknown'}
        role="progressbar"
        aria-label="Загрузка обновления"
        aria-valuemin={known ? 0 : undefined}
        aria-valuemax={known ? total : undefined}
        aria-valuenow={known ? Math.min(received, total) : undefined}
      >
        <div className="update_progress_fill" style={known ? { width: `${share * 100}%` } : undefined} />
      </div>
      <div className="update_progress_text">
        {known ? `${formatSize(received)} из ${formatSize(total)}` : formatSize(received)}
      </div>
    </div>
  );
}

/**
 * Everything below the title bar while an update is downloaded and installed.
 * A failed update says what failed and lets the user go on with this version;
 * the next start offers the update again.
 */
export default function UpdateScreen({
  release,
  host,
  onContinue,
}: {
  release: FoundRelease;
  host?: UpdateHost;
  onContinue?: () => void;
}) {
  const view = useUpdateFlow(release.rid, host);
  return (
    <div className="auth_container">
      <img className="logo" src="/logo-96.png" srcSet="/logo-192.png 2x" alt="logo" />
      <div className="update_container_2">
        {view.failure === null ? (
          <div className="update_container_3">
            <Spinner />
            {view.status}...
          </div>
        ) : (
          <div className="update_container_3 update_failed" role="alert">
            {view.failure}
          </div>
        )}
        {view.steps.map((step) => (
          <div key={step} className="update_container_3">
            <Icon name="check" style={{ marginRight: 5 }} />
            {step}
          </div>
        ))}
        {view.downloading && view.failure === null ? (
          <DownloadBar received={view.received} total={view.total} />
        ) : null}
        {view.failure !== null && onContinue ? (
          // Focused so that Enter goes on at once, as the only thing left to do here.
          <button type="button" className="auth-enter-button update_continue" onClick={onContinue} autoFocus>
            Продолжить
          </button>
        ) : null}
      </div>
    </div>
  );
}
