import type { EngineFactory } from './types';

let loading: Promise<EngineFactory> | null = null;

/** Loads the engine's chunk once; a failed load may be tried again later. */
export function loadEngine(): Promise<EngineFactory> {
  loading ??= import('./hlsEngine').then(
    (module) => module.hlsEngine,
    (error: unknown) => {
      loading = null;
      throw error;
    },
  );
  return loading;
}
