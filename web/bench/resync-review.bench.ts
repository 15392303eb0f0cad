import { execFile } from 'node:child_process';
import { appendFile, readdir, rm, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';
import type { Page } from '@playwright/test';
import { expect, start, test } from '../e2e/backend';
import { ipc, rememberWorkspace, seedWorkspace, type Seeded } from '../e2e/ipc';
import { openApp } from '../e2e/localBuild';
import { curlRuns } from './curl';

// A resync that finds MISSING_N files gone, beside the same commands sent by curl
// in the same run:
// 1. from the press on "Resync with disk" in the confirmation to the long review's
//    rows in the document, against db_reconcile_workspace (target: curl + 300 ms),
//    with the review's DOM rows (in the tens: asserted);
// 2. from the press on "Move <n> to trash" to the review gone, against
//    db_apply_reconcile_deletions of the same ids, put back from the trash between
//    the two (target: 1.3 × curl), with the progress text seen meanwhile (asserted);
// 3. the diagnostics section opened beside a LOG_MB MB log: what the page reads.
// Run: LUMORA_BIN=<release lumora> LUMORA_WEB_DIST=$PWD/dist npx playwright test -c bench resync-review
const MISSING_N = Number(process.env.MISSING_N ?? 20000);
const ROUNDS = Number(process.env.ROUNDS ?? 3);
const LOG_MB = Number(process.env.LOG_MB ?? 5);
const run = promisify(execFile);
const ms = (v: number) => `${v.toFixed(1)} ms`;
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;


interface Probe { press: number; rows: number; progress: number; gone: number }

// Times kept in the page: the press (capture phase, before any handler), the first
// frame after the review's rows are in the document, the progress text, and the
// frame after the review left.
async function instrument(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const w = window as unknown as { probe: Probe; armProbe: (label: string) => void };
    w.probe = { press: 0, rows: 0, progress: 0, gone: 0 };
    let label = '';
    w.armProbe = (l: string) => { label = l; w.probe = { press: 0, rows: 0, progress: 0, gone: 0 }; };
    document.addEventListener('click', (e) => {
      const b = (e.target as Element | null)?.closest('button');
      if (b && label && b.textContent?.trim() === label) w.probe.press = performance.now();
    }, true);
    const seen = () => {
      const p = w.probe;
      if (!p.press) return;
      const review = document.querySelector('[data-testid="missing-review-long"]');
      if (!p.rows && review?.querySelector('[data-testid="missing-review-row"]')) {
        requestAnimationFrame(() => { if (!w.probe.rows) w.probe.rows = performance.now(); });
      }
      if (!p.progress && review?.textContent?.includes('Moving to trash...')) p.progress = performance.now();
      if (p.progress && !p.gone && !review) requestAnimationFrame(() => { if (!w.probe.gone) w.probe.gone = performance.now(); });
    };
    new MutationObserver(seen).observe(document, { childList: true, subtree: true, characterData: true });
  });
}

const probe = (page: Page) => page.evaluate(() => (window as unknown as { probe: Probe }).probe);
const arm = (page: Page, label: string) => page.evaluate((l) => (window as unknown as { armProbe: (l: string) => void }).armProbe(l), label);

// One file stays: an empty content folder reads as an unplugged drive, and the
// reconcile then refuses to call anything missing.
async function removeAllButOne(root: string): Promise<void> {
  const names = (await readdir(root)).filter((n) => n.endsWith('.jpg')).sort();
  for (const name of names.slice(0, -1)) await rm(join(root, name));
}

async function openResync(page: Page): Promise<void> {
  await page.getByTestId('top-navigator').getByRole('button', { name: 'Sync', exact: true }).click();
  await page.getByRole('menuitem', { name: 'Resync with disk' }).click();
  await expect(page.getByRole('heading', { name: 'Resync with disk?' })).toBeVisible();
  await arm(page, 'Resync with disk');
  await page.getByRole('button', { name: 'Resync with disk', exact: true }).click();
}

test('a resync review of 20,000 missing files beside curl, and the diagnostics section beside a 5 MB log', async ({ browser }) => {
  test.setTimeout(3_600_000);
  const { backend, stop } = await start();
  try {
    const seeded: Seeded = await seedWorkspace(backend, { images: MISSING_N + 1, name: 'Gone', thumbnails: false });
    await removeAllButOne(seeded.rootPath);

    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await instrument(page);
    page.on('console', (m) => { if (/RECONCILE/.test(m.text())) console.log(`page: ${m.text().slice(0, 200)}`); });
    // The page's calls in flight: a curl figure is taken only once the page is quiet.
    let inflight = 0;
    const isIpc = (u: string) => /\/ipc\//.test(u);
    page.on('request', (r) => { if (isIpc(r.url())) inflight += 1; });
    const settle = (r: { url: () => string }) => { if (isIpc(r.url())) inflight -= 1; };
    page.on('requestfinished', settle);
    page.on('requestfailed', settle);
    const quiet = async () => {
      for (let still = 0; still < 5;) {
        await new Promise((r) => setTimeout(r, 100));
        still = inflight === 0 ? still + 1 : 0;
      }
    };
    await rememberWorkspace(page, seeded);
    await openApp(page, backend);
    const reconcileBody = { workspaceRoot: seeded.rootPath, workspaceId: seeded.workspaceId, userId: seeded.userId };
    const found = await ipc<{ missingCandidates: Array<{ id: string }> }>(backend, 'db_reconcile_workspace', reconcileBody);
    expect(found.missingCandidates).toHaveLength(MISSING_N);
    const ids = found.missingCandidates.map((c) => c.id);
    const load = async () => (await run('cat', ['/proc/loadavg'])).stdout.split(' ').slice(0, 3).join(' ');
    console.log(`load before: ${await load()}`);

    // Each round: curl's reconcile, the page's resync to its review and the move of
    // every entry, the entries back from the trash, curl's move, back again.
    const curlReconcile: number[] = [];
    const curlApply: number[] = [];
    const opened: number[] = [];
    const applied: number[] = [];
    const progress: number[] = [];
    const review = page.getByTestId('missing-review-long');
    const n = MISSING_N.toLocaleString('en-US');
    let domRows = 0;
    for (let r = 0; r < ROUNDS; r++) {
      await quiet();
      curlReconcile.push(...(await curlRuns(backend, 'db_reconcile_workspace', reconcileBody, 1)));
      await openResync(page);
      await expect(review.getByText(`${n} / ${n} selected`)).toBeVisible({ timeout: 120_000 });
      await expect.poll(async () => (await probe(page)).rows).toBeGreaterThan(0);
      const o = await probe(page);
      opened.push(o.rows - o.press);
      domRows = await review.getByTestId('missing-review-row').count();
      expect(domRows).toBeGreaterThanOrEqual(10);
      expect(domRows).toBeLessThan(100);

      await quiet();
      await arm(page, `Move ${n} to trash`);
      await review.getByRole('button', { name: `Move ${n} to trash` }).click();
      await expect(page.getByText(`Moved ${n} items to trash`)).toBeVisible({ timeout: 120_000 });
      await expect.poll(async () => (await probe(page)).gone).toBeGreaterThan(0);
      const a = await probe(page);
      expect(a.progress).toBeGreaterThan(0);
      applied.push(a.gone - a.press);
      progress.push(a.progress - a.press);

      await quiet();
      await ipc(backend, 'db_restore_many', { ids });
      curlApply.push(...(await curlRuns(backend, 'db_apply_reconcile_deletions', { ids }, 1)));
      await ipc(backend, 'db_restore_many', { ids });
    }

    const openTarget = median(curlReconcile) + 300;
    console.log(`resync review, ${MISSING_N} missing: page open ${opened.map(ms).join(', ')} (median ${ms(median(opened))}); curl db_reconcile_workspace ${curlReconcile.map(ms).join(', ')} (median ${ms(median(curlReconcile))}); target ≤ ${ms(openTarget)}: ${median(opened) <= openTarget ? 'met' : 'NOT met'}; DOM rows ${domRows}`);
    const ratio = median(applied) / median(curlApply);
    console.log(`apply ${MISSING_N} deletions: page ${applied.map(ms).join(', ')} (median ${ms(median(applied))}; progress text after ${progress.map(ms).join(', ')}); curl db_apply_reconcile_deletions ${curlApply.map(ms).join(', ')} (median ${ms(median(curlApply))}); ratio of medians ${ratio.toFixed(2)}× (target ≤ 1.3×): ${ratio <= 1.3 ? 'met' : 'NOT met'}`);

    // 3. The diagnostics section beside a large log: the page reads the folder's path, never the log.
    const logDir = await ipc<string>(backend, 'get_log_dir_path');
    const logFile = join(logDir, 'bench-large.log');
    const line = `${new Date().toISOString()} INFO lumora_lib::bench ${'x'.repeat(100)}\n`;
    await writeFile(logFile, '');
    const lines = Math.ceil((LOG_MB * 1024 * 1024) / line.length);
    for (let i = 0; i < lines; i += 10_000) await appendFile(logFile, line.repeat(Math.min(10_000, lines - i)));
    const tailStart = performance.now();
    await run('tail', ['-n', '1000', logFile], { maxBuffer: 64 << 20 });
    const tailMs = performance.now() - tailStart;
    await page.evaluate(() => performance.clearResourceTimings());
    const t0 = Date.now();
    await page.getByTestId('top-navigator').getByRole('button', { name: 'Settings', exact: true }).click();
    await page.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: 'Diagnostics', exact: true }).click();
    await expect(page.getByTestId('diagnostics-log-path')).toHaveText(logDir);
    const shown = Date.now() - t0;
    const read = await page.evaluate(() => performance.getEntriesByType('resource')
      .filter((e) => /\/(ipc|plugin)\//.test(e.name))
      .reduce((sum, e) => sum + (e as PerformanceResourceTiming).encodedBodySize, 0));
    console.log(`diagnostics beside a ${LOG_MB} MB log (${lines} lines): section with its log path ${shown} ms after the press; the page's calls answered ${read} bytes in all; tail -n 1000 of the file ${ms(tailMs)}`);
    expect(read).toBeLessThan(LOG_MB * 1024 * 1024 / 10);
    console.log(`load after: ${await load()}`);
  } finally {
    await stop();
  }
});
