import { test } from '@playwright/test';
import { start } from '../e2e/backend';

// Start-up figures against `lumora --serve`, median of RUNS fresh starts:
//  - spawn → first screen: process start until the profile screen is visible
//    (onboarding on a first start, the selector once a profile exists);
//  - navigation → first paint and → first screen, from the page's own clock.
const RUNS = Number(process.env.RUNS ?? 5);

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

test('start-up', async ({ browser }) => {
  const spawnToScreen: number[] = [];
  const navToPaint: number[] = [];
  const navToScreen: number[] = [];
  let screen = '';
  for (let i = 0; i < RUNS; i += 1) {
    const t0 = performance.now();
    const { backend, stop } = await start();
    const page = await browser.newPage();
    try {
      await page.goto(`${backend.baseURL}/?token=${backend.token}`);
      const first = page.locator('[data-testid="onboarding"], [data-testid="profile-selector"], [data-testid="startup-failed"]');
      await first.first().waitFor({ timeout: 30_000 });
      spawnToScreen.push(performance.now() - t0);
      screen = (await first.first().getAttribute('data-testid')) ?? '';
      const figures = await page.evaluate(() => ({
        paint: performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN,
        now: performance.now(),
      }));
      navToPaint.push(figures.paint);
      navToScreen.push(figures.now);
    } finally {
      await page.close();
      await stop();
    }
  }
  const line = (name: string, v: number[]) => `${name}: median ${median(v).toFixed(0)} ms (runs: ${v.map((x) => x.toFixed(0)).join(', ')})`;
  console.log(`first screen: ${screen}`);
  console.log(line('spawn → first screen', spawnToScreen));
  console.log(line('navigation → first contentful paint', navToPaint));
  console.log(line('navigation → first screen (upper bound)', navToScreen));
});
