import { useState, type MouseEvent, type TouchEvent } from 'react';

/** Pointer state over a bar: where it is, whether it hovers, whether it drags. */
export interface BarPointer {
  x: number;
  /** The bar's width when x was taken. */
  width: number;
  hover: boolean;
  drag: boolean;
}

/**
 * Shared pointer handling of the timeline and the volume bar. `pick` gets the
 * pointer's x and the bar's width on a click and on every move while
 * dragging.
 */
export function useBarPointer(pick: (x: number, width: number) => void) {
  const [pointer, setPointer] = useState<BarPointer>({ x: 0, width: 0, hover: false, drag: false });

  const measure = (element: HTMLElement, clientX: number) => {
    const box = element.getBoundingClientRect();
    return { x: clientX - box.left, width: box.width };
  };

  const moveTo = (element: HTMLElement, clientX: number) => {
    const { x, width } = measure(element, clientX);
    setPointer((old) => (old.x === x && old.width === width ? old : { ...old, x, width }));
    if (pointer.drag) pick(x, width);
  };

  const handlers = {
    onMouseMove: (event: MouseEvent<HTMLElement>) => moveTo(event.currentTarget, event.clientX),
    onTouchMove: (event: TouchEvent<HTMLElement>) => {
      const touch = event.touches[0];
      if (touch) moveTo(event.currentTarget, touch.clientX);
    },
    onMouseEnter: () => setPointer((old) => ({ ...old, hover: true })),
    onTouchStart: () => setPointer((old) => ({ ...old, hover: true })),
    onMouseLeave: () => setPointer((old) => ({ ...old, hover: false, drag: false })),
    onTouchEnd: () => setPointer((old) => ({ ...old, hover: false, drag: false })),
    onMouseDown: () => setPointer((old) => ({ ...old, drag: true })),
    onMouseUp: () => setPointer((old) => ({ ...old, drag: false })),
    onClick: (event: MouseEvent<HTMLElement>) => {
      const { x, width } = measure(event.currentTarget, event.clientX);
      pick(x, width);
    },
  };

  /** The hover x as a fraction of the bar, 0..1. */
  const fraction = pointer.width > 0 ? Math.min(1, Math.max(0, pointer.x / pointer.width)) : 0;
  return { pointer, handlers, fraction };
}
