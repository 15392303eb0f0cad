import { defineConfig } from 'vitest/config';

// Timed runs of pure interface functions, kept out of `npm test`.
export default defineConfig({
  test: {
    root: new URL('..', import.meta.url).pathname,
    include: ['bench/**/*.perf.ts'],
    environment: 'node',
  },
});
