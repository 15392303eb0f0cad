import react from '@vitejs/plugin-react';
import { availableParallelism } from 'node:os';
import { defineConfig } from 'vitest/config';

const unitTests = {
  environment: 'jsdom',
  setupFiles: ['src/test/setup.ts'],
  // A limit for hangs, not a speed target: CI may run on two busy cores.
  testTimeout: 30_000,
};
// Suites that run in plain node, outside a VM context: the production build hands
// its own objects to the bundler's native code, which a VM context's differ from.
const NODE_SUITES = ['src/build.test.ts', 'src/libs/db/commands.generated.test.ts'];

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
    // Vitest keeps a processor free by default, which on two is a single worker: 5.4 against
    // 3.5 min there (2026-12-20).
    maxWorkers: availableParallelism(),
    projects: [
      {
        plugins: [react()],
        test: {
          ...unitTests,
          name: 'dom',
          include: ['src/**/*.test.{ts,tsx}'],
          exclude: NODE_SUITES,
          // Each file in a VM context of a kept worker: the DOM library and the modules
          // are loaded once a worker, not once a file, which took the suite from 224 to
          // 98 s on two processors (2026-12-30).
          pool: 'vmThreads',
          // The 3D renderer ships CommonJS that requires ES modules, which a VM context
          // cannot: bundled to ES modules with the React it shares with the app.
          deps: { optimizer: { client: { enabled: true, include: ['@react-three/fiber', 'react', 'react/jsx-runtime', 'react-dom', 'react-dom/client'] } } },
        },
      },
      { plugins: [react()], test: { ...unitTests, name: 'node', include: NODE_SUITES, pool: 'forks' } },
    ],
  },
});
