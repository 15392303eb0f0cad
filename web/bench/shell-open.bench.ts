import { test } from '@playwright/test';
import { start } from '../e2e/backend';
import { appDataDir, ipc, rememberWorkspace, seedWorkspace } from '../e2e/ipc';

// Opening a seeded workspace of ITEMS images (default 2000; 100000 for the
// full figure) with every optional step the back end has:
//  - raw db_switch_workspace from Node, same run;
//  - in the page, the switch command's answer → the frame's first paint.
// Run: ITEMS=100000 RUNS=3 LUMORA_BIN=... npx playwright test -c bench shell-open
const ITEMS = Number(process.env.ITEMS ?? 2000);
const RUNS = Number(process.env.RUNS ?? 3);
const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)]!;

test('workspace open to the frame', async ({ browser }) => {
  test.setTimeout(1_800_000);  // seeding 100,000 images takes minutes
  const { backend, stop } = await start();
  try {
    const seeded = await seedWorkspace(backend, { images: ITEMS, folders: 20, depth: 2, name: 'Bench' });
    const raw: number[] = [];
    const toPaint: number[] = [];
    for (let i = 0; i < RUNS; i += 1) {
      const t0 = performance.now();
      await ipc(backend, 'db_switch_workspace', { workspaceRoot: seeded.rootPath, appDataDir: appDataDir(backend), workspaceId: seeded.workspaceId });
      raw.push(performance.now() - t0);
      await ipc(backend, 'db_close_workspace', {});

      const page = await browser.newPage();
      await rememberWorkspace(page, seeded);
      await page.addInitScript(() => {
        const w = window as unknown as { framePaint?: number };
        new MutationObserver((_, observer) => {
          if (!document.querySelector('[data-testid="app-shell"]')) return;
          observer.disconnect();
          requestAnimationFrame(() => { w.framePaint = performance.now(); });
        }).observe(document, { childList: true, subtree: true });
      });
      if (process.env.TRACE) page.on('console', (m) => { if (/WORKSPACE|\[DB\]/.test(m.text())) console.log(m.text().slice(0, 160)); });
      await page.goto(`${backend.baseURL}/?token=${backend.token}`);
      await page.getByTestId('app-shell').waitFor({ timeout: 120_000 });
      await page.waitForFunction(() => (window as unknown as { framePaint?: number }).framePaint !== undefined);
      toPaint.push(await page.evaluate(() => {
        const answer = (performance.getEntriesByType('resource') as PerformanceResourceTiming[]).find((e) => e.name.endsWith('/ipc/db_switch_workspace'));
        return (window as unknown as { framePaint: number }).framePaint - (answer?.responseEnd ?? NaN);
      }));
      await page.close();
      await ipc(backend, 'db_close_workspace', {});
    }
    // The back end's own timings of the open's commands.
    if (process.env.TRACE) for (const l of backend.stderr().split('\n')) if (/\d+\s?ms/.test(l)) console.log(l.slice(0, 200));
    const line = (name: string, v: number[]) => `${name}: median ${median(v).toFixed(0)} ms (runs: ${v.map((x) => x.toFixed(0)).join(', ')})`;
    console.log(`items: ${ITEMS}`);
    console.log(line('raw db_switch_workspace', raw));
    console.log(line('switch answer → frame first paint', toPaint));
  } finally {
    await stop();
  }
});
