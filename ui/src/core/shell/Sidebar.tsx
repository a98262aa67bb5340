import { useState, type KeyboardEvent, type SyntheticEvent } from 'react';
import { Icon } from '../Icon';
import type { IconName } from '../icons';
import { pictureSrc } from '../pictures';
import { clearSession } from '../session';
import { settings } from '../settings';
import {
  selectCurrentPage,
  selectUserInfo,
  setPage,
  setPageProps,
  useAppDispatch,
  useCommon,
  type PageName,
} from '../store';

const PAGE_BUTTONS: { page: PageName; icon: IconName; label: string }[] = [
  { page: 'search', icon: 'search', label: 'Поиск' },
  { page: 'index', icon: 'home', label: 'Главная' },
  { page: 'my', icon: 'bookmark', label: 'Библиотека' },
  { page: 'friends', icon: 'group_search', label: 'Друзья' },
];

export const avatarUrl = (username: string) =>
  `${settings.mediaUrl}/media/user/${encodeURIComponent(username)}/60`;

export function Sidebar() {
  const dispatch = useAppDispatch();
  const currentPage = useCommon(selectCurrentPage);
  const user = useCommon(selectUserInfo);
  const [hover, setHover] = useState(false);
  const hoverClass = hover ? 'hover' : 'closed_no_display';
  const username = user?.username ?? '';

  const open = (page: PageName, props: { username: string }) => {
    dispatch(setPageProps(props));
    dispatch(setPage(page));
  };
  const openProfile = () => open('profile', { username });
  const openSettings = (event: SyntheticEvent) => {
    event.stopPropagation();
    open('settings', { username });
  };
  const signOut = (event: SyntheticEvent) => {
    event.stopPropagation();
    void clearSession(dispatch);
  };

  return (
    <div
      className={hover ? 'navigation hover' : 'navigation'}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
    >
      <div className={hover ? 'navigation-group hover' : 'navigation-group'} />
      <div className={hover ? 'navigation-group hover' : 'navigation-group'}>
        {PAGE_BUTTONS.map(({ page, icon, label }) => (
          <button
            key={page}
            type="button"
            className={currentPage === page ? 'navigation-button active' : 'navigation-button'}
            aria-label={label}
            onClick={() => dispatch(setPage(page))}
          >
            <Icon name={icon} />
            <span className={`navigation-label ${hoverClass}`}>{label}</span>
          </button>
        ))}
      </div>
      <div className={hover ? 'navigation-group hover' : 'navigation-group'}>
        {/* The whole block opens the profile by pointer; the keyboard reaches it
            through its avatar, so no control sits inside another. */}
        <div className="nav-user" onClick={openProfile}>
          <img
            className="nav-user-avatar"
            src={pictureSrc(avatarUrl(username), 'sidebar avatar')}
            alt={`Профиль ${username}`}
            role="button"
            tabIndex={0}
            onKeyDown={(event: KeyboardEvent) => {
              if (event.key !== 'Enter' && event.key !== ' ') return;
              event.preventDefault();
              openProfile();
            }}
          />
          <div className={`nav-user-info ${hoverClass}`}>
            <div className="nav-user-name">{username}</div>
            <div className="nav-user-level">{`${user?.level ?? 0} уровень`}</div>
          </div>
          <Icon
            name="settings"
            className={`nav-user-exit nav-user-settings ${hoverClass}`}
            label="Настройки"
            onClick={openSettings}
          />
          <Icon name="logout" className={`nav-user-exit ${hoverClass}`} label="Выйти" onClick={signOut} />
        </div>
      </div>
    </div>
  );
}
