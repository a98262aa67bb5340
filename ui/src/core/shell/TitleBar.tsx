import { invoke } from '../host';
import { Icon } from '../Icon';
import type { IconName } from '../icons';
import { setPage, setPageProps, useAppDispatch } from '../store';

// The host drags the window on presses of an element that itself carries
// this attribute, so the bar and its spacer have it and the buttons do not.
const drag = { 'data-kinora-drag-region': '' };

function windowCall(operation: 'minimize' | 'toggle_maximize' | 'close') {
  invoke(`plugin:window|${operation}`, { label: 'main' }).catch((error) => console.error(error));
}

function BarButton({ icon, name, onClick }: { icon: IconName; name: string; onClick: () => void }) {
  return (
    <button type="button" className={`titlebar-button titlebar-${name}`} onClick={onClick}>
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
      <BarButton icon="home" name="home" onClick={goHome} />
      <div className="titlebar-space" {...drag} />
      <BarButton icon="minimize" name="minimize" onClick={() => windowCall('minimize')} />
      <BarButton icon="stop" name="maximize" onClick={() => windowCall('toggle_maximize')} />
      <BarButton icon="close" name="close" onClick={() => windowCall('close')} />
    </div>
  );
}
