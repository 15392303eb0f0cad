// Pictures saved from outside while their folder is open: the extension
// saves them, the open window drains them, and their tiles show the pictures
// once the thumbnails are made, without a reload.
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { expect, test } from './backend';
import { seededJpeg } from './jpeg';
import { autoImportOn, extension, extensionPort, injectDrop, inStudio, uriList } from './intakeSupport';
import { intakeShots } from './intakeShots';

test('pictures saved by the extension into the open folder and dashboard show without a reload', async ({ browser }) => {
  test.setTimeout(240_000);
  await inStudio(browser, { listening: true }, async ({ backend, page, outside }) => {
    const port = await extensionPort(backend);
    const [workspace] = JSON.parse((await extension(port, 'GET', '/api/workspaces')).body) as { id: string }[];
    const made = await extension(port, 'POST', `/api/workspaces/${workspace!.id}/folders`, { name: 'Saved' });
    expect(made.status, made.body).toBe(201);
    const folder = JSON.parse(made.body) as { id: string };
    const inTree = page.getByTestId('navigator').getByRole('button', { name: 'Saved', exact: true });
    await expect(inTree).toBeVisible({ timeout: 30_000 });
    await inTree.click();
    await expect(page.getByTestId('folder-page')).toBeVisible();

    // Saved while the folder is open: the rows arrive before their thumbnails.
    const save = (seeds: number[]) => extension(port, 'POST', '/api/import', {
      workspaceId: workspace!.id, folderId: folder.id,
      images: seeds.map((seed) => ({ url: `data:image/jpeg;base64,${seededJpeg(seed, 2400, 1800).toString('base64')}`, sourceName: 'Example', sourceUrl: `https://example.org/${seed}` })),
    });
    expect((await save([1, 2, 3, 4, 5, 6])).status).toBe(200);
    const tiles = page.locator('[data-testid="grid-tile"][data-kind="image"]');
    await expect(tiles).toHaveCount(6, { timeout: 60_000 });
    // Each tile shows its thumbnail (not the original, not the grey placeholder) once it is made.
    const thumbsShown = () => tiles.locator('img.grid-img').evaluateAll((imgs) =>
      imgs.filter((i) => (i as HTMLImageElement).complete && (i as HTMLImageElement).naturalWidth > 0 && (i as HTMLImageElement).src.includes('lumora-thumbnails')).length);
    await expect.poll(thumbsShown, { timeout: 60_000 }).toBe(6);
    await intakeShots(page, 3, 'folder-after-save');

    // The dashboard open while more arrive.
    await page.getByTestId('navigator').getByRole('button', { name: 'Home', exact: true }).click();
    await expect(page.getByTestId('folder-page')).toBeHidden();
    expect((await save([7, 8])).status).toBe(200);
    const dash = page.getByTestId('dashboard-recent').locator('[data-testid="grid-tile"][data-kind="image"] img.grid-img');
    // Every recent tile shows its thumbnail, the two just saved among them.
    await expect.poll(() => dash.evaluateAll((imgs) => {
      const shown = imgs.filter((i) => (i as HTMLImageElement).complete && (i as HTMLImageElement).naturalWidth > 0 && (i as HTMLImageElement).src.includes('lumora-thumbnails'));
      return imgs.length >= 2 && shown.length === imgs.length;
    }), { timeout: 60_000 }).toBe(true);
    await intakeShots(page, 3, 'dashboard-after-save');

    // Dropped pictures that import at once: their rows are shown before the
    // thumbnails are made; the tiles turn to the thumbnails once they are.
    await autoImportOn(page);
    await inTree.click();
    await expect(tiles).toHaveCount(8, { timeout: 30_000 });
    const dropped = [11, 12, 13, 14].map((seed) => join(outside, `drop-${seed}.jpg`));
    for (const [i, p] of dropped.entries()) await writeFile(p, seededJpeg(11 + i, 2400, 1800));
    await injectDrop(backend, { step: 'drop', data: { 'text/uri-list': uriList(dropped) } });
    await expect(tiles).toHaveCount(12, { timeout: 60_000 });
    await expect.poll(thumbsShown, { timeout: 60_000 }).toBe(12);
  });
});
