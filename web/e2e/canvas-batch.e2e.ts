// Batches of pictures of mixed shapes added one after another to the open
// canvas: no two images of a batch overlap.
import { readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { expect, test } from './backend';
import { ipc, rememberWorkspace, seedWorkspace } from './ipc';
import { seededJpeg } from './jpeg';
import { rgbPng } from './png';
import { openApp } from './localBuild';

test.describe.configure({ timeout: 300_000 });
test.use({ actionTimeout: 30_000 });
const EMPTY = { version: 7, viewport: { x: 0, y: 0, zoom: 1 }, layers: [{ id: 'default', name: 'Root', parentId: null, index: 'a0', opacity: 1, blendMode: 'normal', visible: true, locked: false }], elements: [], showGrid: true };

/** A JPEG whose EXIF orientation turns it a quarter (6): stored 120 × 40, shown 40 × 120. */
function turnedJpeg(seed: number): Buffer {
  const jpeg = seededJpeg(seed, 120, 40);
  const tiff = Buffer.from([0x49, 0x49, 0x2a, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 0x12, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00]);
  const body = Buffer.concat([Buffer.from('Exif\0\0', 'binary'), tiff]);
  const len = Buffer.alloc(2); len.writeUInt16BE(body.length + 2);
  return Buffer.concat([jpeg.subarray(0, 2), Buffer.from([0xff, 0xe1]), len, body, jpeg.subarray(2)]);
}

test('four batches of mixed shapes: no two images of a batch overlap', async ({ page, backend }) => {
  const extraFiles: Record<string, Buffer> = {};
  const shapes: Array<[number, number]> = [[40, 120], [200, 40], [96, 64], [64, 64], [60, 80], [300, 50]];
  [9, 5, 6, 8].forEach((n, f) => {
    for (let i = 0; i < n; i++) {
      const [w, h] = shapes[(i + f) % shapes.length]!;
      const name = `Batch ${f + 1}/pic-${String(i).padStart(2, '0')}`;
      if (i % 4 === 1) extraFiles[`${name}.jpg`] = turnedJpeg(i + f * 10);
      else if (i % 4 === 2) extraFiles[`${name}.png`] = rgbPng(w, h, (x, y) => [x * 3, y * 3, 128]);
      else extraFiles[`${name}.jpg`] = seededJpeg(i + f * 10, w, h);
    }
  });
  const seeded = await seedWorkspace(backend, { images: 0, canvases: 1, name: 'Batches', extraFiles });
  const file = join(seeded.rootPath, 'Board 1.lumora-canvas');
  await writeFile(file, JSON.stringify(EMPTY));
  await page.setViewportSize({ width: 1280, height: 800 });
  await rememberWorkspace(page, seeded);
  await openApp(page, backend);
  const [canvas] = await ipc<Array<{ id: string }>>(backend, 'db_get_many_canvas', {});
  await page.evaluate((to) => { history.pushState({}, '', to); dispatchEvent(new PopStateEvent('popstate')); }, `/canvas/${canvas!.id}`);
  await expect(page.getByRole('status').filter({ hasText: 'Loading canvas' })).toHaveCount(0, { timeout: 30_000 });
  const surface = page.getByRole('application', { name: 'Canvas Board 1' });
  await surface.hover();
  await page.getByRole('toolbar', { name: 'Canvas tools' }).getByRole('button', { name: 'Add to canvas' }).click();
  const panel = page.getByTestId('canvas-assets');
  const before: number[] = [0];
  for (const folder of ['Batch 1', 'Batch 2', 'Batch 3', 'Batch 4']) {
    await panel.getByRole('list', { name: 'Folders' }).getByRole('button', { name: folder }).click();
    const tiles = panel.getByRole('listbox', { name: 'Images' }).getByRole('option');
    await expect(tiles.first()).toBeVisible();
    await tiles.first().focus();
    await page.keyboard.press('Control+a');
    await panel.getByRole('button', { name: 'Add to Canvas', exact: true }).click();
    await panel.getByRole('button', { name: 'Folders', exact: true }).click();
    before.push(before[before.length - 1]! + [9, 5, 6, 8][before.length - 1]!);
  }
  type El = { id: string; imageEntityId: string; x: number; y: number; width: number; height: number };
  await expect.poll(async () => (JSON.parse(await readFile(file, 'utf8')) as { elements: El[] }).elements.length, { timeout: 15_000 }).toBe(28);
  const els = (JSON.parse(await readFile(file, 'utf8')) as { elements: El[] }).elements;
  const overlaps: string[] = [];
  for (let b = 0; b < 4; b++) {
    const batch = els.slice(before[b], before[b + 1]);
    for (let i = 0; i < batch.length; i++) for (let j = i + 1; j < batch.length; j++) {
      const p = batch[i]!, q = batch[j]!;
      if (Math.abs(p.x - q.x) * 2 < p.width + q.width && Math.abs(p.y - q.y) * 2 < p.height + q.height) overlaps.push(`${b + 1}: ${p.id} × ${q.id}`);
    }
  }
  expect(overlaps).toEqual([]);
});
