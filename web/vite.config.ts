import react from '@vitejs/plugin-react';
import { availableParallelism } from 'node:os';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  base: '/',
  plugins: [react()],
  // The graph layout worker is a module worker served from our own origin.
  worker: { format: 'es' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    // A limit for hangs, not a speed target: CI may run on two busy cores.
    testTimeout: 30_000,
    // Vitest keeps a processor free by default, which on two is a single worker: 5.4 against
    // 3.5 min there (2026-12-20).
    maxWorkers: availableParallelism(),
  },
});
