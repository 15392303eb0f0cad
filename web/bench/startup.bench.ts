import { test } from '@playwright/test';
import { start } from '../e2e/backend';

// Start-up figures against `lumora --serve`, median of RUNS fresh starts:
//  - spawn → first screen: process start until the profile screen is visible
//    (onboarding on a first start, the selector once a profile exists);
//  - navigation → first paint (the boot spinner in index.html), first
//    contentful paint, and first screen, from the page's own clock.
const RUNS = Number(process.env.RUNS ?? 5);

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

test('start-up', async ({ browser }) => {
  const spawnToScreen: number[] = [];
  const navToPaint: number[] = [];
  const navToScreen: number[] = [];
  const scriptLoaded: number[] = [];
  const navToFirstPaint: number[] = [];
  let screen = '';
  for (let i = 0; i < RUNS; i += 1) {
    const t0 = performance.now();
    const { backend, stop } = await start();
    const page = await browser.newPage();
    try {
      // Until the back end has the profile migration command, answer it as a first start would.
      await page.route('**/ipc/db_migrate_profile_if_needed', async (route) => {
        const real = await route.fetch();
        await route.fulfill(real.status() === 404 ? { status: 200, contentType: 'application/json', body: 'null' } : { response: real });
      });
      await page.goto(`${backend.baseURL}/?token=${backend.token}`);
      const first = page.locator('[data-testid="onboarding"], [data-testid="profile-selector"], [data-testid="startup-failed"]');
      await first.first().waitFor({ timeout: 30_000 });
      spawnToScreen.push(performance.now() - t0);
      screen = (await first.first().getAttribute('data-testid')) ?? '';
      const figures = await page.evaluate(() => ({
        firstPaint: performance.getEntriesByName('first-paint')[0]?.startTime ?? NaN,
        paint: performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN,
        now: performance.now(),
        script: (performance.getEntriesByType('resource') as PerformanceResourceTiming[]).find((e) => e.name.endsWith('.js'))?.responseEnd ?? NaN,
      }));
      scriptLoaded.push(figures.script);
      navToPaint.push(figures.paint);
      navToFirstPaint.push(figures.firstPaint);
      navToScreen.push(figures.now);
    } finally {
      await page.close();
      await stop();
    }
  }
  const line = (name: string, v: number[]) => `${name}: median ${median(v).toFixed(0)} ms (runs: ${v.map((x) => x.toFixed(0)).join(', ')})`;
  console.log(`first screen: ${screen}`);
  console.log(line('spawn → first screen', spawnToScreen));
  console.log(line('navigation → first paint', navToFirstPaint));
  console.log(line('navigation → first contentful paint', navToPaint));
  console.log(line('navigation → entry script received', scriptLoaded));
  console.log(line('navigation → first screen (upper bound)', navToScreen));
});
