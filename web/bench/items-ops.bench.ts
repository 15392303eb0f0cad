import { execFile } from 'node:child_process';
import { mkdir, readdir } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { test, type Page } from '@playwright/test';
import { start, type Backend } from '../e2e/backend';
import { openApp } from '../e2e/browseSupport';
import { ipc, rememberWorkspace, seedWorkspace, type Seeded } from '../e2e/ipc';
import { serveLocalBuild } from '../e2e/localBuild';
import { grayJpeg } from '../e2e/jpeg';

// Item operations as the user runs them, each beside the raw cost underneath:
// 1. trash TRASH_N selected images of a workspace of ENTITIES and Undo, beside
//    raw db_soft_delete_many / db_restore_many of the same ids;
// 2. a move of MOVE_N files between folders through "Move items", with the
//    longest task seen, beside a bare `mv` of the same files;
// 3. the image page stepping through VIEW_N 12-MP JPEGs with the arrow keys:
//    key to full-resolution image, beside the raw original-file route time.
// Run: LUMORA_BIN=... taskset -c 6,7 npx playwright test -c bench items-ops (the interface the
// binary embeds, or LUMORA_WEB_DIST=$PWD/dist for a local build)
const ENTITIES = Number(process.env.ENTITIES ?? 100_000);
const TRASH_N = Number(process.env.TRASH_N ?? 10_000);
const MOVE_N = Number(process.env.MOVE_N ?? 1000);
const VIEW_N = Number(process.env.VIEW_N ?? 100);
const run = promisify(execFile);

const median = (xs: number[]) => { const s = [...xs].sort((a, b) => a - b); return s.length ? s[Math.floor((s.length - 1) / 2)]! : NaN; };
const max = (xs: number[]) => xs.reduce((a, b) => Math.max(a, b), 0);
const ms = (v: number) => `${v.toFixed(0)} ms`;

interface Probe { calls: Array<{ command: string; sent: number; t: number }>; longTasks: number[] }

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
      if (m) { await res.clone().arrayBuffer().catch(() => null); w.probe.calls.push({ command: m[1]!, sent, t: performance.now() }); }
      return res;
    };
    new PerformanceObserver((list) => { for (const e of list.getEntries()) w.probe.longTasks.push(e.duration); }).observe({ type: 'longtask', buffered: true });
  });
  await openApp(page, backend.baseURL, backend.token);
  // The sign-in redirect is not routed: load the page once more from the local build.
  if (process.env.LUMORA_WEB_DIST) await page.goto(`${backend.baseURL}/`);
  await page.getByTestId('navigator').waitFor({ timeout: 600_000 });
  await page.getByTestId('nav-first-load').waitFor({ state: 'detached', timeout: 600_000 });
  await page.waitForTimeout(3000);
  console.log('interface scripts:', await page.evaluate(() => [...document.scripts].map((x) => x.src).join(' ')));
}

const probe = (page: Page) => page.evaluate(() => (window as unknown as { probe: Probe }).probe);
const now = (page: Page) => page.evaluate(() => performance.now());
const folderRow = (page: Page, name: string) => page.getByTestId('tree-dnd').filter({ has: page.getByRole('button', { name, exact: true }) }).first();

async function openFolder(page: Page, name: string, count: number): Promise<void> {
  await folderRow(page, name).locator('.tree-row-main').click();
  await page.getByTestId('folder-page').waitFor();
  await page.locator('[data-testid="grid-tile"][data-kind="image"]').first().waitFor({ timeout: 120_000 });
  console.log(`${name}: ${count} images expected`);
}

async function selectAll(page: Page, n: number): Promise<void> {
  await page.locator('[data-testid="grid-tile"][data-kind="image"]').first().hover();
  await page.keyboard.press('Control+a');
  await page.getByTestId('selection-count').filter({ hasText: `${n} selected` }).waitFor({ timeout: 60_000 });
}

test.describe.configure({ mode: 'serial' });

test('trash a selection of a large workspace, and Undo', async ({ browser }) => {
  test.setTimeout(3_600_000);
  const { backend, stop } = await start();
  try {
    // Ten places of equal size: the top level and nine folders, TRASH_N images each at the default sizes.
    const t0 = Date.now();
    const seeded = await seedWorkspace(backend, { images: ENTITIES, folders: 9, name: 'Trash', thumbnails: false });
    console.log(`seeded ${ENTITIES} images in ${((Date.now() - t0) / 1000).toFixed(0)} s`);
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await openWorkspace(page, backend, seeded);
    await openFolder(page, 'Folder 01', ENTITIES / 10);
    await selectAll(page, TRASH_N);
    const pressed = await now(page);
    await page.keyboard.press('Delete');
    const done = page.locator('[data-sonner-toast]').filter({ hasText: `Moved ${TRASH_N} items to trash` }).first();
    await done.waitFor({ timeout: 300_000 });
    const trashed = await now(page);
    await page.locator('[data-testid="grid-tile"][data-kind="image"]').first().waitFor({ state: 'detached', timeout: 300_000 });
    const cleared = await now(page);
    const undoAt = await now(page);
    await done.getByRole('button', { name: 'Undo' }).click();
    await page.waitForFunction((t) => (window as unknown as { probe: Probe }).probe.calls.some((c) => c.command === 'db_restore_many' && c.sent >= t), undoAt, { timeout: 300_000 });
    const restored = await now(page);
    await page.locator('[data-testid="grid-tile"][data-kind="image"]').first().waitFor({ timeout: 300_000 });
    const back = await now(page);
    const p = await probe(page);
    const call = (c: string, after: number) => p.calls.find((x) => x.command === c && x.sent >= after)!;
    const soft = call('db_soft_delete_many', pressed);
    const restore = call('db_restore_many', undoAt);
    const read = call('db_get_entities_by_ids', pressed);

    // The same ids raw, from Node.
    const ids = (await ipc<Array<{ id: string }>>(backend, 'db_get_many_any', { filter: { workspaceId: seeded.workspaceId, path: '/Folder 01' } })).map((e) => e.id);
    let t = performance.now();
    await ipc(backend, 'db_soft_delete_many', { ids });
    const rawSoft = performance.now() - t;
    t = performance.now();
    await ipc(backend, 'db_restore_many', { ids });
    const rawRestore = performance.now() - t;

    console.log(`entities: ${ENTITIES}, selected: ${TRASH_N} (raw ids: ${ids.length})`);
    console.log('step | interface | its one call on the wire | raw call from Node');
    console.log(`Delete to the toast | ${ms(trashed - pressed)} | db_soft_delete_many ${ms(soft.t - soft.sent)} (the read before it: db_get_entities_by_ids ${ms(read.t - read.sent)}) | ${ms(rawSoft)}`);
    console.log(`Delete to the emptied grid | ${ms(cleared - pressed)} | | `);
    console.log(`Undo to restored | ${ms(restored - undoAt)} | db_restore_many ${ms(restore.t - restore.sent)} | ${ms(rawRestore)}`);
    console.log(`Undo to tiles back | ${ms(back - undoAt)} | | `);
    console.log(`longest task: ${ms(max(p.longTasks))}`);
    // Every call the page made in each phase: how many times the grid re-read, and for how long.
    const phase = (from: number, to: number) => {
      const by = new Map<string, number[]>();
      for (const c of p.calls) if (c.sent >= from && c.sent < to) by.set(c.command, [...(by.get(c.command) ?? []), c.t - c.sent]);
      return [...by].map(([c, d]) => `${c} ×${d.length} (longest ${ms(max(d))})`).join(', ');
    };
    console.log(`calls from Delete to the undo click: ${phase(pressed, undoAt)}`);
    console.log(`calls from the undo click to tiles back: ${phase(undoAt, back)}`);
  } finally {
    await stop();
  }
});

test('move files between folders, beside a bare mv', async ({ browser }) => {
  test.setTimeout(3_600_000);
  const { backend, stop } = await start();
  try {
    // Folder 01 holds MOVE_N images (the top level and two folders share 3 × MOVE_N).
    const seeded = await seedWorkspace(backend, { images: MOVE_N * 3, folders: 2, name: 'Move', thumbnails: false });
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await openWorkspace(page, backend, seeded);
    await openFolder(page, 'Folder 01', MOVE_N);
    await selectAll(page, MOVE_N);
    await page.getByRole('button', { name: 'Move items' }).click();
    const picker = page.getByTestId('folder-picker');
    await picker.getByRole('button', { name: 'Folder 02', exact: true }).click();
    const before = await probe(page);
    const chosen = await now(page);
    await picker.getByRole('button', { name: 'Select' }).click();
    await page.getByTestId('progress-modal').waitFor({ timeout: 60_000 });
    const shown = await now(page);
    await page.locator('[data-sonner-toast]').filter({ hasText: `Moved ${MOVE_N} items to "Folder 02"` }).first().waitFor({ timeout: 1_800_000 });
    const finished = await now(page);
    const p = await probe(page);
    const longest = max(p.longTasks.slice(before.longTasks.length));
    const over = p.longTasks.slice(before.longTasks.length).filter((d) => d > 100).length;
    const inDest = (await readdir(join(seeded.rootPath, 'Folder 02'))).filter((f) => f.endsWith('.jpg')).length;

    // A bare mv of the same files (out of the library, so the watcher does not see them).
    const aside = join(backend.home, 'aside');
    await mkdir(aside);
    const names = (await readdir(join(seeded.rootPath, 'Folder 02'))).filter((f) => f.endsWith('.jpg')).slice(0, MOVE_N);
    const t = performance.now();
    await run('mv', ['-t', aside, ...names.map((n) => join(seeded.rootPath, 'Folder 02', n))]);
    const bare = performance.now() - t;
    const perFile: number[] = [];
    const t2 = performance.now();
    for (const n of names.slice(0, 100)) {
      const s = performance.now();
      await run('mv', [join(aside, n), join(seeded.rootPath, 'Folder 02', n)]);
      perFile.push(performance.now() - s);
    }
    const hundredSingly = performance.now() - t2;

    console.log(`files: ${MOVE_N}, in the destination afterwards: ${inDest}`);
    console.log(`choice to progress modal: ${ms(shown - chosen)}; choice to the done toast: ${ms(finished - chosen)} (${ms((finished - chosen) / MOVE_N)} per file)`);
    console.log(`longest task during the move: ${ms(longest)}; tasks over 100 ms: ${over}`);
    console.log(`bare mv of the same ${names.length} files in one process: ${ms(bare)}; 100 files with one mv process each: ${ms(hundredSingly)} (median ${median(perFile).toFixed(1)} ms)`);
    const byCommand = new Map<string, { n: number; ms: number }>();
    for (const c of p.calls.slice(before.calls.length)) {
      const e = byCommand.get(c.command) ?? { n: 0, ms: 0 };
      e.n += 1; e.ms += c.t - c.sent;
      byCommand.set(c.command, e);
    }
    console.log(`calls during the move: ${[...byCommand].sort((a, b) => b[1].ms - a[1].ms).map(([c, e]) => `${c} ${e.n}× ${ms(e.ms)}`).join(', ')}`);
    console.log(`ratio to the one-process mv: ${((finished - chosen) / bare).toFixed(1)}x; to one mv process per file: ${((finished - chosen) / (hundredSingly / 100 * MOVE_N)).toFixed(2)}x`);
  } finally {
    await stop();
  }
});

test('image page: stepping through 12-MP JPEGs', async ({ browser }) => {
  test.setTimeout(3_600_000);
  const { backend, stop } = await start();
  try {
    const extraFiles: Record<string, Buffer> = {};
    for (let i = 0; i < VIEW_N; i += 1) extraFiles[`Big/big-${String(i).padStart(3, '0')}.jpg`] = grayJpeg(4000, 3000, (bx, by) => ((bx + by + i * 7) % 32) * 6);
    const seeded = await seedWorkspace(backend, { images: 0, name: 'View', extraFiles });
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await openWorkspace(page, backend, seeded);
    await openFolder(page, 'Big', VIEW_N);
    // Straight to the page (no quick preview), then Right VIEW_N - 1 times.
    await page.locator('[data-testid="grid-tile"][data-kind="image"]').first().getByRole('button').first().click();
    const preview = page.getByTestId('preview-overlay');
    if (await preview.isVisible().catch(() => false)) await preview.getByRole('button', { name: 'Open full page' }).click();
    const viewer = page.getByTestId('image-page');
    await viewer.locator('img[data-full="true"]').waitFor({ timeout: 60_000 });
    const steps: number[] = [];
    const idShown: number[] = [];
    const srcs: string[] = [];
    for (let i = 1; i < VIEW_N; i += 1) {
      const id = await viewer.getAttribute('data-file-id');
      const t = await now(page);
      await page.keyboard.press('ArrowRight');
      // In the page: when the new id shows, and when its full-resolution image is in.
      const [shownAt, fullAt] = await page.evaluate((old) => new Promise<[number, number]>((done) => {
        let shownAt = 0;
        const check = () => {
          const el = document.querySelector('[data-testid="image-page"]');
          if (el && el.getAttribute('data-file-id') !== old) {
            shownAt ||= performance.now();
            if (el.querySelector('img[data-full="true"]')) { done([shownAt, performance.now()]); return; }
          }
          requestAnimationFrame(check);
        };
        check();
      }), id);
      idShown.push(shownAt - t);
      steps.push(fullAt - t);
      srcs.push((await viewer.locator('img').getAttribute('src')) ?? '');
    }
    // The raw original-file route for the same files, from the page, uncached, with a decode.
    const raw = await page.evaluate(async (list) => {
      const out: Array<{ fetch: number; decode: number }> = [];
      for (const src of list) {
        const t = performance.now();
        const blob = await (await fetch(src, { cache: 'no-store' })).blob();
        const f = performance.now() - t;
        const bmp = await createImageBitmap(blob);
        out.push({ fetch: f, decode: performance.now() - t - f });
        bmp.close();
      }
      return out;
    }, srcs);
    const p = await probe(page);
    console.log(`images: ${VIEW_N} of 4000 × 3000`);
    console.log(`key to full-resolution image: median ${ms(median(steps))}, worst ${ms(max(steps))}, over 300 ms: ${steps.filter((s) => s > 300).length}`);
    console.log(`key to the new image's row shown: median ${ms(median(idShown))}; from there to full resolution: median ${ms(median(steps.map((s, i) => s - idShown[i]!)))}`);
    console.log(`raw original-file route (fetch, uncached): median ${ms(median(raw.map((r) => r.fetch)))}, worst ${ms(max(raw.map((r) => r.fetch)))}; decode of it: median ${ms(median(raw.map((r) => r.decode)))}`);
    console.log(`longest task: ${ms(max(p.longTasks))}`);
  } finally {
    await stop();
  }
});
