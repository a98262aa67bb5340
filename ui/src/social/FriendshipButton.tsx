import type { UserRecord } from '../core/records';
import { Spinner } from '../core/Spinner';
import { FRIENDSHIP_LABELS, UNKNOWN_FRIENDSHIP_LABEL } from './friendship';
import { useFriendship } from './useProfile';

export function FriendshipButton({ user }: { user: UserRecord }) {
  const { status, busy, press } = useFriendship(user.username ?? '');
  if (busy) return <Spinner />;
  return (
    <button
      type="button"
      className={`profile-friendship-button profile-friendship-${status}`}
      onClick={() => void press()}
    >
      {status === 'unknown' ? UNKNOWN_FRIENDSHIP_LABEL : FRIENDSHIP_LABELS[status]}
    </button>
  );
}
