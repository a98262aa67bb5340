import '../styles/social.css';
import { BlockTitle } from '../core/BlockTitle';
import { FriendRequestsBlock } from './FriendRequestsBlock';
import { FriendsListBlock } from './FriendsListBlock';
import { useUserSearch } from './useFriends';
import { UserRow } from './UserRow';

export function FriendsPage() {
  const { text, results, searching, setText } = useUserSearch();
  return (
    <div className="index-block friends-block">
      <input
        className="search_input"
        type="text"
        aria-label="Поиск пользователей"
        autoComplete="off"
        spellCheck={false}
        value={text}
        onChange={(event) => setText(event.target.value)}
      />
      {text !== '' ? (
        <>
          <BlockTitle title={`Поиск "${text}":`} busy={searching} live />
          <div className="index-block-content">
            {results.map((user, i) => (
              <UserRow key={`${user.id ?? ''}-${i}`} user={user} />
            ))}
          </div>
        </>
      ) : (
        // Mounted anew each time the box is emptied, so both lists start again at page 1.
        <div className="friends-block-split-page">
          <div className="friends-block-content">
            <FriendsListBlock />
          </div>
          <div className="friends-block-content">
            <FriendRequestsBlock />
          </div>
        </div>
      )}
    </div>
  );
}

export default FriendsPage;
