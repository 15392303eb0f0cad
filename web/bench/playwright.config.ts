import { defineConfig } from '@playwright/test';
import base from '../playwright.config';

// Benchmarks: figures are printed, never asserted. Run: npx playwright test -c bench
// No trace: recording one snapshots the page and its network in the page's own
// main thread, which the figures would count.
export default defineConfig({ ...base, use: { ...base.use, trace: 'off' }, testDir: '.', testMatch: '**/*.bench.ts', reporter: [['list']], timeout: 300_000 });
