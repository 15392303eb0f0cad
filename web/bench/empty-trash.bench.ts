import { execFile } from 'node:child_process';
import { cp, readdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { test, type Browser, type Page } from '@playwright/test';
import { clearKeptState, start, type Backend } from '../e2e/backend';
import { openApp } from '../e2e/browseSupport';
import { appDataDir, ipc, rememberWorkspace, seedWorkspace, type Seeded } from '../e2e/ipc';
import { serveLocalBuild } from '../e2e/localBuild';
import { curlMs } from './curl';

// "Empty Trash" of TRASH_N trashed images as the user runs it, in the same run beside:
// 1. the same two commands through curl (hard_delete_files_from_disk, then db_hard_delete_many),
//    ROUNDS times alternating with the interface, each on its own copy of the workspace;
// 2. `rm` of the same files (a copy outside any workspace);
// 3. a bare page loop sending the interface's commands, for the longest main-thread task.
// Interface: from the press on the dialog's "Empty Trash" to the "Trash emptied" toast, timed in
// the page. Run: LUMORA_BIN=... npx playwright test -c bench empty-trash
const N = Number(process.env.TRASH_N ?? 10_000);
const ROUNDS = Number(process.env.ROUNDS ?? 3);
const run = promisify(execFile);
const ms = (v: number) => `${v.toFixed(0)} ms`;
const max = (xs: number[]) => xs.reduce((a, b) => Math.max(a, b), 0);

interface Row { id: string; kind: string; path?: string; name?: string }
interface Probe { calls: Array<{ command: string; sent: number; t: number }>; tasks: Array<{ start: number; end: number }>; presses: number[]; toasts: Array<{ text: string; t: number }> }

async function openWorkspace(backend: Backend, seeded: Seeded): Promise<void> {
  await ipc(backend, 'db_switch_workspace', { workspaceRoot: seeded.rootPath, appDataDir: appDataDir(backend), workspaceId: seeded.workspaceId });
}

/** Soft-deletes every image of the workspace (left open). */
async function trashAll(backend: Backend, seeded: Seeded): Promise<void> {
  await openWorkspace(backend, seeded);
  const rows = await ipc<Row[]>(backend, 'db_get_many_any', { filter: { workspaceId: seeded.workspaceId, kind: 'file' }, projection: ['name'] });
  await ipc(backend, 'db_soft_delete_many', { ids: rows.map((r) => r.id) });
}

const diskPath = (root: string, r: Row) => join(root, r.path ?? '/', r.name ?? '');

/** The images left under `root`. */
async function imagesLeft(root: string): Promise<number> {
  let n = 0;
  for (const e of await readdir(root, { withFileTypes: true })) {
    if (e.isDirectory()) n += await imagesLeft(join(root, e.name));
    else if (e.name.endsWith('.jpg')) n += 1;
  }
  return n;
}

/** Trashes every image, then empties the trash with the interface's two commands through curl; their sum. */
async function viaCurlRun(backend: Backend, seeded: Seeded): Promise<number> {
  await trashAll(backend, seeded);
  const trash = await ipc<Row[]>(backend, 'db_get_trash', { workspaceId: seeded.workspaceId });
  const items = trash.map((r) => ({ path: diskPath(seeded.rootPath, r), isDir: r.kind === 'directory', entityId: r.id }));
  const disk = await curlMs(backend, 'hard_delete_files_from_disk', { items, thumbBase: seeded.rootPath });
  const rows = await curlMs(backend, 'db_hard_delete_many', { ids: trash.map((r) => r.id) });
  console.log(`curl: ${trash.length} items, hard_delete_files_from_disk ${ms(disk)}, db_hard_delete_many ${ms(rows)}, together ${ms(disk + rows)}; images left: ${await imagesLeft(seeded.rootPath)}`);
  return disk + rows;
}


async function probeInit(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const w = window as unknown as { probe: Probe };
    w.probe = { calls: [], tasks: [], presses: [], toasts: [] };
    window.addEventListener('pointerdown', (e) => w.probe.presses.push(e.timeStamp), true);
    new PerformanceObserver((l) => { for (const e of l.getEntries()) w.probe.tasks.push({ start: e.startTime, end: e.startTime + e.duration }); }).observe({ type: 'longtask', buffered: true });
    const seen = new WeakSet<Node>();
    new MutationObserver(() => {
      for (const el of document.querySelectorAll('[data-sonner-toast]')) {
        if (seen.has(el)) continue;
        seen.add(el);
        w.probe.toasts.push({ text: el.textContent ?? '', t: performance.now() });
      }
    }).observe(document, { subtree: true, childList: true });
    const fetch0 = window.fetch.bind(window);
    window.fetch = async (input, init) => {
      const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
      const m = /\/(?:ipc|plugin)\/([a-z_/]+)/.exec(url);
      const sent = performance.now();
      const res = await fetch0(input, init);
      if (m) { await res.clone().arrayBuffer().catch(() => null); w.probe.calls.push({ command: m[1]!, sent, t: performance.now() }); }
      return res;
    };
  });
}

const probe = (page: Page) => page.evaluate(() => (window as unknown as { probe: Probe }).probe);

function callsBetween(p: Probe, from: number, to: number): string {
  const by = new Map<string, number[]>();
  for (const c of p.calls) if (c.sent >= from && c.sent < to) by.set(c.command, [...(by.get(c.command) ?? []), c.t - c.sent]);
  return [...by].map(([c, d]) => `${c} ×${d.length} (longest ${ms(max(d))})`).join(', ');
}

interface PageRun { took: number; longest: number }

/** Trashes every image, opens the interface on the workspace, and empties its Trash there. */
async function pageRun(browser: Browser, backend: Backend, seeded: Seeded): Promise<PageRun> {
  await trashAll(backend, seeded);
  // The back end keeps the last page's workspace and route: this page starts on its own.
  await clearKeptState(backend);
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  try {
    await serveLocalBuild(page, backend);
    await rememberWorkspace(page, seeded);
    await probeInit(page);
    await openApp(page, backend.baseURL, backend.token);
    if (process.env.LUMORA_WEB_DIST) await page.goto(`${backend.baseURL}/`);
    await page.getByTestId('navigator').waitFor({ timeout: 600_000 });
    await page.getByTestId('nav-first-load').waitFor({ state: 'detached', timeout: 600_000 });
    await page.getByTestId('trash-drop').getByRole('button', { name: 'Trash', exact: true }).click();
    await page.getByTestId('trash-overview').locator('[data-row="Total Items"] dd').filter({ hasText: N.toLocaleString('en-US') }).waitFor({ timeout: 600_000 });
    await page.waitForTimeout(2000);
    await page.getByTestId('trash-overview').getByRole('button', { name: 'Empty Trash' }).click();
    const before = await page.evaluate(() => performance.now());
    await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Empty Trash' }).click();
    await page.locator('[data-sonner-toast]').filter({ hasText: 'Trash emptied' }).first().waitFor({ timeout: 1_800_000 });
    await page.waitForTimeout(1000);
    const p = await probe(page);
    const press = p.presses.find((x) => x >= before) ?? before;
    const shown = p.toasts.find((x) => x.t >= press && x.text.includes('Trash emptied'))!.t;
    const tasks = p.tasks.filter((x) => x.end > press && x.start < shown);
    console.log(`interface: press to "Trash emptied" ${ms(shown - press)}; images left: ${await imagesLeft(seeded.rootPath)}; long tasks: ${tasks.map((x) => `${ms(x.start - press)}+${ms(x.end - x.start)}`).join(', ') || 'none'}`);
    console.log(`  its calls: ${callsBetween(p, press, shown)}`);
    return { took: shown - press, longest: max(tasks.map((x) => x.end - x.start)) };
  } finally {
    await page.close();
  }
}

/** The interface's commands from a page of the server's origin without the interface; its long tasks. */
async function bareLoop(browser: Browser, backend: Backend, seeded: Seeded): Promise<{ took: number; tasks: number[] }> {
  await trashAll(backend, seeded);
  const bare = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  try {
    await bare.goto(`${backend.baseURL}/start-state.js`);
    return await bare.evaluate(async ({ token, ws, root }) => {
      const tasks: number[] = [];
      new PerformanceObserver((l) => { for (const e of l.getEntries()) tasks.push(e.duration); }).observe({ type: 'longtask' });
      const post = async (route: string, body: unknown) => {
        const r = await fetch(route, { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Lumora-Token': token }, body: JSON.stringify(body) });
        if (!r.ok) throw new Error(`${route}: ${r.status}`);
        return r.json() as Promise<unknown>;
      };
      const join2 = (...parts: string[]) => parts.join('/').replace(/\/+/g, '/');
      const t = performance.now();
      const rows = (await post('/ipc/db_get_trash', { workspaceId: ws })) as Array<{ id: string; kind: string; path: string; name: string }>;
      const list = rows.map((r) => ({ path: join2(root, r.path, r.name), isDir: r.kind === 'directory', entityId: r.id }));
      await post('/ipc/pause_watching', { path: root });
      await post('/ipc/add_import_ignore_paths', { paths: list.map((i) => i.path) });
      await post('/ipc/hard_delete_files_from_disk', { items: list, thumbBase: root });
      const dirs = [...new Set(rows.map((r) => join2(root, r.path)))];
      await Promise.all(dirs.map((d) => post('/plugin/fs/read_dir', { path: d })));
      await post('/ipc/db_hard_delete_many', { ids: rows.map((r) => r.id) });
      const took = performance.now() - t;
      await new Promise((r) => setTimeout(r, 500));
      return { took, tasks };
    }, { token: backend.token, ws: seeded.workspaceId, root: seeded.rootPath });
  } finally {
    await bare.close();
  }
}

const median = (xs: number[]) => { const s = [...xs].sort((a, b) => a - b); return s.length ? s[Math.floor((s.length - 1) / 2)]! : NaN; };

test.describe.configure({ mode: 'serial' });

test('Empty Trash beside curl, rm and a bare page loop', async ({ browser }) => {
  test.setTimeout(3_600_000);
  const { backend, stop } = await start();
  try {
    // Ten places of TRASH_N / 10 images: the top level and nine folders; one copy per run.
    const spec = { images: N, folders: 9, thumbnails: false };
    const t0 = Date.now();
    const copies: Seeded[] = [];
    for (let i = 0; i < ROUNDS * 2 + 1; i++) copies.push(await seedWorkspace(backend, { ...spec, name: `Copy${i}` }));
    const forRm = join(backend.home, 'rm-copy');
    await cp(copies[0]!.rootPath, forRm, { recursive: true });
    console.log(`seeded ${copies.length} × ${N} images in ${((Date.now() - t0) / 1000).toFixed(0)} s`);

    // rm of the same files (a copy outside any workspace).
    const list: string[] = [];
    for (const place of ['', ...copies[0]!.folders]) for (const f of await readdir(join(forRm, place))) if (f.endsWith('.jpg')) list.push(join(forRm, place, f));
    await writeFile(join(backend.home, 'rm-list'), list.join('\0'));
    const tr = performance.now();
    await run('xargs', ['-0', '-a', join(backend.home, 'rm-list'), 'rm', '-f', '--']);
    const rm = performance.now() - tr;
    console.log(`rm: ${list.length} files in ${ms(rm)}`);

    // Rounds of curl, then the interface, each on its own copy.
    const viaCurl: number[] = [];
    const viaPage: PageRun[] = [];
    for (let r = 0; r < ROUNDS; r++) {
      viaCurl.push(await viaCurlRun(backend, copies[1 + r * 2]!));
      viaPage.push(await pageRun(browser, backend, copies[2 + r * 2]!));
    }
    const loop = await bareLoop(browser, backend, copies[0]!);
    const loopLongest = max(loop.tasks);
    console.log(`bare page loop: ${ms(loop.took)}; long tasks: ${loop.tasks.map(ms).join(', ') || 'none'}`);

    const took = viaPage.map((x) => x.took);
    const longest = max(viaPage.map((x) => x.longest));
    console.log('round | interface | curl | ratio');
    for (let r = 0; r < ROUNDS; r++) console.log(`${r + 1} | ${ms(took[r]!)} | ${ms(viaCurl[r]!)} | ${(took[r]! / viaCurl[r]!).toFixed(2)}`);
    console.log('figure | interface | reference | ratio | target');
    console.log(`Empty Trash of ${N} (medians of ${ROUNDS}) | ${ms(median(took))} | curl ${ms(median(viaCurl))} (rm ${ms(rm)}) | ${(median(took) / median(viaCurl)).toFixed(2)} | at most 1.3`);
    console.log(`longest main-thread task | ${ms(longest)} | bare loop ${ms(loopLongest)} | ${loopLongest > 0 ? (longest / loopLongest).toFixed(2) : 'n/a (no long task in the loop)'} | at most 1.5`);
  } finally {
    await stop();
  }
});
