import { expect, test } from '@playwright/test';
import { randomUUID } from 'node:crypto';
import { writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { start } from '../e2e/backend';
import { rememberWorkspace, seedWorkspace } from '../e2e/ipc';
import { serveLocalBuild } from '../e2e/localBuild';
import { mainTasks, traced } from './trace';

// The navigator with FOLDERS folders (default 20000) six levels deep, the
// folder list answered by a page.route fake so only the interface is timed:
// "Expand all" on the root, then 8 s of mouse.wheel down and back up.
// Reports DOM rows, long tasks of each phase (PerformanceObserver 'longtask') and the
// requestAnimationFrame interval p95.
// Run: LUMORA_BIN=... npx playwright test -c bench browse-tree (TRACE=expand traces "Expand all")
const FOLDERS = Number(process.env.FOLDERS ?? 20_000);
const DEPTH = 6;

function folders(workspaceId: string): Array<Record<string, unknown>> {
  const out: Array<Record<string, unknown>> = [];
  // At least a full chain per top folder: with few folders there is still something to expand.
  const perTop = Math.max(DEPTH, Math.ceil(FOLDERS / 400));
  for (let t = 0; out.length < FOLDERS; t += 1) {
    const topId = randomUUID();
    out.push({ id: topId, kind: 'directory', name: `Top ${String(t).padStart(4, '0')}`, path: '/', parentId: null, rootId: workspaceId, workspaceId });
    // Chains DEPTH-1 deep under each top folder.
    let made = 1;
    while (made < perTop && out.length < FOLDERS) {
      let parent = topId;
      let path = `/Top ${String(t).padStart(4, '0')}`;
      for (let d = 1; d < DEPTH && made < perTop && out.length < FOLDERS; d += 1) {
        const id = randomUUID();
        const name = `Sub ${made}`;
        out.push({ id, kind: 'directory', name, path, parentId: parent, rootId: workspaceId, workspaceId });
        parent = id;
        path = `${path}/${name}`;
        made += 1;
      }
    }
  }
  return out;
}

test('navigator tree of many folders: expand and scroll', async ({ browser }) => {
  const { backend, stop } = await start();
  try {
    const seeded = await seedWorkspace(backend, { images: 4, folders: 2, name: 'Bench' });
    const list = folders(seeded.workspaceId);
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await rememberWorkspace(page, seeded);
    await serveLocalBuild(page, backend);
    await page.route('**/ipc/db_get_many_directory', async (route) => {
      const body = route.request().postDataJSON() as { filter?: { parentId?: unknown } };
      if (body.filter && 'parentId' in body.filter) return route.fallback();
      await route.fulfill({ json: list });
    });
    await page.addInitScript(() => {
      const w = window as unknown as { longTasks: number[]; frames: number[] };
      w.longTasks = [];
      w.frames = [];
      new PerformanceObserver((l) => { for (const e of l.getEntries()) w.longTasks.push(e.duration); }).observe({ type: 'longtask', buffered: true });
    });
    await page.goto(`${backend.baseURL}/?token=${backend.token}`);
    if (process.env.LUMORA_WEB_DIST) await page.goto(`${backend.baseURL}/`);
    await page.getByTestId('nav-root-row').first().waitFor({ timeout: 120_000 });
    await page.getByTestId('nav-first-load').waitFor({ state: 'detached', timeout: 120_000 });
    await page.evaluate(() => { (window as unknown as { longTasks: number[] }).longTasks = []; });
    // The interface's state goes to the back end batched: count the requests "Expand all" makes.
    let statePosts = 0;
    page.on('request', (r) => { if (r.method() === 'POST' && new URL(r.url()).pathname === '/plugin/state/set_items') statePosts += 1; });
    // PROFILE=1: the page's JavaScript during "Expand all", top self times (an unminified build names them).
    const cdp = process.env.PROFILE ? await page.context().newCDPSession(page) : null;
    if (cdp) {
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
    }
    await page.getByTestId('nav-root-row').first().click({ button: 'right' });
    if (cdp) await cdp.send('Profiler.start');
    const t0 = Date.now();
    let expandMs = 0;
    // TRACE=expand: what the tasks of "Expand all" are made of (TRACE_TASK_MS: from which length they are
    // listed), the deferred write of the app data after it included.
    await traced(browser, page, 'expand', `${tmpdir()}/lumora-tree-expand.trace.json`, async () => {
      await page.getByRole('menuitem', { name: 'Expand all' }).click();
      await page.waitForFunction((n) => Number(document.querySelector('[data-testid="virtual-tree"]')?.getAttribute('data-rows')) >= n, FOLDERS);
      expandMs = Date.now() - t0;
      if (process.env.TRACE === 'expand' || cdp) await page.waitForTimeout(1200);
    });
    if (cdp) {
      const { profile } = await cdp.send('Profiler.stop');
      if (process.env.PROFILE_OUT) await writeFile(process.env.PROFILE_OUT, JSON.stringify(profile));
      const self = new Map<string, number>();
      const dt = profile.timeDeltas ?? [];
      const byId = new Map(profile.nodes.map((n) => [n.id, n]));
      (profile.samples ?? []).forEach((id, i) => {
        const f = byId.get(id)!.callFrame;
        const name = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}`;
        self.set(name, (self.get(name) ?? 0) + (dt[i] ?? 0) / 1000);
      });
      for (const [name, ms] of [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 25)) console.log(`  ${ms.toFixed(1)} ms  ${name}`);
    }
    await page.waitForTimeout(1500);
    const expandPosts = statePosts;
    // The reference in the same run: one save of the app data (20,000 flags) the
    // way its store persists it to local storage (parse, stringify, setItem).
    const saveMs = await page.evaluate(() => {
      const text = localStorage.getItem('lumora-app-storage') ?? '{}';
      const runs: number[] = [];
      for (let i = 0; i < 5; i += 1) {
        const t = performance.now();
        localStorage.setItem('lumora-bench-copy', JSON.stringify(JSON.parse(text)));
        runs.push(performance.now() - t);
      }
      localStorage.removeItem('lumora-bench-copy');
      return { median: runs.sort((a, b) => a - b)[2]!, bytes: text.length };
    });
    const expandTasks = await page.evaluate(() => {
      const w = window as unknown as { longTasks: number[]; frames: number[]; stopFrames?: boolean };
      const seen = w.longTasks;
      w.longTasks = [];
      let last = performance.now();
      const tick = (now: number) => { w.frames.push(now - last); last = now; if (!w.stopFrames) requestAnimationFrame(tick); };
      requestAnimationFrame(tick);
      return seen;
    });
    const box = await page.getByTestId('navigator').boundingBox();
    await page.mouse.move(box!.x + box!.width / 2, box!.y + box!.height - 100);
    let maxRows = 0;
    const phase = async (dy: number) => {
      const end = Date.now() + 4000;
      while (Date.now() < end) {
        await page.mouse.wheel(0, dy);
        await page.waitForTimeout(16);
        maxRows = Math.max(maxRows, await page.locator('[data-testid="navigator"] [data-testid="tree-row"]').count());
      }
    };
    await phase(400);
    const scrolled = await page.locator('[aria-label="Folders"]').first().evaluate((el) => el.scrollTop);
    await phase(-400);
    const r = await page.evaluate(() => {
      const w = window as unknown as { longTasks: number[]; frames: number[]; stopFrames?: boolean };
      w.stopFrames = true;
      const f = [...w.frames].sort((a, b) => a - b);
      return { longTasks: w.longTasks, p95: f[Math.floor(f.length * 0.95)] ?? NaN, frames: f.length };
    });
    console.log(`folders: ${FOLDERS} (depth ${DEPTH}), rows after expand: ${FOLDERS}`);
    const longest = (l: number[]) => (l.length ? Math.max(...l).toFixed(0) : '0');
    console.log(`expand all → all rows listed: ${expandMs} ms; long tasks: ${expandTasks.length} (longest ${longest(expandTasks)} ms)`);
    const longestExpand = expandTasks.length ? Math.max(...expandTasks) : 0;
    console.log(`local-storage save of the app data (${saveMs.bytes} chars): median ${saveMs.median.toFixed(0)} ms; longest task of expand all / save: ${(longestExpand / saveMs.median).toFixed(2)}x (target at most 1.0x)`);
    if (process.env.TRACE === 'expand') {
      // Every task of the phase, long or not, against the same save: the target is about the longest.
      const tasks = await mainTasks(`${tmpdir()}/lumora-tree-expand.trace.json`);
      console.log(`traced: longest tasks of expand all and its write ${tasks.slice(0, 5).map((t) => t.toFixed(1)).join(', ')} ms; longest / save: ${((tasks[0] ?? 0) / saveMs.median).toFixed(2)}x`);
    }
    console.log(`state/set_items requests of expand all: ${expandPosts}`);
    // Coalesced: the 20,000 flags reach the back end in one or two requests, not one per flag or per render.
    expect(expandPosts).toBeGreaterThanOrEqual(1);
    expect(expandPosts).toBeLessThanOrEqual(2);
    console.log(`scrolled to ${Math.round(scrolled)} px; DOM tree rows at most: ${maxRows}`);
    console.log(`long tasks during scroll: ${r.longTasks.length} (longest ${longest(r.longTasks)} ms)`);
    console.log(`rAF interval p95: ${r.p95.toFixed(1)} ms over ${r.frames} frames`);
    await page.close();
  } finally {
    await stop();
  }
});
