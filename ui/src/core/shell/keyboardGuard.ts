// Keeps the developer tools and page-source keys and the context menu away.
function blocked(event: KeyboardEvent): boolean {
  if (event.key === 'F12') return true;
  if (!event.ctrlKey) return false;
  if (event.key === 'U') return true;
  return event.shiftKey && (event.key === 'I' || event.key === 'J');
}

export function installKeyboardGuard(target: Document = document): () => void {
  const onKey = (event: KeyboardEvent) => {
    if (blocked(event)) event.preventDefault();
  };
  const onContextMenu = (event: Event) => event.preventDefault();
  target.addEventListener('keydown', onKey, true);
  target.addEventListener('contextmenu', onContextMenu, true);
  return () => {
    target.removeEventListener('keydown', onKey, true);
    target.removeEventListener('contextmenu', onContextMenu, true);
  };
}
