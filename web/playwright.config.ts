import { availableParallelism } from 'node:os';
import { defineConfig } from '@playwright/test';

// Each worker runs a browser and its own sanitised back end. One worker leaves
// about half of two processors idle (the test, the browser and the back end mostly
// wait on each other): on two, six files took 204 s with one worker, 153 s with two
// and 171 s with three (2026-12-30; on 2026-12-17 a second worker had been slower).
// On fifteen, three workers took the suite from about 22 to 10 minutes
// (2026-12-29). LUMORA_E2E_WORKERS sets the count.
const workers = Number(process.env.LUMORA_E2E_WORKERS ?? Math.min(4, Math.max(2, Math.floor(availableParallelism() / 4))));
// scripts/test reads the tests that passed only on their retry from this report.
const report = process.env.LUMORA_E2E_REPORT;

export default defineConfig({
  testDir: 'e2e',
  testMatch: '**/*.e2e.ts',
  workers,
  fullyParallel: false,
  forbidOnly: !!process.env.CI,
  // scripts/test gives one more try (two loaded cores can starve a long flow); Playwright
  // still lists a test that passed only on its retry as flaky.
  retries: Number(process.env.LUMORA_E2E_RETRIES ?? 0),
  // A whole first start (onboarding, a workspace, an index, reloads) against
  // the sanitised debug back end runs past the default 30 s on a busy machine.
  timeout: 120_000,
  reporter: report ? [['list'], ['json', { outputFile: report }]] : [['list']],
  use: {
    browserName: 'chromium',
    headless: true,
    // Entrances, slides and fades are frames the browser draws on two busy processors;
    // a test that checks the moving version asks for motion itself.
    reducedMotion: 'reduce',
    launchOptions: {
      executablePath: process.env.LUMORA_CHROMIUM ?? '/usr/bin/chromium',
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        // A dead proxy: anything that is not loopback fails instead of leaving the machine.
        '--proxy-server=http://127.0.0.1:9',
      ],
    },
    // Recording a trace of every test doubled the run's processor time (2026-12-20); the
    // retry of a failed test records one, `--trace on` records them all.
    trace: 'on-first-retry',
  },
});
