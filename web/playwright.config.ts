import { defineConfig } from '@playwright/test';

export default defineConfig({
  testDir: 'e2e',
  testMatch: '**/*.e2e.ts',
  // Each worker starts its own back end; one is plenty for now.
  workers: 1,
  fullyParallel: false,
  forbidOnly: !!process.env.CI,
  // scripts/test gives one more try (two loaded cores can starve a long flow); Playwright
  // still lists a test that passed only on its retry as flaky.
  retries: Number(process.env.LUMORA_E2E_RETRIES ?? 0),
  // A whole first start (onboarding, a workspace, an index, reloads) against
  // the sanitised debug back end runs past the default 30 s on a busy machine.
  timeout: 120_000,
  reporter: [['list']],
  use: {
    browserName: 'chromium',
    headless: true,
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
