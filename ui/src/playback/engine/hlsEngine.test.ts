import type { ErrorData } from 'hls.js';
import { describe, expect, it } from 'vitest';
import { ENGINE_CONFIG } from './config';
import { engineDefaults, engineError } from './hlsEngine';

describe('the hls.js adapter', () => {
  it('sets only options the engine knows, with values of the same kind', () => {
    const defaults = engineDefaults();
    for (const [option, value] of Object.entries(ENGINE_CONFIG)) {
      expect(defaults, option).toHaveProperty(option);
      // startLevel has no default value; the others show their kind.
      if (defaults[option] !== undefined) expect(typeof value, option).toBe(typeof defaults[option]);
    }
  });

  it.each([
    ['networkError', 'manifestLoadError', true, { kind: 'network', fatal: true, bufferFull: false }],
    ['mediaError', 'bufferStalledError', false, { kind: 'media', fatal: false, bufferFull: false }],
    ['mediaError', 'bufferFullError', false, { kind: 'media', fatal: false, bufferFull: true }],
    ['otherError', 'internalException', true, { kind: 'other', fatal: true, bufferFull: false }],
    ['muxError', 'fragParsingError', true, { kind: 'other', fatal: true, bufferFull: false }],
    ['keySystemError', 'keySystemNoKeys', false, { kind: 'other', fatal: false, bufferFull: false }],
  ])('%s / %s (fatal %s)', (type, details, fatal, expected) => {
    const data = { type, details, fatal } as unknown as ErrorData;
    expect(engineError(data)).toEqual({ ...expected, detail: details, raw: data });
  });
});
