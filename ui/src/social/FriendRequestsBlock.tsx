import { Spinner } from '../core/Spinner';
import { AcceptRequestButton } from './AcceptRequestButton';
import { useFriendRequests } from './useFriends';
import { UserRow } from './UserRow';

export function FriendRequestsBlock() {
  const { requests, loading } = useFriendRequests();
  return (
    <>
      <h2 className="index-page-block-title search-page-block-title">Заявки в друзья</h2>
      {loading ? (
        <Spinner />
      ) : (
        (requests ?? [])
          .filter((request) => request.sender != null)
          .map((request, i) => (
            <UserRow
              key={`${String(request.id ?? '')}-${i}`}
              user={request.sender!}
              button={<AcceptRequestButton request={request} />}
            />
          ))
      )}
    </>
  );
}
