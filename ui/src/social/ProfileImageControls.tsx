import { Icon } from '../core/Icon';
import type { UploadKind } from './upload';

type Choose = (files: FileList | null, kind: UploadKind) => void;

function ChangeControl({
  kind,
  accept,
  label,
  extraClass,
  onChoose,
}: {
  kind: UploadKind;
  accept: string;
  label: string;
  extraClass: string;
  onChoose: Choose;
}) {
  return (
    <>
      <input
        className={`profile-banner-change-input${extraClass ? ` profile-${extraClass}-change-input` : ''}`}
        type="file"
        accept={accept}
        aria-label={label}
        title={label}
        onChange={(event) => {
          onChoose(event.target.files, kind);
          // The same file chosen again is a new choice.
          event.target.value = '';
        }}
      />
      <div className={`profile-banner-change${extraClass ? ` profile-${extraClass}-change` : ''}`}>
        <Icon name="image" />
      </div>
    </>
  );
}

export function BannerChangeControl({ onChoose }: { onChoose: Choose }) {
  return (
    <ChangeControl
      kind="banner"
      accept="image/png, image/jpeg, image/webp"
      label="Сменить баннер"
      extraClass=""
      onChoose={onChoose}
    />
  );
}

export function AvatarChangeControl({ onChoose }: { onChoose: Choose }) {
  return (
    <ChangeControl
      kind="avatar"
      accept="image/*"
      label="Сменить аватар"
      extraClass="avatar"
      onChoose={onChoose}
    />
  );
}
