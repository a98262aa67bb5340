import type { UserRecord } from '../core/records';
import { Spinner } from '../core/Spinner';
import { FRIENDSHIP_LABELS } from './friendship';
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
      {FRIENDSHIP_LABELS[status]}
    </button>
  );
}
