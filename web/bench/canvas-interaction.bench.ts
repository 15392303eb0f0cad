import { test, type Page } from '@playwright/test';
import { readFile, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { start } from '../e2e/backend';
import { appDataDir, ipc, rememberWorkspace, seedWorkspace } from '../e2e/ipc';
import { framesSince, openCanvas, sampler } from './canvasPage';
import { profiled, traced } from './trace';

// Five pointer paths on a canvas of 1,000 image elements (one per seeded image, 200 × 150, a
// 32-column grid, every thumbnail in), and the same five on the bare three.js page in
// bench/reference/ (the same 1,000 textured quads, camera and surface box), in the same browser:
//  - a marquee from an empty corner over all 1,000 elements;
//  - a 2,000-point pen stroke;
//  - a drag of 50 selected elements (a 10 × 5 block), a rotation of them by the zone beyond the
//    top-right corner, a resize of them by the right edge.
// For each: the animation-frame interval p50 / p95 and the long tasks (PerformanceObserver
// 'longtask': count and total) from the press to the release. Each edit is undone between paths.
// With TRACE=<path name> a browser trace of that path on the canvas is summed by event name; with
// PROFILE=<path name> a JavaScript CPU profile of it is summed by function; ONLY=<names> runs
// only those paths (comma-separated first words).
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

async function measure(page: Page, points: Pt[]) {
  await page.mouse.move(points[0]!.x, points[0]!.y);
  const from = await page.evaluate(() => performance.now());
  await page.mouse.down();
  for (const p of points.slice(1)) await page.mouse.move(p.x, p.y);
  await page.mouse.up();
  // the frame after the release
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  return page.evaluate(framesSince, from);
}

test('canvas interaction against a bare three.js page', async ({ browser }) => {
  // each pointer move waits for the page to take it: the 2,000-point stroke alone can take minutes
  test.setTimeout(1_200_000);
  const { backend, stop } = await start();
  try {
    const seeded = await seedWorkspace(backend, { images: ITEMS, canvases: 1, name: 'CanvasInteractionBench' });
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
    await writeFile(join(seeded.rootPath, canvases[0]!.name), JSON.stringify(doc));

    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await rememberWorkspace(page, seeded);
    await page.addInitScript(sampler);
    let thumbs = 0;
    page.on('requestfinished', (r) => { if (r.url().includes('/thumb/') && r.url().includes('lumora-thumbnails')) thumbs += 1; });
    await openCanvas(page, backend, canvases[0]!.id);
    const t0 = Date.now();
    while (thumbs < ITEMS && Date.now() - t0 < 300_000) await page.waitForTimeout(200);
    // past the canvas thumbnail's own capture, 5 s after the last arrival
    await page.waitForTimeout(7000);
    const surface = page.getByRole('application');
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
        before: async (p) => { await surface.focus(); await p.keyboard.press('p'); await p.waitForTimeout(300); },
        after: async (p) => { await p.waitForTimeout(1000); await undo(p); await p.keyboard.press('Escape'); await p.waitForTimeout(500); },
      },
      { name: 'drag 50', select: block, before: selectBlock, points: Array.from({ length: 201 }, (_, i) => { const o = at(0, 0); return { x: o.x + 150 * Math.sin((i / 200) * Math.PI), y: o.y + 40 * (1 - Math.cos((i / 200) * Math.PI * 2)) }; }), after: undo },
      { name: 'rotate 50', select: block, before: selectBlock, points: Array.from({ length: 201 }, (_, i) => { const a = a0 + (i / 200) * Math.PI; return { x: cs.x + radius * Math.cos(a), y: cs.y + radius * Math.sin(a) }; }), after: undo },
      { name: 'resize 50', select: block, before: selectBlock, points: Array.from({ length: 201 }, (_, i) => ({ x: edge.x + 200 * Math.sin((i / 200) * Math.PI), y: edge.y })), after: undo },
    ];
    // NOGRID=1: the turn and the stretch once more with the canvas's grid hidden (Ctrl+'), the one
    // thing the canvas draws that the reference does not
    if (process.env.NOGRID) {
      const grid = async (p: Page) => { await surface.focus(); await p.keyboard.press("Control+'"); await p.waitForTimeout(500); };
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
    for (const path of paths.filter((p) => !only || only.includes(p.name.split(' ')[0]!))) {
      await page.bringToFront();
      await path.before?.(page);
      let mine = await measure(page, path.points);
      if (process.env.PROFILE === path.name.split(' ')[0]) {
        await path.after?.(page);
        await path.before?.(page);
        await profiled(page, path.name.split(' ')[0]!, async () => { mine = await measure(page, path.points); });
      }
      if (process.env.TRACE === path.name.split(' ')[0]) {
        // the same path once more, traced
        await path.after?.(page);
        await path.before?.(page);
        await traced(browser, page, path.name.split(' ')[0]!, join(seeded.rootPath, '..', `${path.name.split(' ')[0]}-trace.json`), async () => { mine = await measure(page, path.points); });
      }
      const selected = await surface.getAttribute('data-selected');
      await path.after?.(page);
      await ref.bringToFront();
      await ref.evaluate(([m, sel]) => (window as unknown as { setMode: (m: string, s?: number[]) => void }).setMode(m as string, sel as number[] | undefined), [path.mode ?? path.name.split(' ')[0]!, path.select ?? []] as const);
      const theirs = await measure(ref, path.points);
      const hits = await ref.evaluate(() => (window as unknown as { hits?: number }).hits ?? null);
      const f = (r: typeof mine) => `${r.frames} frames in ${r.ms.toFixed(0)} ms, p50 ${r.p50.toFixed(1)} / p95 ${r.p95.toFixed(1)} ms, long tasks ${r.long} (${r.longMs.toFixed(0)} ms)`;
      rows.push(`[canvas-interaction] ${path.name} (${path.points.length} points; canvas selected ${selected}${hits !== null && path.name === 'marquee' ? `, reference inside ${hits}` : ''}): canvas ${f(mine)}; reference ${f(theirs)}; p95 ratio ${(mine.p95 / theirs.p95).toFixed(2)}×`);
      console.log(rows.at(-1));
    }
    console.log(rows.join('\n'));
    await ref.close();
    await page.close();
  } finally {
    await stop();
  }
});
