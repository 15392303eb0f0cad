import { test } from '@playwright/test';
import { stat, writeFile, mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { start } from '../e2e/backend';
import { appDataDir, ipc, rememberWorkspace, seedWorkspace } from '../e2e/ipc';
import { rgbPng } from '../e2e/png';
import { openCanvas } from './canvasPage';
import { profiled, traced } from './trace';

// "Save as image" of a canvas of 300 photograph-like images (200 × 150 each, a 20-column grid, every thumbnail in
// on screen), from the press of "Save as image" to the PNG on disk, in its phases: the dialog's
// preview (the file read, 300 textures loaded, the picture drawn in tiles and read back, the PNG
// encoded), then Save to the written file (the bytes sent to the back end and written). Reference,
// in the same page and run: the least a page does for the same picture, its 300 thumbnails fetched
// and decoded (createImageBitmap), drawn at the same places and size on a 2D canvas, encoded to PNG
// (toBlob) and the same bytes written through the same file command.
// PROFILE=export prints a JavaScript CPU profile of the export; TRACE=export a browser trace summed
// by event name. Run: LUMORA_BIN=... npx playwright test -c bench bench/canvas-export.bench.ts
const ITEMS = 300;
const COLS = 20;
const DIGITS = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz';
const orderKey = (i: number) => 'c' + DIGITS[Math.floor(i / 62) % 62] + DIGITS[i % 62];

test('canvas export of 300 images against a 2D-canvas reference', async ({ browser }) => {
  test.setTimeout(900_000);
  const { backend, stop } = await start();
  try {
    // photograph-like pictures, gradients with grain (GRAIN, a bit mask, 15): their board's PNG is tens
    // of megabytes, more than the back end's 32 MiB request takes in base64 (bench/README.md); the
    // generated JPEGs are flat blocks that compress to almost nothing
    let seed = 1;
    const grain = () => { seed = (seed * 1103515245 + 12345) & 0x7fffffff; return (seed >> 8) & (Number(process.env.GRAIN ?? 15)); };
    // PHOTOS=1 takes them (the interface writes their file in pieces; the reference's one request is
    // then over the limit and refused); without it the generated blocks
    const photos = !!process.env.PHOTOS;
    const extraFiles = photos ? Object.fromEntries(Array.from({ length: ITEMS }, (_, i) => [`photos/photo-${String(i).padStart(3, '0')}.png`,
      rgbPng(600, 450, (x, y) => [(x * 0.4 + i * 7 + grain()) & 255, (y * 0.5 + i * 3 + grain()) & 255, ((x + y) * 0.2 + grain()) & 255])])) : {};
    const seeded = await seedWorkspace(backend, { images: photos ? 0 : ITEMS, canvases: 1, name: 'CanvasExportBench', extraFiles });
    await ipc(backend, 'db_switch_workspace', { workspaceRoot: seeded.rootPath, appDataDir: appDataDir(backend), workspaceId: seeded.workspaceId });
    const images = await ipc<Array<{ id: string; thumbnailExt?: string; updatedAt: string }>>(backend, 'db_get_many_image', {});
    const canvases = await ipc<Array<{ id: string; name: string }>>(backend, 'db_get_many_canvas', {});
    await ipc(backend, 'db_close_workspace', {});
    const elements = images.map((r, i) => ({
      id: `e${i}`, type: 'image', imageEntityId: r.id, layerId: 'default', x: (i % COLS) * 220, y: -Math.floor(i / COLS) * 170,
      width: 200, height: 150, rotation: 0, index: orderKey(i), locked: false, opacity: 1,
    }));
    const doc = {
      version: 7, viewport: { x: 2090, y: -1190, zoom: 0.25 }, showGrid: true, isSelectionPanelOpen: false,
      layers: [{ id: 'default', name: 'Root', parentId: null, index: 'a0', opacity: 1, blendMode: 'normal', visible: true, locked: false }], elements,
    };
    await writeFile(join(seeded.rootPath, canvases[0]!.name), JSON.stringify(doc));

    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await rememberWorkspace(page, seeded);
    let thumbs = 0;
    page.on('requestfinished', (r) => { if (r.url().includes('/thumb')) thumbs += 1; });
    await openCanvas(page, backend, canvases[0]!.id);
    const t0 = Date.now();
    while (thumbs < 1 && Date.now() - t0 < 120_000) await page.waitForTimeout(200);
    // past the canvas thumbnail's own capture
    await page.waitForTimeout(8000);
    await mkdir(join(backend.home, 'exports'), { recursive: true });

    page.on('response', (r) => { if (r.url().includes('/plugin/fs/write_file')) console.log(`  write_file: ${r.status()}, request of ${((r.request().postDataBuffer()?.length ?? 0) / 1e6).toFixed(1)} MB`); });
    const rounds = Number(process.env.ROUNDS ?? 2);
    const lines: string[] = [];
    for (let round = 1; round <= rounds; round++) {
      const target = join(backend.home, 'exports', `board-${round}.png`);
      await writeFile(backend.dialogAnswers, JSON.stringify(target) + '\n', { flag: 'a' });
      const dialog = page.getByRole('dialog', { name: 'Save canvas as image' });
      let shown = 0; let saved = 0; let size = '';
      await traced(browser, page, process.env.TRACE === 'export' && round === rounds ? 'export' : '-', join(seeded.rootPath, '..', 'export-trace.json'), async () => {
        await profiled(page, process.env.PROFILE === 'export' && round === rounds ? 'export' : '-', async () => {
          const from = Date.now();
          await page.getByRole('button', { name: 'Save as image' }).click();
          await dialog.getByRole('img', { name: 'Canvas image preview' }).waitFor({ timeout: 300_000 });
          shown = Date.now() - from;
          size = (await dialog.getByText(/ px$/).textContent()) ?? '';
          const press = Date.now();
          await dialog.getByRole('button', { name: 'Save', exact: true }).click();
          const failed = page.getByText('Failed to save image');
          await Promise.race([dialog.waitFor({ state: 'detached', timeout: 300_000 }), failed.waitFor({ timeout: 300_000 }).then(() => { throw new Error('the save failed: "Failed to save image"'); })]);
          saved = Date.now() - press;
        });
      });
      const bytes = (await stat(target)).size;

      // the reference: the same picture the least way a page can make it, in the same page
      const ref = await page.evaluate(async ({ ids, cols, target }) => {
        const start = performance.now();
        const box = { left: -100, right: (cols - 1) * 220 + 100, top: 75, bottom: -Math.floor((ids.length - 1) / cols) * 170 - 75 };
        const bw = 1.12 * (box.right - box.left); const bh = 1.12 * (box.top - box.bottom);
        let s = Math.min(3, 8192 / bw, 8192 / bh);
        s = Math.max(s, 640 / Math.max(bw, bh));
        s = Math.min(s, 8192 / bw, 8192 / bh);
        const W = Math.min(8192, Math.round(bw * s)); const H = Math.min(8192, Math.round(bh * s));
        const bitmaps = await Promise.all(ids.map(async ({ url }) => createImageBitmap(await (await fetch(url, { credentials: 'include' })).blob())));
        const loaded = performance.now();
        const c = document.createElement('canvas');
        c.width = W; c.height = H;
        const ctx = c.getContext('2d')!;
        ctx.fillStyle = '#f0f0f0';
        ctx.fillRect(0, 0, W, H);
        const k = W / bw;
        const cx = (box.left + box.right) / 2; const cy = (box.top + box.bottom) / 2;
        ids.forEach((_, i) => {
          const x = (i % cols) * 220; const y = -Math.floor(i / cols) * 170;
          ctx.drawImage(bitmaps[i]!, W / 2 + (x - 100 - cx) * k, H / 2 - (y + 75 - cy) * k, 200 * k, 150 * k);
        });
        const drawn = performance.now();
        const blob = await new Promise<Blob>((r) => c.toBlob((b) => r(b!), 'image/png'));
        const encoded = performance.now();
        const buf = new Uint8Array(await blob.arrayBuffer());
        let bin = '';
        for (let i = 0; i < buf.length; i += 0x8000) bin += String.fromCharCode(...buf.subarray(i, i + 0x8000));
        // the path the save dialog granted, written over once ours is measured
        const r = await fetch('/plugin/fs/write_file', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ path: target, data: btoa(bin) }) });
        const written = performance.now();
        return { W, H, load: loaded - start, draw: drawn - loaded, encode: encoded - drawn, write: written - encoded, status: r.status, bytes: buf.length, total: written - start };
      }, { ids: images.map((r) => ({ url: `/thumb/${encodeURIComponent(join(seeded.dataPath ?? seeded.rootPath, 'lumora-thumbnails', r.id.slice(0, 2), r.id.slice(2, 4), `${r.id}.${r.thumbnailExt || 'webp'}`))}?v=${encodeURIComponent(r.updatedAt)}` })), cols: COLS, target });
      lines.push(`[canvas-export] round ${round}: ours ${size}, ${(bytes / 1e6).toFixed(1)} MB: Save as image to preview ${shown} ms, Save to written ${saved} ms, whole ${shown + saved} ms; reference ${ref.W} × ${ref.H}: load ${ref.load.toFixed(0)}, draw ${ref.draw.toFixed(0)}, encode ${ref.encode.toFixed(0)}, write ${ref.write.toFixed(0)} (status ${ref.status}, ${(ref.bytes / 1e6).toFixed(1)} MB), whole ${ref.total.toFixed(0)} ms; ratio ${((shown + saved) / ref.total).toFixed(2)}×`);
      console.log(lines.at(-1));
    }
    console.log(lines.join('\n'));
    await page.close();
  } finally {
    await stop();
  }
});
