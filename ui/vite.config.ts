import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { copyFileSync } from 'node:fs';
import { resolve } from 'node:path';

// The generated sound lives outside public/ so the tree holds no build output.
function hitSound() {
  return {
    name: 'kinora-hit-sound',
    apply: 'build' as const,
    writeBundle(options: { dir?: string }) {
      copyFileSync(resolve(__dirname, 'generated/osuhit.wav'), resolve(options.dir ?? 'dist', 'osuhit.wav'));
    },
  };
}

// Module preloading is off and the styles are one file, so every lazy import
// has nothing to preload: the helper Vite wraps them in only costs the start
// script its size (about 1.8 KB). This one just loads.
function plainLazyImports() {
  let nothingToPreload = false;
  return {
    name: 'kinora-plain-lazy-imports',
    apply: 'build' as const,
    enforce: 'pre' as const,
    configResolved(config: { build: { modulePreload: unknown; cssCodeSplit: boolean } }) {
      nothingToPreload = config.build.modulePreload === false && !config.build.cssCodeSplit;
    },
    load(id: string) {
      if (!nothingToPreload || id !== '\0vite/preload-helper.js') return null;
      return 'export const __vitePreload = (load) => load();';
    },
  };
}

export default defineConfig({
  plugins: [react(), hitSound(), plainLazyImports()],
  base: '/',
  resolve: {
    alias: {
      '@generated': resolve(__dirname, 'generated'),
      '@fontsource': resolve(__dirname, 'node_modules/@fontsource'),
    },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: false,
    target: 'safari16',
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    pool: 'threads',
    maxWorkers: 1,
    // A file's first test also pays for the first render of its modules; on
    // the loaded two-core CI machine that alone has taken over 6 s.
    testTimeout: 20000,
  },
});
