// "Save as image" of a board whose PNG is larger than one request to the back
// end may be (32 MiB once in base64): a photograph-sized picture of noise,
// which no encoder can shrink, drawn at its own size. The file goes in
// pieces and lands whole over the file already at the chosen place.
import { mkdir, readdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { expect, start, test } from './backend';
import { appDataDir, ipc, rememberWorkspace, seedWorkspace } from './ipc';
import { serveLocalBuild } from './localBuild';
import { rgbPng } from './png';

const REQUEST_LIMIT = 32 * 1024 * 1024;

test('a canvas image larger than one request is saved whole', async ({ browser }) => {
  test.setTimeout(600_000);
  const { backend, stop } = await start();
  try {
    let seed = 7;
    const noise = () => { seed = (seed * 1103515245 + 12345) & 0x7fffffff; return (seed >> 12) & 255; };
    const photo = rgbPng(3600, 2700, () => [noise(), noise(), noise()]);
    const seeded = await seedWorkspace(backend, { images: 0, canvases: 1, name: 'BigExport', extraFiles: { 'noise.png': photo } });
    await ipc(backend, 'db_switch_workspace', { workspaceRoot: seeded.rootPath, appDataDir: appDataDir(backend), workspaceId: seeded.workspaceId });
    const images = await ipc<Array<{ id: string }>>(backend, 'db_get_many_image', {});
    const canvases = await ipc<Array<{ id: string; name: string }>>(backend, 'db_get_many_canvas', {});
    await ipc(backend, 'db_close_workspace', {});
    expect(images).toHaveLength(1);
    // 1,200 units wide: exported at three pixels a unit, the picture is drawn at its own 3,600 pixels
    const doc = {
      version: 7, viewport: { x: 0, y: 0, zoom: 0.5 }, showGrid: false,
      layers: [{ id: 'default', name: 'Root', parentId: null, index: 'a0', opacity: 1, blendMode: 'normal', visible: true, locked: false }],
      elements: [{ id: 'e0', type: 'image', imageEntityId: images[0]!.id, layerId: 'default', x: 0, y: 0, width: 1200, height: 900, rotation: 0, index: 'a0', locked: false, opacity: 1 }],
    };
    await writeFile(join(seeded.rootPath, canvases[0]!.name), JSON.stringify(doc));

    const exports = join(backend.home, 'exports');
    const target = join(exports, 'Big.png');
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await rememberWorkspace(page, seeded);
    await serveLocalBuild(page, backend);
    // the save's requests (the canvas's own thumbnail is written beside it)
    const writes: Array<{ op: string; bytes: number; status: number }> = [];
    page.on('response', (r) => {
      const op = new URL(r.url()).pathname.match(/^\/plugin\/fs\/(write_file\w*)$/)?.[1];
      const body = r.request().postDataBuffer();
      if (!op || !body || (op === 'write_file' && !body.includes(target))) return;
      writes.push({ op, bytes: body.length, status: r.status() });
    });
    await page.goto(`${backend.baseURL}/?token=${backend.token}`);
    if (process.env.LUMORA_WEB_DIST) await page.goto(`${backend.baseURL}/`);
    await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 120_000 });
    await page.evaluate((to) => { history.pushState({}, '', to); dispatchEvent(new PopStateEvent('popstate')); }, `/canvas/${canvases[0]!.id}`);
    await expect(page.getByTestId('canvas-editor')).toBeVisible({ timeout: 60_000 });
    await expect(page.getByRole('status').filter({ hasText: 'Loading canvas' })).toHaveCount(0, { timeout: 120_000 });

    // a file is already where the user saves: it stays until the new one is whole
    await mkdir(exports, { recursive: true });
    await writeFile(target, 'an older export');
    await page.getByRole('button', { name: 'Save as image' }).click();
    const dialog = page.getByRole('dialog', { name: 'Save canvas as image' });
    await expect(dialog.getByRole('img', { name: 'Canvas image preview' })).toBeVisible({ timeout: 240_000 });
    const shownSize = await dialog.getByText(/ px$/).textContent();
    await writeFile(backend.dialogAnswers, JSON.stringify(target) + '\n', { flag: 'a' });
    await dialog.getByRole('button', { name: 'Save' }).click();
    const outcome = page.getByText(/^(Canvas image saved|Failed to save image)$/);
    await expect(outcome).toBeVisible({ timeout: 120_000 });
    expect(await outcome.textContent(), JSON.stringify(writes)).toBe('Canvas image saved');
    await expect(dialog).toHaveCount(0);

    const png = await readFile(target);
    expect(png.length * 4 / 3, 'the file is larger than one request takes in base64').toBeGreaterThan(REQUEST_LIMIT);
    expect([...png.subarray(0, 8)]).toEqual([137, 80, 78, 71, 13, 10, 26, 10]);
    expect(shownSize).toBe(`${png.readUInt32BE(16)} × ${png.readUInt32BE(20)} px`);
    expect(png.subarray(-8, -4).toString('ascii'), 'the file ends whole').toBe('IEND');
    expect(await readdir(exports)).toEqual(['Big.png']);
    // in pieces, each well under the limit, and committed once
    expect(writes.every((w) => w.status === 200 && w.bytes < REQUEST_LIMIT), JSON.stringify(writes)).toBe(true);
    expect(writes.map((w) => w.op).filter((op) => op !== 'write_file_piece')).toEqual(['write_file_begin', 'write_file_commit']);
    expect(writes.filter((w) => w.op === 'write_file_piece').length).toBeGreaterThanOrEqual(3);
    await page.close();
  } finally {
    await stop();
  }
});
