// The Outline of a canvas of 1,000 elements scrolled from top to end by the wheel, against a
// plain @tanstack/react-virtual list of the same 1,000 rows (outline-list.entry.ts) mounted over
// the Outline's box in the same page, scrolled by the same wheel steps. For each: the long tasks
// (PerformanceObserver 'longtask': count and total), the animation-frame interval p50 / p95 and
// the most rows built at once (counted after every step). Target: the Outline's long tasks at
// most the plain list's. PROFILE=outline prints a JavaScript CPU profile of the last round's Outline scroll.
// Run: LUMORA_BIN=... npx playwright test -c bench canvas-outline
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test, type Page } from '@playwright/test';
import { build } from 'vite';
import { start } from '../e2e/backend';
import { appDataDir, ipc, rememberWorkspace, seedWorkspace } from '../e2e/ipc';
import { framesSince, openCanvas, sampler } from './canvasPage';
import { profiled, traced } from './trace';

const ITEMS = 1000;
const STEPS = 200;
const STEP_PX = 240;
const ROUNDS = Number(process.env.ROUNDS ?? 3);

/** Wheel steps over `list` (a selector) from its top to its end; figures from the first step to the frame after the last. */
async function scroll(page: Page, list: string) {
  await page.locator(list).evaluate((el) => { el.scrollTop = 0; });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const b = (await page.locator(list).boundingBox())!;
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
  const from = await page.evaluate(() => performance.now());
  let rows = 0;
  for (let i = 0; i < STEPS; i++) {
    await page.mouse.wheel(0, STEP_PX);
    rows = Math.max(rows, await page.locator(list).evaluate((el) => el.querySelectorAll('[role="treeitem"]').length));
  }
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const f = await page.evaluate(framesSince, from);
  const end = await page.locator(list).evaluate((el) => el.scrollTop + el.clientHeight >= el.scrollHeight - 1);
  return { ...f, rows, end };
}

test('the Outline of 1,000 elements scrolled against a plain virtual list', async ({ browser }) => {
  test.setTimeout(600_000);
  const web = fileURLToPath(new URL('..', import.meta.url));
  const outDir = mkdtempSync(join(tmpdir(), 'outline-list-'));
  await build({
    configFile: false, root: web, logLevel: 'warn', define: { 'process.env.NODE_ENV': '"production"' },
    build: { outDir, emptyOutDir: true, lib: { entry: join(web, 'bench/outline-list.entry.ts'), formats: ['iife'], name: 'outlineList', fileName: () => 'list.js' } },
  });
  const script = readFileSync(join(outDir, 'list.js'), 'utf8');

  const { backend, stop } = await start();
  try {
    const seeded = await seedWorkspace(backend, { images: 2, canvases: 1, name: 'CanvasOutlineBench' });
    await ipc(backend, 'db_switch_workspace', { workspaceRoot: seeded.rootPath, appDataDir: appDataDir(backend), workspaceId: seeded.workspaceId });
    const canvases = await ipc<Array<{ id: string; name: string }>>(backend, 'db_get_many_canvas', {});
    await ipc(backend, 'db_close_workspace', {});
    const base = { layerId: 'default', rotation: 0, locked: false, opacity: 1, visible: true, aspectRatioLocked: false };
    const doc = {
      version: 7, viewport: { x: 1200, y: -750, zoom: 0.4 }, showGrid: true, isLayerPanelOpen: true, isSelectionPanelOpen: false,
      layers: [{ id: 'default', name: 'Root', parentId: null, index: 'a0', opacity: 1, blendMode: 'normal', visible: true, locked: false }],
      elements: Array.from({ length: ITEMS }, (_, i) => ({
        ...base, id: `s${i}`, type: 'shape', shape: 'rectangle', x: (i % 40) * 60, y: -Math.floor(i / 40) * 60, width: 50, height: 50,
        index: `a${String(i).padStart(4, '0')}`, style: { fillColor: '#22c55e', strokeColor: 'transparent', strokeWidth: 0 },
      })),
    };
    await writeFile(join(seeded.rootPath, canvases[0]!.name), JSON.stringify(doc));

    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await rememberWorkspace(page, seeded);
    await page.addInitScript(sampler);
    await openCanvas(page, backend, canvases[0]!.id);
    const outline = '[data-testid="canvas-outline"] .canvas-outline-list';
    await page.locator(`${outline} [role="treeitem"]`).first().waitFor();
    // past the canvas thumbnail's own capture
    await page.waitForTimeout(7000);
    await page.evaluate(script);
    const box = (await page.locator(outline).boundingBox())!;

    const line = (name: string, r: Awaited<ReturnType<typeof scroll>>) =>
      `${name}: ${r.frames} frames in ${r.ms.toFixed(0)} ms, p50 ${r.p50.toFixed(1)} / p95 ${r.p95.toFixed(1)} ms, long tasks ${r.long} (${r.longMs.toFixed(0)} ms${r.at.length ? ` at ${r.at.join(', ')} ms` : ''}), at most ${r.rows} rows built${r.end ? '' : ', END NOT REACHED'}`;
    const rows: string[] = [];
    for (let round = 1; round <= ROUNDS; round++) {
      const plain = async () => {
        await page.evaluate((b) => (window as unknown as { mountPlainList: (b: unknown, n: number) => void }).mountPlainList(b.box, b.n), { box, n: ITEMS });
        await page.locator('[data-testid="plain-list"] [role="treeitem"]').first().waitFor();
        const r = await scroll(page, '[data-testid="plain-list"]');
        await page.evaluate(() => (window as unknown as { unmountPlainList: () => void }).unmountPlainList());
        return r;
      };
      // the order alternates, so neither list always scrolls first
      const theirs = round % 2 === 0 ? await plain() : null;
      let mine!: Awaited<ReturnType<typeof scroll>>;
      // TRACE=outline: every round's Outline scroll traced, its long tasks taken apart (each trace
      // tens of megabytes, removed with the build folder)
      await traced(browser, page, 'outline', join(outDir, `outline-trace-${round}.json`), async () => {
        await profiled(page, round === ROUNDS ? 'outline' : '', async () => { mine = await scroll(page, outline); });
      });
      const other = theirs ?? (await plain());
      rows.push(`[canvas-outline] round ${round}${theirs ? ' (plain list first)' : ''}, ${STEPS} wheel steps of ${STEP_PX} px: ${line('Outline', mine)}; ${line('plain list', other)}`);
      console.log(rows.at(-1));
      for (const [who, r] of [['Outline', mine], ['plain list', other]] as const) for (const f of r.loaf) console.log(`  ${who} long frame ${f}`);
    }
    console.log(rows.join('\n'));
    await page.close();
  } finally {
    await stop();
    rmSync(outDir, { recursive: true, force: true });
  }
});
