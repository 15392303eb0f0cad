import { test, type Page } from '@playwright/test';
import { readFile, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { start } from '../e2e/backend';
import { appDataDir, ipc, rememberWorkspace, seedWorkspace } from '../e2e/ipc';
import { framesSince, openCanvas, sampler } from './canvasPage';
import { perfOf, profiled, traced } from './trace';

// Five pointer paths on a canvas of 1,000 image elements (one per seeded image, 200 × 150, a
// 32-column grid, every thumbnail in), and the same five on the bare three.js page in
// bench/reference/ (the same 1,000 textured quads, camera and surface box), in the same browser:
//  - a marquee from an empty corner over all 1,000 elements;
//  - a 2,000-point pen stroke;
//  - a drag of 50 selected elements (a 10 × 5 block), a rotation of them by the zone beyond the
//    top-right corner, a resize of them by the right edge.
// For each: the animation-frame interval p50 / p95 and the long tasks (PerformanceObserver
// 'longtask': count and total) from the press to the release. Each edit is undone between paths.
// Beside the frames, the processor time of the browser's renderers and of its GPU process (where
// the software renderer draws) over each path: on a shared machine the frame intervals follow the
// load, the work done much less.
// With TRACE=<path name> a browser trace of that path on the canvas is summed by event name; with
// PROFILE=<path name> a JavaScript CPU profile of it is summed by function; with PERF=<path name>
// `perf` samples of the GPU process on the canvas and the reference; ONLY=<names> runs only those
// paths (comma-separated first words); REPEAT=<n> runs them n times over from a fresh page each
// round, with the median ratios; COMPARE_DIST=<folder> measures a second interface build on a
// canvas of its own beside the first (LUMORA_WEB_DIST), path by path.
// Run: LUMORA_BIN=... npx playwright test -c bench canvas-interaction
const ITEMS = 1000;
const COLS = 32;
const DIGITS = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz';
const orderKey = (i: number) => 'c' + DIGITS[Math.floor(i / 3844) % 62] + DIGITS[Math.floor(i / 62) % 62] + DIGITS[i % 62];
// the whole grid in view (7,020 × 6,970 world units), not the untouched view that is fitted on opening
const VIEW = { x: 3410, y: -3410, zoom: 0.08 };
const HERE = dirname(fileURLToPath(import.meta.url));

type Box = { x: number; y: number; width: number; height: number };
type Pt = { x: number; y: number };
type Path = { name: string; mode?: string; points: Pt[]; select?: number[]; before?: (page: Page) => Promise<void>; after?: (page: Page) => Promise<void> };

// The processor time the browser's renderers and its GPU process spent, in seconds: on a machine
// shared with other work the frame intervals follow the load, the work done much less.
async function cpuNow(page: Page): Promise<{ renderer: number; gpu: number }> {
  const cdp = await page.context().browser()!.newBrowserCDPSession();
  const { processInfo } = (await cdp.send('SystemInfo.getProcessInfo')) as { processInfo: Array<{ type: string; cpuTime: number }> };
  await cdp.detach();
  const sum = (t: string) => processInfo.filter((p) => p.type === t).reduce((a, p) => a + p.cpuTime, 0);
  return { renderer: sum('renderer'), gpu: sum('GPU') };
}

async function measure(page: Page, points: Pt[]) {
  await page.mouse.move(points[0]!.x, points[0]!.y);
  const cpu0 = await cpuNow(page);
  const from = await page.evaluate(() => performance.now());
  await page.mouse.down();
  for (const p of points.slice(1)) await page.mouse.move(p.x, p.y);
  await page.mouse.up();
  // the frame after the release
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const r = await page.evaluate(framesSince, from);
  const cpu1 = await cpuNow(page);
  return { ...r, cpuRenderer: cpu1.renderer - cpu0.renderer, cpuGpu: cpu1.gpu - cpu0.gpu };
}

test('canvas interaction against a bare three.js page', async ({ browser }) => {
  // each pointer move waits for the page to take it: the 2,000-point stroke alone can take minutes
  test.setTimeout(1_200_000);
  const { backend, stop } = await start();
  try {
    const seeded = await seedWorkspace(backend, { images: ITEMS, canvases: 2, name: 'CanvasInteractionBench' });
    await ipc(backend, 'db_switch_workspace', { workspaceRoot: seeded.rootPath, appDataDir: appDataDir(backend), workspaceId: seeded.workspaceId });
    const images = await ipc<Array<{ id: string }>>(backend, 'db_get_many_image', {});
    const canvases = await ipc<Array<{ id: string; name: string }>>(backend, 'db_get_many_canvas', {});
    await ipc(backend, 'db_close_workspace', {});
    const doc = {
      version: 7, viewport: VIEW, showGrid: true, isSelectionPanelOpen: false,
      layers: [{ id: 'default', name: 'Root', parentId: null, index: 'a0', opacity: 1, blendMode: 'normal', visible: true, locked: false }],
      elements: images.map((r, i) => ({
        id: `e${i}`, type: 'image', imageEntityId: r.id, layerId: 'default', x: (i % COLS) * 220, y: -Math.floor(i / COLS) * 220,
        width: 200, height: 150, rotation: 0, index: orderKey(i), locked: false, opacity: 1,
      })),
    };
    // a canvas for each compared build: two editors of one file would take each other's saves
    for (const c of canvases) await writeFile(join(seeded.rootPath, c.name), JSON.stringify(doc));

    // COMPARE_DIST=<folder>: a second interface build opened beside the first, each path measured on
    // both and on the reference, in turn
    const open = async (dist: string | undefined, canvas: { id: string }) => {
      const was = process.env.LUMORA_WEB_DIST;
      if (dist) process.env.LUMORA_WEB_DIST = dist;
      const p = await browser.newPage({ viewport: { width: 1280, height: 800 } });
      await rememberWorkspace(p, seeded);
      await p.addInitScript(sampler);
      let thumbs = 0;
      let last = Date.now();
      p.on('requestfinished', (r) => { if (r.url().includes('/thumb')) { thumbs += 1; last = Date.now(); } });
      await openCanvas(p, backend, canvas.id);
      if (dist) process.env.LUMORA_WEB_DIST = was;
      const t0 = Date.now();
      // thumbnails come many to a request: in once none has come for 3 s
      while (Date.now() - t0 < 300_000 && (thumbs === 0 || Date.now() - last < 3000)) await p.waitForTimeout(200);
      // past the canvas thumbnail's own capture, 5 s after the last arrival
      await p.waitForTimeout(7000);
      return p;
    };
    let page = await open(undefined, canvases[0]!);
    let other = process.env.COMPARE_DIST ? await open(process.env.COMPARE_DIST, canvases[1]!) : null;
    let surface = page.getByRole('application');
    const box: Box = (await surface.boundingBox())!;
    const at = (x: number, y: number): Pt => ({ x: box.x + box.width / 2 + (x - VIEW.x) * VIEW.zoom, y: box.y + box.height / 2 - (y - VIEW.y) * VIEW.zoom });
    const line = (a: Pt, b: Pt, n: number) => Array.from({ length: n + 1 }, (_, i) => ({ x: a.x + ((b.x - a.x) * i) / n, y: a.y + ((b.y - a.y) * i) / n }));

    // the 10 × 5 block of the grid's first columns and rows: bounds -100…2,080 × -955…75
    const block = Array.from({ length: 50 }, (_, k) => (k % 10) + Math.floor(k / 10) * COLS);
    const frame = { l: -100, r: 2080, t: 75, b: -955 };
    const c = { x: (frame.l + frame.r) / 2, y: (frame.t + frame.b) / 2 };
    const rotFrom = (() => { const p = at(frame.r, frame.t); return { x: p.x + 12 / Math.SQRT2, y: p.y - 12 / Math.SQRT2 }; })();
    const cs = at(c.x, c.y);
    const radius = Math.hypot(rotFrom.x - cs.x, rotFrom.y - cs.y);
    const a0 = Math.atan2(rotFrom.y - cs.y, rotFrom.x - cs.x);
    const edge = at(frame.r, c.y);
    const undo = async (p: Page) => { await p.keyboard.press('Control+z'); await p.waitForTimeout(1500); };
    const selectBlock = async (p: Page) => {
      await measure(p, line(at(-150, 150), at(2095, -1000), 20));
      await p.waitForFunction(() => document.querySelector('[role="application"]')?.getAttribute('data-selected') === '50', null, { timeout: 15_000 });
    };
    const paths: Path[] = [
      { name: 'marquee', points: line(at(-300, 300), at(7300, -7200), 200), after: async (p) => { await p.keyboard.press('Escape'); await p.waitForTimeout(1000); } },
      {
        name: 'stroke', points: Array.from({ length: 2000 }, (_, i) => at(-200 + i * 3.6, -3400 + Math.sin(i / 60) * 2500)),
        before: async (p) => { await p.getByRole('application').focus(); await p.keyboard.press('p'); await p.waitForTimeout(300); },
        after: async (p) => { await p.waitForTimeout(1000); await undo(p); await p.keyboard.press('Escape'); await p.waitForTimeout(500); },
      },
      { name: 'drag 50', select: block, before: selectBlock, points: Array.from({ length: 201 }, (_, i) => { const o = at(0, 0); return { x: o.x + 150 * Math.sin((i / 200) * Math.PI), y: o.y + 40 * (1 - Math.cos((i / 200) * Math.PI * 2)) }; }), after: undo },
      { name: 'rotate 50', select: block, before: selectBlock, points: Array.from({ length: 201 }, (_, i) => { const a = a0 + (i / 200) * Math.PI; return { x: cs.x + radius * Math.cos(a), y: cs.y + radius * Math.sin(a) }; }), after: undo },
      { name: 'resize 50', select: block, before: selectBlock, points: Array.from({ length: 201 }, (_, i) => ({ x: edge.x + 200 * Math.sin((i / 200) * Math.PI), y: edge.y })), after: undo },
    ];
    // NOGRID=1: the turn and the stretch once more with the canvas's grid hidden (Ctrl+'), the one
    // thing the canvas draws that the reference does not
    if (process.env.NOGRID) {
      const grid = async (p: Page) => { await p.getByRole('application').focus(); await p.keyboard.press("Control+'"); await p.waitForTimeout(500); };
      for (const name of ['rotate', 'resize']) {
        const like = paths.find((x) => x.name.startsWith(name))!;
        paths.push({ ...like, name: `${name}-nogrid 50`, mode: name, before: async (p) => { await grid(p); await like.before!(p); }, after: async (p) => { await like.after!(p); await grid(p); } });
      }
    }

    // the reference page: its own origin, answered from the disk
    const ref = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await ref.addInitScript(sampler);
    const files: Record<string, string> = {
      'quads.html': join(HERE, 'reference', 'quads.html'), 'quads.js': join(HERE, 'reference', 'quads.js'),
      'three.module.js': join(HERE, '..', 'node_modules', 'three', 'build', 'three.module.js'), 'three.core.js': join(HERE, '..', 'node_modules', 'three', 'build', 'three.core.js'),
    };
    await ref.route('http://reference.bench/**', async (route) => {
      const name = new URL(route.request().url()).pathname.slice(1);
      const path = files[name];
      if (!path) return route.fulfill({ status: 404 });
      await route.fulfill({ body: await readFile(path), contentType: name.endsWith('.html') ? 'text/html' : 'text/javascript' });
    });
    await ref.goto('http://reference.bench/quads.html');
    await ref.waitForFunction(() => 'setup' in window);
    await ref.evaluate((a) => (window as unknown as { setup: (a: unknown) => number }).setup(a), { box, viewport: VIEW, items: ITEMS, cols: COLS });
    await ref.waitForTimeout(2000);

    const inside = (p: Pt) => p.x >= box.x && p.y >= box.y && p.x <= box.x + box.width && p.y <= box.y + box.height;
    const outside = paths.filter((p) => !p.points.every(inside)).map((p) => p.name);
    if (outside.length) throw new Error(`${outside.join(', ')}: points outside the surface ${JSON.stringify(box)}`);
    const rows: string[] = [];
    const only = process.env.ONLY?.split(',');
    // REPEAT=n: each path n times over (the canvas, then the reference), and the median p95 ratio
    const repeat = Number(process.env.REPEAT ?? 1);
    const ratios = new Map<string, number[]>();
    const chosen = paths.filter((p) => !only || only.includes(p.name.split(' ')[0]!));
    // each round after the first starts from the stored board again, in fresh pages
    const fresh = async () => {
      await page.close();
      await other?.close();
      await new Promise((r) => setTimeout(r, 1000));
      for (const c of canvases) await writeFile(join(seeded.rootPath, c.name), JSON.stringify(doc));
      page = await open(undefined, canvases[0]!);
      other = process.env.COMPARE_DIST ? await open(process.env.COMPARE_DIST, canvases[1]!) : null;
      surface = page.getByRole('application');
    };
    for (const [k, path] of Array.from({ length: repeat }, () => chosen).flat().entries()) {
      if (k > 0 && k % chosen.length === 0) await fresh();
      await page.bringToFront();
      await path.before?.(page);
      const perfHere = process.env.PERF === path.name.split(' ')[0];
      let mine = perfHere ? await perfOf(page, `${path.name.split(' ')[0]}-canvas`, () => measure(page, path.points)) : await measure(page, path.points);
      if (process.env.PROFILE === path.name.split(' ')[0]) {
        await path.after?.(page);
        await path.before?.(page);
        await profiled(page, path.name.split(' ')[0]!, async () => { mine = await measure(page, path.points); });
      }
      if (process.env.TRACE === path.name.split(' ')[0]) {
        // the same path once more, traced
        await path.after?.(page);
        await path.before?.(page);
        await traced(browser, page, path.name.split(' ')[0]!, join(process.env.TRACE_DIR ?? join(seeded.rootPath, '..'), `${path.name.split(' ')[0]}-trace.json`), async () => { mine = await measure(page, path.points); });
      }
      const selected = await surface.getAttribute('data-selected');
      await path.after?.(page);
      let second: typeof mine | null = null;
      if (other) {
        await other.bringToFront();
        await path.before?.(other);
        second = await measure(other, path.points);
        await path.after?.(other);
      }
      await ref.bringToFront();
      await ref.evaluate(([m, sel]) => (window as unknown as { setMode: (m: string, s?: number[]) => void }).setMode(m as string, sel as number[] | undefined), [path.mode ?? path.name.split(' ')[0]!, path.select ?? []] as const);
      const theirs = perfHere ? await perfOf(ref, `${path.name.split(' ')[0]}-reference`, () => measure(ref, path.points)) : await measure(ref, path.points);
      const hits = await ref.evaluate(() => (window as unknown as { hits?: number }).hits ?? null);
      const f = (r: typeof mine) => `${r.frames} frames in ${r.ms.toFixed(0)} ms, p50 ${r.p50.toFixed(1)} / p95 ${r.p95.toFixed(1)} ms, long tasks ${r.long} (${r.longMs.toFixed(0)} ms), processor time renderers ${r.cpuRenderer.toFixed(1)} s + GPU ${r.cpuGpu.toFixed(1)} s`;
      rows.push(`[canvas-interaction] ${path.name} (${path.points.length} points; canvas selected ${selected}${hits !== null && path.name === 'marquee' ? `, reference inside ${hits}` : ''}): canvas ${f(mine)}; reference ${f(theirs)}; p95 ratio ${(mine.p95 / theirs.p95).toFixed(2)}×${second ? `; compared build ${f(second)}, p95 ratio ${(second.p95 / theirs.p95).toFixed(2)}×` : ''}`);
      console.log(rows.at(-1));
      ratios.set(path.name, [...(ratios.get(path.name) ?? []), mine.p95 / theirs.p95]);
      if (second) ratios.set(`${path.name} (compared build)`, [...(ratios.get(`${path.name} (compared build)`) ?? []), second.p95 / theirs.p95]);
      const work = (r: typeof mine) => r.cpuRenderer + r.cpuGpu;
      ratios.set(`${path.name} processor time`, [...(ratios.get(`${path.name} processor time`) ?? []), work(mine) / work(theirs)]);
      if (second) ratios.set(`${path.name} processor time (compared build)`, [...(ratios.get(`${path.name} processor time (compared build)`) ?? []), work(second) / work(theirs)]);
    }
    console.log(rows.join('\n'));
    if (repeat > 1) {
      for (const [name, r] of ratios) {
        const sorted = [...r].sort((a, b) => a - b);
        console.log(`[canvas-interaction] ${name}: ratios to the reference ${r.map((x) => x.toFixed(2)).join(', ')}; median ${sorted[Math.floor(sorted.length / 2)]!.toFixed(2)}×`);
      }
    }
    await ref.close();
    await other?.close();
    await page.close();
  } finally {
    await stop();
  }
});
