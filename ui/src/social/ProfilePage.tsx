import '../styles/social.css';
import { Icon } from '../core/Icon';
import { pictureSrc } from '../core/pictures';
import { settings } from '../core/settings';
import { avatarUrl } from '../core/shell/Sidebar';
import { Spinner } from '../core/Spinner';
import { selectPageProps, selectUserInfo, useCommon } from '../core/store';
import { FriendshipButton } from './FriendshipButton';
import { presenceText } from './presence';
import { AvatarChangeControl, BannerChangeControl } from './ProfileImageControls';
import { useProfileUploads, useShownPresence, useShownUser } from './useProfile';

export const bannerUrl = (username: string) =>
  `${settings.mediaUrl}/media/userbanner/${encodeURIComponent(username)}`;

/** A picture address that changes after an upload, so the new picture is fetched. */
const fresh = (url: string, version: number) => (version > 0 ? `${url}?v=${version}` : url);

export function ProfilePage() {
  const pageProps = useCommon(selectPageProps);
  const own = useCommon(selectUserInfo);
  const shown = useShownUser(pageProps?.username, own);
  const presence = useShownPresence(shown);
  const { message, version, upload } = useProfileUploads();

  if (!shown) {
    return (
      <div className="index-block profile-block">
        <Spinner />
      </div>
    );
  }
  const username = shown.username ?? '';
  const isOwn = own != null && own.id === shown.id;
  const showFriendship = own?.username != null && shown.username != null && own.username !== shown.username;
  return (
    <div className="index-block profile-block">
      <div className="profile-banner">
        {isOwn ? <BannerChangeControl onChoose={upload} /> : null}
        <img
          className="profile-banner-image"
          src={pictureSrc(fresh(bannerUrl(username), version), 'profile banner')}
          alt=""
        />
      </div>
      <div className="profile-avatar-block">
        <div className="profile-avatar-avatar">
          {isOwn ? <AvatarChangeControl onChoose={upload} /> : null}
          <img
            className="profile-avatar-avatar-image"
            src={pictureSrc(fresh(avatarUrl(username), version), 'profile avatar')}
            alt=""
          />
        </div>
        <div className="profile-avatar-block-info">
          <div className="profile-avatar-block-info-username">
            <span className="profile-username-at">@</span>
            <span>{username}</span>
            {isOwn ? (
              <span className="hint">
                <Icon name="arrow_left_alt" />
                это ваше имя пользователя
              </span>
            ) : null}
          </div>
          <div className="profile-element-main-info-plays">{presenceText(presence)}</div>
          <div className="profile-avatar-block-info-buttons">
            {/* Created anew for each user, so each one's status is asked for. */}
            {showFriendship ? <FriendshipButton key={username} user={shown} /> : null}
          </div>
          {message ? (
            // A new element for each result, so each one is announced.
            <div
              key={message.seq}
              className={message.ok ? 'profile-upload-message' : 'profile-upload-message error'}
              role="status"
            >
              {message.text}
            </div>
          ) : null}
        </div>
      </div>
      <div className="profile-under-cards-block">
        <div className="profile-card">
          <div className="profile-card-bg" aria-hidden="true">
            Уровень
          </div>
          <div className="profile-card-row" />
          <div className="profile-card-row">
            <div className="profile-card-left">Уровень</div>
            <div className="profile-card-right">{shown.level ?? 0}</div>
          </div>
        </div>
      </div>
    </div>
  );
}

export default ProfilePage;
