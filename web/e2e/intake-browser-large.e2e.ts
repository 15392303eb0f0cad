// A browser tab stages a dropped camera-sized file (here 30 MiB, past the
// 24 MiB a single request once carried) by its bytes, a piece at a time,
// and imports it whole, as the window does by its path.
import { readdir, stat } from 'node:fs/promises';
import { join } from 'node:path';
import { expect, test } from './backend';
import { inStudio } from './intakeSupport';
import { rgbPng } from './png';

const SIZE = 30 * 1024 * 1024;

test('a browser tab stages and imports a file over 24 MiB', async ({ browser }) => {
  test.setTimeout(240_000);
  await inStudio(browser, { listening: false }, async ({ page, art }) => {
    // A picture followed by padding up to the size, made in the page: a drop as the tab's own event gives it.
    const head = rgbPng(40, 30, (x, y) => [x * 6, y * 8, 120]);
    await page.evaluate(({ head, size }) => {
      const bytes = new Uint8Array(size);
      bytes.set(head);
      const dt = new DataTransfer();
      dt.items.add(new File([bytes], 'camera.png', { type: 'image/png' }));
      document.body.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));
      document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true, clientX: 400, clientY: 300 }));
    }, { head: [...head], size: SIZE });
    const tiles = page.getByTestId('staged-tile');
    await expect(tiles).toHaveCount(1, { timeout: 60_000 });
    await expect(tiles.first()).toContainText('camera.png');
    await expect(page.getByText('Failed to read camera.png')).toHaveCount(0);
    await page.getByTestId('import-button').click();
    await expect(page.getByTestId('import-dialog')).toBeHidden({ timeout: 60_000 });
    await expect.poll(async () => (await readdir(art)).filter((n) => n.endsWith('.png')), { timeout: 60_000 }).toEqual(['camera.png']);
    expect((await stat(join(art, 'camera.png'))).size).toBe(SIZE);
  });
});
