// The canvas's thumbnails in batches against a real back end: a canvas of
// many images asks for them in a few batched requests, an image whose
// thumbnail file is gone is given up alone while the rest are drawn, and a
// large image shown large gets its full picture at a level that grows with
// the zoom.
import { rm, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { expect, start, test } from './backend';
import { appDataDir, ipc, rememberWorkspace, seedWorkspace } from './ipc';
import { serveLocalBuild } from './localBuild';
import { rgbPng } from './png';
import { saveShot, shotsWanted } from './screenshots';

const IMAGES = 80;

test('a canvas of many images loads its thumbnails in batches', async ({ browser }, testInfo) => {
  test.setTimeout(600_000);
  const { backend, stop } = await start();
  try {
    const big = rgbPng(2400, 1800, (x, y) => [(x >> 4) & 255, (y >> 4) & 255, 128]);
    const seeded = await seedWorkspace(backend, { images: IMAGES - 1, canvases: 1, name: 'CanvasThumbs', extraFiles: { 'large.png': big } });
    await ipc(backend, 'db_switch_workspace', { workspaceRoot: seeded.rootPath, appDataDir: appDataDir(backend), workspaceId: seeded.workspaceId });
    const images = await ipc<Array<{ id: string; name: string; thumbnailExt?: string }>>(backend, 'db_get_many_image', {});
    const canvases = await ipc<Array<{ id: string; name: string }>>(backend, 'db_get_many_canvas', {});
    await ipc(backend, 'db_close_workspace', {});
    expect(images).toHaveLength(IMAGES);
    const large = images.find((i) => i.name === 'large.png')!;
    // One thumbnail file gone: the batch answers it missing, the rest unaffected.
    const gone = images.find((i) => i !== large)!;
    const shard = join(seeded.rootPath, 'lumora-thumbnails', gone.id.slice(0, 2), gone.id.slice(2, 4));
    await rm(join(shard, `${gone.id}.${gone.thumbnailExt || 'webp'}`), { force: true });

    // The large image at the centre, shown 800 px wide at the stored zoom; the others around it.
    const others = images.filter((i) => i !== large);
    const elements = [large, ...others].map((img, i) => ({
      id: `e${i}`, type: 'image', imageEntityId: img.id, layerId: 'default',
      x: i === 0 ? 0 : ((i - 1) % 10) * 60 - 270, y: i === 0 ? 0 : -120 - Math.floor((i - 1) / 10) * 50,
      width: i === 0 ? 200 : 50, height: i === 0 ? 150 : 40, rotation: 0, index: `a${String(i).padStart(3, '0')}`, locked: false, opacity: 1,
    }));
    const doc = {
      version: 7, viewport: { x: 0, y: 0, zoom: 4 }, showGrid: false, elements,
      layers: [{ id: 'default', name: 'Root', parentId: null, index: 'a0', opacity: 1, blendMode: 'normal', visible: true, locked: false }],
    };
    await writeFile(join(seeded.rootPath, canvases[0]!.name), JSON.stringify(doc));

    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await rememberWorkspace(page, seeded);
    await serveLocalBuild(page, backend);
    // Image textures uploaded from decoded bitmaps, by texture, and the longer side of each upload.
    await page.addInitScript(() => {
      const w = window as unknown as { bitmaps: Set<WebGLTexture>; sides: number[] };
      w.bitmaps = new Set();
      w.sides = [];
      const proto = WebGL2RenderingContext.prototype;
      const bound = new WeakMap<WebGL2RenderingContext, WebGLTexture | null>();
      const bind = proto.bindTexture;
      proto.bindTexture = function (this: WebGL2RenderingContext, target: number, t: WebGLTexture | null) { if (target === this.TEXTURE_2D) bound.set(this, t); return bind.call(this, target, t); };
      // three.js uploads pictures with texImage2D or, into texStorage2D storage, texSubImage2D.
      for (const name of ['texImage2D', 'texSubImage2D'] as const) {
        const upload = proto[name] as (...a: unknown[]) => void;
        (proto as unknown as Record<string, (...a: unknown[]) => void>)[name] = function (this: WebGL2RenderingContext, ...a: unknown[]) {
          const t = bound.get(this);
          const bitmap = a.find((x): x is ImageBitmap => x instanceof ImageBitmap);
          if (t && bitmap && !w.bitmaps.has(t)) { w.bitmaps.add(t); w.sides.push(Math.max(bitmap.width, bitmap.height)); }
          return upload.apply(this, a);
        };
      }
    });
    const batches: string[][] = [];
    const singles: string[] = [];
    const ids = images.map((i) => i.id);
    // The canvas fetches its pictures; the dashboard's recent files, shown before it and still
    // loading as it opens, load theirs as images.
    let onCanvas = false;
    page.on('request', (r) => {
      if (!onCanvas || r.resourceType() !== 'fetch') return;
      const u = new URL(r.url());
      if (u.pathname === '/thumbs') batches.push(u.searchParams.getAll('f'));
      else if (u.pathname.startsWith('/thumb/') && ids.some((id) => decodeURIComponent(u.pathname).includes(`/${id}.`))) singles.push(u.pathname);
    });
    const warnings: string[] = [];
    page.on('console', (m) => { if (m.text().includes('[Canvas]')) warnings.push(m.text()); });

    await page.goto(`${backend.baseURL}/?token=${backend.token}`);
    if (process.env.LUMORA_WEB_DIST) await page.goto(`${backend.baseURL}/`);
    await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 120_000 });
    onCanvas = true;
    await page.evaluate((to) => { history.pushState({}, '', to); dispatchEvent(new PopStateEvent('popstate')); }, `/canvas/${canvases[0]!.id}`);
    await expect(page.getByTestId('canvas-editor')).toBeVisible({ timeout: 60_000 });
    await expect(page.getByRole('status').filter({ hasText: 'Loading canvas' })).toHaveCount(0, { timeout: 120_000 });

    // Every thumbnail but the missing one is drawn, all asked for in batches.
    const drawn = () => page.evaluate(() => (window as unknown as { bitmaps: Set<WebGLTexture> }).bitmaps.size);
    await expect.poll(drawn, { timeout: 60_000 }).toBeGreaterThanOrEqual(IMAGES - 1);
    await expect.poll(() => warnings.some((w) => w.includes('Thumbnail texture failed') && w.includes(gone.id)), { timeout: 30_000 }).toBe(true);
    expect(singles).toEqual([]);
    const asked = batches.flat();
    expect(new Set(asked).size).toBe(IMAGES);
    // The first pass of all 80 in two requests at most (64 a batch), and the missing one asked again once.
    expect(batches.length).toBeLessThanOrEqual(4);
    expect(asked.filter((f) => f.includes(gone.id))).toHaveLength(2);
    expect(warnings.filter((w) => w.includes('Thumbnail texture failed'))).toHaveLength(1);

    // Shown 800 px wide, the large image's full picture follows at the first level (1,024 pixels); the small ones keep their thumbnails.
    const largest = () => page.evaluate(() => Math.max(0, ...(window as unknown as { sides: number[] }).sides));
    await expect.poll(largest, { timeout: 60_000 }).toBe(1024);
    await expect.poll(drawn, { timeout: 60_000 }).toBe(IMAGES);
    if (shotsWanted) await saveShot(page, testInfo.outputPath('perf-canvas-ready-light-1280.png'));

    // Zoomed in further, the next level follows.
    const surface = page.getByRole('application');
    const box = (await surface.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    // Two wheel steps in (the wheel zooms by default): about 920 %, the image about 1,840 pixels wide.
    for (let i = 0; i < 2; i++) {
      await page.mouse.wheel(0, -200);
      await expect.poll(() => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(true))))).toBe(true);
    }
    await expect.poll(largest, { timeout: 60_000 }).toBe(2048);
    await page.close();
  } finally {
    await stop();
  }
});
