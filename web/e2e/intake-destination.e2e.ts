// A drop on a folder opened from the sidebar lands in that folder, as one
// opened from its card does: with "Auto Import to Current Folder" on it
// imports there at once, in the window and in a browser tab; with it off the
// staging screen starts on that folder.
import { mkdir, readdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { expect, test } from './backend';
import { autoImportOn, giveFiles, injectDrop, inStudio, uriList } from './intakeSupport';
import { intakeShots } from './intakeShots';
import { seededJpeg } from './jpeg';
import { rgbPng } from './png';

test('a drop lands in the folder shown, however it was opened', async ({ browser }) => {
  test.setTimeout(240_000);
  const before = async ({ art }: { art: string }) => {
    await mkdir(join(art, 'Sketches'), { recursive: true });
    await writeFile(join(art, 'Sketches', 'first.jpg'), seededJpeg(3, 320, 240));
  };
  await inStudio(browser, { listening: true, before }, async ({ backend, page, art, outside }) => {
    for (const n of ['window drop.jpg', 'staged here.jpg']) await writeFile(join(outside, n), seededJpeg(n.length, 320, 240));

    // Opened from the sidebar: the address names the folder by its path alone.
    const openFromSidebar = async () => {
      await page.getByTestId('navigator').getByText('Sketches', { exact: true }).click();
      await expect(page.getByTestId('folder-page')).toBeVisible();
      await expect(page.locator('[data-testid="grid-tile"][data-kind="image"]').first()).toBeVisible({ timeout: 30_000 });
    };
    await openFromSidebar();
    const sketches = async () => (await readdir(join(art, 'Sketches'))).sort();

    // Auto import off: the staging screen starts on the folder shown.
    await injectDrop(backend, { step: 'drop', data: { 'text/uri-list': uriList([join(outside, 'staged here.jpg')]) } });
    await expect(page.getByTestId('staged-tile')).toHaveCount(1, { timeout: 30_000 });
    await expect(page.getByTestId('import-destination')).toHaveText('Sketches');
    await expect(page.getByTestId('import-button')).toHaveText('Add all [1] to Sketches');
    await intakeShots(page, 2, 'staging-destination');
    await page.getByTestId('import-button').click();
    await expect(page.getByTestId('import-dialog')).toBeHidden({ timeout: 30_000 });
    await expect.poll(sketches, { timeout: 30_000 }).toEqual(['first.jpg', 'staged here.jpg']);

    await autoImportOn(page);
    await openFromSidebar();

    // In the window ...
    await injectDrop(backend, { step: 'drop', data: { 'text/uri-list': uriList([join(outside, 'window drop.jpg')]) } });
    await expect(page.getByText('1 imported', { exact: true })).toBeVisible({ timeout: 30_000 });
    await expect(page.getByTestId('import-dialog')).toHaveCount(0);
    await expect.poll(sketches, { timeout: 30_000 }).toEqual(['first.jpg', 'staged here.jpg', 'window drop.jpg']);
    // ... and in a browser tab.
    await giveFiles(page, 'drop', [{ name: 'tab drop.png', bytes: rgbPng(40, 30, () => [90, 40, 200]) }]);
    await expect.poll(sketches, { timeout: 30_000 }).toEqual(['first.jpg', 'staged here.jpg', 'tab drop.png', 'window drop.jpg']);
    await expect(page.getByTestId('import-dialog')).toHaveCount(0);
    const grid = page.locator('[data-testid="grid-tile"][data-kind="image"]');
    await expect(grid).toHaveCount(4, { timeout: 30_000 });
    await intakeShots(page, 2, 'folder-after-drop');
    // Nothing landed at the top of the library.
    expect((await readdir(art)).filter((n) => /\.(jpe?g|png)$/.test(n))).toEqual([]);
  });
});
