import { execFile } from 'node:child_process';
import { mkdir, readdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { test, type Page } from '@playwright/test';
import { start, type Backend } from '../e2e/backend';
import { openApp } from '../e2e/browseSupport';
import { rememberWorkspace, seedWorkspace, type Seeded } from '../e2e/ipc';
import { seededJpeg } from '../e2e/jpeg';
import { serveLocalBuild } from '../e2e/localBuild';

// Bulk rename of N files as the user runs it (select all, "Rename N items",
// a base name, Enter, to the toast), beside the same commands sent by curl in
// the same run: every rename command the page sent between Enter and the toast
// (the clash reads, the watcher pauses, the exists checks, the row updates and
// the disk renames; not the page's own re-reads of its grid), replayed in order
// with the same bodies from one curl process (one connection), onto the same
// files in the same state. The files are named a-0001.jpg ... so the
// page's first run (to "b-") and a second one (back to "a-") leave the state
// the first run started from; curl then replays the first run.
// Run: LUMORA_BIN=.../build/release/lumora taskset -c 6,7 npx playwright test -c bench bulk-rename
const N = Number(process.env.RENAME_N ?? 1000);
const run = promisify(execFile);
const ms = (v: number) => `${v.toFixed(0)} ms`;
const RENAME_COMMANDS = new Set(['db_get_many_any', 'pause_watching', 'add_import_ignore_paths', 'fs/exists', 'db_update_many', 'fs/rename', 'fs/rename_many']);

interface Call { url: string; command: string; body: string; sent: number; t: number }
interface Probe { calls: Call[]; longTasks: number[] }

async function openWorkspace(page: Page, backend: Backend, seeded: Seeded): Promise<void> {
  await serveLocalBuild(page, backend);
  await rememberWorkspace(page, seeded);
  await page.addInitScript(() => {
    const w = window as unknown as { probe: Probe };
    w.probe = { calls: [], longTasks: [] };
    const fetch0 = window.fetch.bind(window);
    window.fetch = async (input, init) => {
      const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
      const m = /\/(?:ipc|plugin)\/([a-z_/]+)/.exec(url);
      const sent = performance.now();
      const res = await fetch0(input, init);
      if (m) {
        await res.clone().arrayBuffer().catch(() => null);
        w.probe.calls.push({ url: new URL(url, location.href).pathname, command: m[1]!, body: typeof init?.body === 'string' ? init.body : '', sent, t: performance.now() });
      }
      return res;
    };
    new PerformanceObserver((list) => { for (const e of list.getEntries()) w.probe.longTasks.push(e.duration); }).observe({ type: 'longtask', buffered: true });
  });
  await openApp(page, backend.baseURL, backend.token);
  if (process.env.LUMORA_WEB_DIST) await page.goto(`${backend.baseURL}/`);
  await page.getByTestId('navigator').waitFor({ timeout: 600_000 });
  await page.getByTestId('nav-first-load').waitFor({ state: 'detached', timeout: 600_000 });
}

const probe = (page: Page) => page.evaluate(() => (window as unknown as { probe: Probe }).probe);
const now = (page: Page) => page.evaluate(() => performance.now());

/** Select all, rename to `base`, Enter; the time from Enter to the toast and the calls made meanwhile. */
async function renameAll(page: Page, base: string): Promise<{ took: number; calls: Call[]; longest: number }> {
  await page.locator('[data-testid="grid-tile"][data-kind="image"]').first().hover();
  await page.keyboard.press('Control+a');
  await page.getByTestId('selection-count').filter({ hasText: `${N} selected` }).waitFor({ timeout: 120_000 });
  await page.getByTestId('bulk-editor').getByRole('button', { name: `Rename ${N} items` }).click();
  const field = page.getByTestId('bulk-rename').getByLabel('Base name');
  await field.fill(base);
  await page.getByTestId('bulk-rename-preview').filter({ hasText: `${base}-${'1'.padStart(String(N).length, '0')}.jpg` }).waitFor();
  const before = await probe(page);
  const longBefore = before.longTasks.length;
  // The toast's own arrival in the document, seen in the page: the driver's polls
  // for it grow to half a second apart and would count in the figure.
  await page.evaluate((text) => {
    const w = window as unknown as { toastAt?: number };
    delete w.toastAt;
    const seen = new MutationObserver(() => {
      if ([...document.querySelectorAll('[data-sonner-toast]')].some((t) => t.textContent?.includes(text))) { w.toastAt = performance.now(); seen.disconnect(); }
    });
    seen.observe(document.body, { childList: true, subtree: true, characterData: true });
  }, `Renamed ${N} items`);
  const pressed = await now(page);
  await field.press('Enter');
  await page.locator('[data-sonner-toast]').filter({ hasText: `Renamed ${N} items` }).first().waitFor({ timeout: 1_800_000 });
  const seenBy = await now(page);
  const done = await page.evaluate(() => (window as unknown as { toastAt?: number }).toastAt) ?? seenBy;
  const p = await probe(page);
  await page.keyboard.press('Escape');
  await page.getByTestId('bulk-editor').waitFor({ state: 'detached', timeout: 60_000 }).catch(() => undefined);
  const calls = p.calls.filter((c) => c.sent >= pressed && c.t <= done);
  // Where the run's time goes: each call from Enter, sent and answered.
  if (calls.length <= 60) console.log(`${base}: ${calls.map((c) => `${c.command} ${(c.sent - pressed).toFixed(0)}–${(c.t - pressed).toFixed(0)}`).join('; ')}; toast in the document ${(done - pressed).toFixed(0)}, seen by the driver ${(seenBy - pressed).toFixed(0)}`);
  return { took: done - pressed, calls, longest: Math.max(0, ...p.longTasks.slice(longBefore)) };
}

/** The calls again through one curl process (one connection, in order); its wall time and its transfer times. */
async function curlReplay(backend: Backend, calls: Call[]): Promise<{ wall: number; transfers: number[] }> {
  const dir = join(backend.home, 'curl-rename');
  await mkdir(dir, { recursive: true });
  const lines: string[] = [];
  for (let i = 0; i < calls.length; i += 1) {
    const file = join(dir, `${i}.json`);
    await writeFile(file, calls[i]!.body);
    if (i > 0) lines.push('next');
    lines.push('silent', 'show-error', 'request = "POST"', 'header = "Content-Type: application/json"', `header = "X-Lumora-Token: ${backend.token}"`,
      `data-binary = "@${file}"`, 'output = "/dev/null"', 'write-out = "%{http_code} %{time_total}\\n"', `url = "${backend.baseURL}${calls[i]!.url}"`);
  }
  const config = join(dir, 'config');
  await writeFile(config, lines.join('\n') + '\n');
  const t = performance.now();
  const { stdout } = await run('curl', ['-K', config], { maxBuffer: 1 << 26 });
  const wall = performance.now() - t;
  const rows = stdout.trim().split('\n').map((l) => l.split(' '));
  const bad = rows.filter(([code]) => code !== '200');
  if (bad.length) console.log(`curl: ${bad.length} answers not 200 (first: ${bad[0]!.join(' ')})`);
  return { wall, transfers: rows.map(([, s]) => Number(s) * 1000) };
}

test('bulk rename of 1,000 files beside the same commands through curl', async ({ browser }) => {
  test.setTimeout(3_600_000);
  const { backend, stop } = await start();
  try {
    const digits = String(N).length;
    const extraFiles: Record<string, Buffer> = {};
    for (let i = 1; i <= N; i += 1) extraFiles[`a-${String(i).padStart(digits, '0')}.jpg`] = seededJpeg(i);
    const seeded = await seedWorkspace(backend, { images: 0, name: 'Bulk rename', extraFiles, thumbnails: false });
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await openWorkspace(page, backend, seeded);
    await page.getByTestId('nav-root-row').first().locator('.tree-row-main').click();
    await page.locator('[data-testid="grid-tile"][data-kind="image"]').first().waitFor({ timeout: 120_000 });

    const first = await renameAll(page, 'b');
    const back = await renameAll(page, 'a');
    const names = (await readdir(seeded.rootPath)).filter((n) => n.endsWith('.jpg'));
    console.log(`after the page's two runs: ${names.filter((n) => n.startsWith('a-')).length} a-files of ${names.length}`);
    const renames = first.calls.filter((c) => RENAME_COMMANDS.has(c.command));
    const replay = await curlReplay(backend, renames);
    const after = (await readdir(seeded.rootPath)).filter((n) => n.startsWith('b-')).length;

    const by = new Map<string, number>();
    for (const c of first.calls) by.set(c.command, (by.get(c.command) ?? 0) + 1);
    const wire = first.calls.reduce((s, c) => s + (c.t - c.sent), 0);
    console.log(`files: ${N}; calls in the page's run: ${first.calls.length} (${[...by].map(([c, n]) => `${c} ×${n}`).join(', ')})`);
    console.log('run | time | target');
    console.log(`interface, Enter to "Renamed ${N} items" (a- to b-) | ${ms(first.took)} | ≤ 1.3 × curl = ${ms(1.3 * replay.wall)}`);
    console.log(`interface, the run back (b- to a-) | ${ms(back.took)} |`);
    console.log(`the page's calls on the wire, summed | ${ms(wire)} |`);
    console.log(`curl, the same ${renames.length} rename commands in order, one connection | ${ms(replay.wall)} (transfers summed ${ms(replay.transfers.reduce((a, b) => a + b, 0))}) |`);
    const perCommand = (pick: (i: number) => number) => {
      const sum = new Map<string, number[]>();
      renames.forEach((c, i) => sum.set(c.command, [...(sum.get(c.command) ?? []), pick(i)]));
      return [...sum].map(([c, v]) => `${c} ${(v.reduce((a, b) => a + b, 0) / v.length).toFixed(1)}`).join(', ');
    };
    console.log(`mean ms per command, page on the wire: ${perCommand((i) => renames[i]!.t - renames[i]!.sent)}`);
    console.log(`mean ms per command, curl: ${perCommand((i) => replay.transfers[i]!)}`);
    console.log(`ratio interface / curl: ${(first.took / replay.wall).toFixed(2)}; files renamed by curl: ${after}`);
    console.log(`longest main-thread task during the page's run: ${ms(first.longest)}`);
  } finally {
    await stop();
  }
});
