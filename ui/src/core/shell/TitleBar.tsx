import { closeWindow, minimizeWindow, toggleMaximizeWindow } from '../host';
import { Icon } from '../Icon';
import type { IconName } from '../icons';
import { setPage, setPageProps, useAppDispatch } from '../store';

// The host drags the window on presses of an element that itself carries
// this attribute, so the bar and its spacer have it and the buttons do not.
const drag = { 'data-kinora-drag-region': '' };

function windowCall(call: () => Promise<unknown>) {
  call().catch((error) => console.error(error));
}

interface BarButtonProps {
  icon: IconName;
  name: string;
  /** The accessible name. */
  label: string;
  onClick: () => void;
}

function BarButton({ icon, name, label, onClick }: BarButtonProps) {
  return (
    <button type="button" className={`titlebar-button titlebar-${name}`} aria-label={label} onClick={onClick}>
      <Icon name={icon} />
    </button>
  );
}

export function TitleBar() {
  const dispatch = useAppDispatch();
  const goHome = () => {
    dispatch(setPage('index'));
    dispatch(setPageProps(null));
  };
  return (
    <div className="titlebar" {...drag}>
      <BarButton icon="home" name="home" label="На главную" onClick={goHome} />
      <div className="titlebar-space" {...drag} />
      <BarButton
        icon="minimize"
        name="minimize"
        label="Свернуть"
        onClick={() => windowCall(minimizeWindow)}
      />
      <BarButton
        icon="stop"
        name="maximize"
        label="Развернуть или восстановить"
        onClick={() => windowCall(toggleMaximizeWindow)}
      />
      <BarButton icon="close" name="close" label="Закрыть" onClick={() => windowCall(closeWindow)} />
    </div>
  );
}
