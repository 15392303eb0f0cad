import { randomUUID } from 'node:crypto';
import { copyFile, mkdir, readFile, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { test, type Page } from '@playwright/test';
import { start, type Backend } from '../e2e/backend';
import { appDataDir, ipc, rememberWorkspace, seedWorkspace, type Seeded } from '../e2e/ipc';
import { seededJpeg } from '../e2e/jpeg';
import { openApp } from '../e2e/localBuild';
import { findFile } from '../e2e/intakeSupport';

// The extension's queue drained by the open window, against indexing the same files, same run:
// 1. SAVES queued extension saves (files at the top of a seeded workspace's root, records in the
//    queue file as the server writes them) drained by the page: queue read → thumbnails done;
// 2. the same files in a fresh root indexed by db_index_workspace_streaming (scan, rows, thumbnails);
// 3. the drain's own commands, recorded from the page, sent again by a bare loop from the same page
//    into a twin workspace: the longest main-thread task of each.
// Run: cd web && npm run build && LUMORA_WEB_DIST=$PWD/dist LUMORA_BIN=<release lumora> npx playwright test -c bench intake-drain
const SAVES = Number(process.env.SAVES ?? 500);
const SEED_IMAGES = Number(process.env.SEED_IMAGES ?? 2000);
const ms = (v: number) => `${v.toFixed(0)} ms`;

interface Call { path: string; sent: number; t: number; headers: Record<string, string>; body: string; answer: number }
interface Probe { calls: Call[]; tasks: Array<{ start: number; end: number }> }

async function writeSaves(root: string, names: string[]): Promise<void> {
  for (const [i, name] of names.entries()) await writeFile(join(root, name), seededJpeg(10_000 + i, 640, 480));
}

const records = (seeded: Seeded, names: string[]) => names.map((filename) => ({
  id: randomUUID(), workspaceId: seeded.workspaceId, filePath: join(seeded.rootPath, filename), filename, folderPath: '/',
  parentId: null, rootId: null, sourceName: 'Example gallery', sourceUrl: `https://example.org/${filename}`, contentTags: ['saved'],
  createdAt: new Date().toISOString(), extractedMetadata: null,
}));

async function instrument(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const w = window as unknown as { probe: Probe };
    w.probe = { calls: [], tasks: [] };
    new PerformanceObserver((l) => { for (const e of l.getEntries()) w.probe.tasks.push({ start: e.startTime, end: e.startTime + e.duration }); }).observe({ type: 'longtask', buffered: true });
    const fetch0 = window.fetch.bind(window);
    window.fetch = async (input, init) => {
      const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
      const path = new URL(url, location.href).pathname;
      const sent = performance.now();
      const res = await fetch0(input, init);
      if (/^\/(ipc|plugin)\//.test(path)) {
        const text = await res.clone().text().catch(() => '');
        const headers: Record<string, string> = {};
        new Headers(init?.headers).forEach((v, k) => { headers[k] = v; });
        w.probe.calls.push({ path, sent, t: performance.now(), headers, body: typeof init?.body === 'string' ? init.body : '', answer: text.length });
      }
      return res;
    };
  });
}

const probe = (page: Page) => page.evaluate(() => (window as unknown as { probe: Probe }).probe);
const longest = (tasks: Probe['tasks'], from: number, to: number) =>
  tasks.filter((t) => t.end > from && t.start < to).reduce((m, t) => Math.max(m, t.end - t.start), 0);

test('drain of queued extension saves against indexing the same files', async ({ browser }) => {
  test.setTimeout(1_800_000);
  const { backend, stop } = await start();
  try {
    const names = Array.from({ length: SAVES }, (_, i) => `save-${String(i + 1).padStart(4, '0')}.jpg`);
    const a = await seedWorkspace(backend, { images: SEED_IMAGES, folders: 20, depth: 1, name: 'Drain', separateData: true });
    const b = await seedWorkspace(backend, { images: SEED_IMAGES, folders: 20, depth: 1, name: 'Twin', separateData: true });
    await writeSaves(a.rootPath, names);
    for (const n of names) await copyFile(join(a.rootPath, n), join(b.rootPath, n));
    const portFile = await findFile(backend.home, 'server-port.txt');
    if (!portFile) throw new Error('no server-port.txt');
    const queueFile = join(dirname(portFile), 'import-queue.json');

    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await instrument(page);
    await rememberWorkspace(page, a);
    await openApp(page, backend);
    await page.waitForTimeout(3000);

    // 1. The drain.
    await writeFile(queueFile, JSON.stringify(records(a, names)));
    const t0 = await page.evaluate(() => { const t = performance.now(); window.dispatchEvent(new Event('focus')); return t; });
    await page.waitForFunction((after) => (window as unknown as { probe: Probe }).probe.calls
      .some((c) => c.path === '/ipc/db_process_thumbnails_streaming' && c.sent >= after), t0, { timeout: 1_200_000, polling: 200 });
    const p1 = await probe(page);
    const first = p1.calls.find((c) => c.path.endsWith('intake/pending_imports') && c.sent >= t0 && c.answer > 20)!;
    const thumbs = p1.calls.find((c) => c.path === '/ipc/db_process_thumbnails_streaming' && c.sent >= t0)!;
    const drainMs = thumbs.t - first.sent;
    const drainCalls = p1.calls.filter((c) => c.sent >= first.sent && c.t <= thumbs.t && c.path !== '/ipc/db_get_pipeline_progress');
    const drainLongest = longest(p1.tasks, first.sent, thumbs.t);
    const left = JSON.parse(await readFile(queueFile, 'utf8').catch(() => '[]')) as unknown[];

    // 2. The bare loop: the same commands into the twin workspace, from the same page.
    await ipc(backend, 'db_switch_workspace', { workspaceRoot: b.rootPath, appDataDir: appDataDir(backend), workspaceId: b.workspaceId });
    await writeFile(queueFile, JSON.stringify(records(b, names)));
    const replay = drainCalls.map((c) => ({
      path: c.path, headers: c.headers,
      body: c.body.split(a.workspaceId).join(b.workspaceId).split(a.rootPath).join(b.rootPath),
    }));
    const bare = await page.evaluate(async (list) => {
      const from = performance.now();
      for (const c of list) await (await fetch(c.path, { method: 'POST', headers: c.headers, body: c.body, credentials: 'same-origin' })).text();
      return { from, to: performance.now() };
    }, replay);
    const p2 = await probe(page);
    const bareLongest = longest(p2.tasks, bare.from, bare.to);
    await page.close();

    // 3. Indexing the same files in a fresh root.
    const root = join(backend.home, 'pictures', `Index-${randomUUID().slice(0, 8)}`);
    await mkdir(root, { recursive: true });
    for (const n of names) await copyFile(join(a.rootPath, n), join(root, n));
    const workspaceId = randomUUID();
    const at = new Date().toISOString();
    await ipc(backend, 'db_create_one_workspace', { entity: { id: workspaceId, kind: 'workspace', userId: a.userId, name: 'Index', rootPath: root, description: '', dataPath: null, createdAt: at, updatedAt: at } });
    await ipc(backend, 'db_switch_workspace', { workspaceRoot: root, appDataDir: appDataDir(backend), workspaceId });
    const i0 = performance.now();
    await ipc(backend, 'db_index_workspace_streaming', { workspaceRoot: root, workspaceId, userId: a.userId });
    const indexMs = performance.now() - i0;

    const perSec = (n: number, t: number) => (n / (t / 1000)).toFixed(1);
    console.log(JSON.stringify({ saves: SAVES, seedImages: SEED_IMAGES, leftInQueue: left.length, drainCalls: drainCalls.length }));
    console.log(`drain of ${SAVES} saves: ${ms(drainMs)} (${perSec(SAVES, drainMs)} files/s), ${drainCalls.length} calls`);
    console.log(`db_index_workspace_streaming on the same files: ${ms(indexMs)} (${perSec(SAVES, indexMs)} files/s)`);
    console.log(`throughput drain ÷ index: ${(indexMs / drainMs).toFixed(2)}× (target ≥ 0.5×)`);
    console.log(`longest main-thread task: drain ${ms(drainLongest)}, bare loop of the same ${replay.length} calls ${ms(bareLongest)} in ${ms(bare.to - bare.from)} (long tasks ≥ 50 ms only; 0 = none)`);
  } finally {
    await stop();
  }
});

export type { Backend };
