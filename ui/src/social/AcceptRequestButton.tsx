import { Spinner } from '../core/Spinner';
import { type FriendRequest, useAcceptRequest } from './useFriends';

export function AcceptRequestButton({ request }: { request: FriendRequest }) {
  const username = request.sender?.username ?? '';
  const { label, busy, accept } = useAcceptRequest(username);
  if (busy) return <Spinner />;
  return (
    <button
      type="button"
      className="friend-requests-accept"
      aria-label={`${label}: ${username}`}
      onClick={() => void accept()}
    >
      {label}
    </button>
  );
}
