import { FastAverageColor } from 'fast-average-color';

const BLACK: [number, number, number, number] = [0, 0, 0, 255];

/**
 * Square-root mean weighted by alpha, drawn unsmoothed at 100 px on the
 * longer side; "#000000" when no pixel is opaque or the pixels cannot be read.
 */
export function averageColor(picture: HTMLImageElement): string {
  const reader = new FastAverageColor();
  try {
    return reader.getColor(picture, { algorithm: 'sqrt', mode: 'speed', defaultColor: BLACK, silent: true })
      .hex;
  } catch {
    return '#000000';
  } finally {
    reader.destroy();
  }
}
