import type { KeyboardEvent, ReactNode } from 'react';
import { cssPictureUrl } from '../core/pictures';
import { avatarUrl } from '../core/shell/Sidebar';
import type { UserRecord } from '../core/records';
import { setPage, setPageProps, useAppDispatch } from '../core/store';

interface UserRowProps {
  user: UserRecord;
  /** What the user is doing; the level shows instead when empty. */
  presence?: string;
  /** A control at the row's right end; pressing it does not open the profile. */
  button?: ReactNode;
}

/** One user: avatar, name, presence or level. The row opens the user's profile. */
export function UserRow({ user, presence, button }: UserRowProps) {
  const dispatch = useAppDispatch();
  const username = user.username ?? '';
  const open = () => {
    dispatch(setPageProps({ username }));
    dispatch(setPage('profile'));
  };
  return (
    // The whole row opens the profile by pointer; the keyboard reaches it
    // through the avatar, so the row's button is not inside another control.
    <div className="friends-block-element" onClick={open}>
      <div
        className="friends-block-element-avatar"
        style={{ backgroundImage: cssPictureUrl(avatarUrl(username), 'row avatar') }}
        role="button"
        tabIndex={0}
        aria-label={`Профиль ${username}`}
        onKeyDown={(event: KeyboardEvent) => {
          if (event.key !== 'Enter' && event.key !== ' ') return;
          event.preventDefault();
          open();
        }}
      />
      <div className="friends-block-element-main-info">
        <div className="friends-block-element-main-info-username">{username}</div>
        {presence ? (
          <div className="friends-block-element-main-info-plays">{presence}</div>
        ) : (
          <div className="friends-block-element-main-info-tags">
            <span>{`${user.level ?? 0} уровень`}</span>
          </div>
        )}
      </div>
      {button ? (
        <div className="friend-requests-buttons" onClick={(event) => event.stopPropagation()}>
          {button}
        </div>
      ) : null}
    </div>
  );
}
