import { Spinner } from '../core/Spinner';
import { pageButtonLabels } from './paging';
import { presenceText } from './presence';
import { recordsOf } from '../core/records';
import { useFriendsList, type FriendEntry } from './useFriends';
import { UserRow } from './UserRow';

export function FriendsListBlock() {
  const { list, presence, loading, load } = useFriendsList();
  const entries = recordsOf<FriendEntry>(list?.content).filter((entry) => entry.target != null);
  return (
    <>
      <h2 className="index-page-block-title search-page-block-title">
        {'Друзья '}
        <span className="friends-block-count">{`(${list ? (list.count ?? '') : ''})`}</span>
      </h2>
      {loading ? (
        <Spinner />
      ) : (
        <>
          {entries.map((entry, i) => (
            <UserRow
              key={`${entry.target!.id ?? ''}-${i}`}
              user={entry.target!}
              presence={presenceText(presence, entry.target!.username ?? '')}
            />
          ))}
          <div className="pages-list">
            {pageButtonLabels(list?.count).map((label) => (
              <button
                key={label}
                type="button"
                className="pages-list-page"
                aria-label={`Страница ${label}`}
                onClick={() => void load(label - 1)}
              >
                {label}
              </button>
            ))}
          </div>
        </>
      )}
    </>
  );
}
