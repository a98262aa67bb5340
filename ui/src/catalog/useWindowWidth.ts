import { useEffect, useState } from 'react';

/** The window's inner width, 1024 until mounted, kept up to date on resize. */
export function useWindowWidth(): number {
  const [width, setWidth] = useState(1024);
  useEffect(() => {
    const update = () => setWidth(window.innerWidth);
    update();
    window.addEventListener('resize', update);
    return () => window.removeEventListener('resize', update);
  }, []);
  return width;
}
