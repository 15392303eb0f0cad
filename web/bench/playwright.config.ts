import { defineConfig } from '@playwright/test';
import base from '../playwright.config';

// Benchmarks: figures are printed, never asserted. Run: npx playwright test -c bench
export default defineConfig({ ...base, testDir: '.', testMatch: '**/*.bench.ts', reporter: [['list']], timeout: 300_000 });
