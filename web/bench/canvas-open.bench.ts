import { test } from '@playwright/test';
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { start } from '../e2e/backend';
import { appDataDir, ipc, rememberWorkspace, seedWorkspace } from '../e2e/ipc';
import { serveLocalBuild } from '../e2e/localBuild';

// A canvas of ITEMS image elements (default 1000, one per seeded image) on a
// seeded workspace:
//  - raw db_get_entities_by_ids for the same ids from Node, same run;
//  - route → editor ready (the loading overlay gone);
//  - the most thumbnail and original-file requests in flight at once;
//  - WebGL draw calls during 2 s of idle after ready (should be 0);
//  - one edit → "Saved" (autosave).
// Run: ITEMS=1000 LUMORA_BIN=... npx playwright test -c bench canvas-open
const ITEMS = Number(process.env.ITEMS ?? 1000);
const DIGITS = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz';
// "c" heads a 3-digit integer key, so keys of one length sort by number
const orderKey = (i: number) => 'c' + DIGITS[Math.floor(i / 3844) % 62] + DIGITS[Math.floor(i / 62) % 62] + DIGITS[i % 62];

test('canvas of many images to ready', async ({ browser }) => {
  const { backend, stop } = await start();
  try {
    const seeded = await seedWorkspace(backend, { images: ITEMS, canvases: 1, name: 'CanvasBench' });
    await ipc(backend, 'db_switch_workspace', { workspaceRoot: seeded.rootPath, appDataDir: appDataDir(backend), workspaceId: seeded.workspaceId });
    const images = await ipc<Array<{ id: string }>>(backend, 'db_get_many_image', {});
    const canvases = await ipc<Array<{ id: string; name: string }>>(backend, 'db_get_many_canvas', {});
    const ids = images.map((r) => r.id);
    let raw = NaN;
    try {
      const t0 = performance.now();
      await ipc(backend, 'db_get_entities_by_ids', { ids, projection: null, omit: null });
      raw = performance.now() - t0;
    } catch (error) {
      console.log(`db_get_entities_by_ids: ${(error as Error).message.slice(0, 80)}`);
    }
    await ipc(backend, 'db_close_workspace', {});
    const cols = Math.ceil(Math.sqrt(ids.length));
    const doc = {
      version: 7, viewport: { x: 0, y: 0, zoom: 1 }, showGrid: true,
      layers: [{ id: 'default', name: 'Root', parentId: null, index: 'a0', opacity: 1, blendMode: 'normal', visible: true, locked: false }],
      elements: ids.map((id, i) => ({
        id: `e${i}`, type: 'image', imageEntityId: id, layerId: 'default', x: (i % cols) * 220, y: -Math.floor(i / cols) * 220,
        width: 200, height: 150, rotation: 0, index: orderKey(i), locked: false, opacity: 1,
      })),
    };
    await writeFile(join(seeded.rootPath, canvases[0]!.name), JSON.stringify(doc));

    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await rememberWorkspace(page, seeded);
    await serveLocalBuild(page, backend);
    await page.addInitScript(() => {
      const w = window as unknown as { draws: number };
      w.draws = 0;
      for (const proto of [WebGL2RenderingContext.prototype]) {
        for (const name of ['drawArrays', 'drawElements', 'drawArraysInstanced', 'drawElementsInstanced'] as const) {
          const orig = proto[name] as (...a: unknown[]) => void;
          (proto as unknown as Record<string, unknown>)[name] = function (this: unknown, ...a: unknown[]) { w.draws += 1; return orig.apply(this, a); };
        }
      }
    });
    const inFlight = { thumb: 0, full: 0, peakThumb: 0, peakFull: 0 };
    const kind = (url: string) => (url.includes('/thumb/') && url.includes('lumora-thumbnails') ? 'thumb' : url.includes('/original/') ? 'full' : null);
    page.on('request', (r) => { const k = kind(r.url()); if (!k) return; inFlight[k] += 1; if (k === 'thumb') inFlight.peakThumb = Math.max(inFlight.peakThumb, inFlight.thumb); else inFlight.peakFull = Math.max(inFlight.peakFull, inFlight.full); });
    const done = (r: { url: () => string }) => { const k = kind(r.url()); if (k) inFlight[k] -= 1; };
    page.on('requestfinished', done);
    page.on('requestfailed', done);
    await page.goto(`${backend.baseURL}/?token=${backend.token}`);
    await page.getByTestId('app-shell').waitFor({ timeout: 120_000 });
    const t0 = Date.now();
    await page.evaluate((to) => { history.pushState({}, '', to); dispatchEvent(new PopStateEvent('popstate')); }, `/canvas/${canvases[0]!.id}`);
    await page.getByTestId('canvas-editor').waitFor({ timeout: 60_000 });
    await page.getByRole('status').filter({ hasText: 'Loading canvas' }).waitFor({ state: 'detached', timeout: 120_000 });
    const ready = Date.now() - t0;
    await page.waitForTimeout(1500);
    const before = await page.evaluate(() => (window as unknown as { draws: number }).draws);
    await page.waitForTimeout(2000);
    const idle = (await page.evaluate(() => (window as unknown as { draws: number }).draws)) - before;
    const surface = page.getByRole('application');
    await surface.focus();
    await page.keyboard.press('r');
    const t1 = Date.now();
    await page.mouse.click(640, 400);
    await page.getByText('Saved', { exact: true }).waitFor({ timeout: 30_000 });
    const save = Date.now() - t1;
    console.log(`images: ${ids.length}`);
    console.log(`raw db_get_entities_by_ids (${ids.length} ids): ${raw.toFixed(0)} ms`);
    console.log(`route → ready: ${ready} ms`);
    console.log(`most loads at once: thumbnails ${inFlight.peakThumb}, originals ${inFlight.peakFull}`);
    console.log(`WebGL draw calls in 2 s idle: ${idle}`);
    console.log(`edit → Saved: ${save} ms`);
    await page.close();
  } finally {
    await stop();
  }
});
