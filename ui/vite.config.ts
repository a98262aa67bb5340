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

export default defineConfig({
  plugins: [react(), hitSound()],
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
