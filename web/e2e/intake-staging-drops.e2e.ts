// Drops on an open staging screen, as in the window so in a browser tab:
// files and links dropped there are added, a linked picture shows its
// preview, and a pasted picture is named as the window names it.
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { expect, test } from './backend';
import { giveFiles, injectDrop, inStudio, uriList } from './intakeSupport';
import { intakeShots } from './intakeShots';
import { rgbPng } from './png';

/** A picture dragged from a web page onto `selector`, as the tab's own drop event gives it: its address only. */
async function giveLink(page: Page, url: string, selector: string): Promise<void> {
  await page.evaluate(({ url, selector }) => {
    const dt = new DataTransfer();
    dt.setData('text/uri-list', url);
    dt.setData('text/plain', url);
    const target = document.querySelector(selector)!;
    target.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));
    target.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true, clientX: 300, clientY: 300 }));
  }, { url, selector });
}

test('links, files and pastes dropped on an open staging screen are staged with their pictures', async ({ browser }) => {
  test.setTimeout(240_000);
  await inStudio(browser, { listening: true }, async ({ backend, page, outside }) => {
    await writeFile(join(outside, 'first.png'), rgbPng(40, 30, () => [200, 100, 50]));
    for (const [i, name] of ['window-link.png', 'grid-link.png', 'zone-link.png'].entries()) {
      backend.images.serve(`/${name}`, rgbPng(32 + i, 24, () => [30, 60 * i, 200]), 'image/png');
    }

    const tiles = page.getByTestId('staged-tile');
    const names = () => tiles.locator('.intake-tile__name').allTextContents();
    const previewOf = (name: string) => tiles.filter({ hasText: name }).locator('img').evaluate((img: HTMLImageElement) => img.complete ? img.naturalWidth : 0).catch(() => 0);

    await injectDrop(backend, { step: 'drop', data: { 'text/uri-list': uriList([join(outside, 'first.png')]) } });
    await expect.poll(names, { timeout: 30_000 }).toEqual(['first.png']);

    // A link dropped on the window while the screen is open: added, with its picture.
    await injectDrop(backend, { step: 'drop', data: { 'text/plain': `${backend.images.origin}/window-link.png` } });
    await expect.poll(names, { timeout: 60_000 }).toEqual(['first.png', 'window-link.png']);
    await expect.poll(() => previewOf('window-link.png'), { timeout: 30_000 }).toBe(32);

    // In a browser tab: a link dropped on the staged grid, and one on the "Add more" zone.
    await giveLink(page, `${backend.images.origin}/grid-link.png`, '[data-testid="staging-grid-scroller"]');
    await expect.poll(names, { timeout: 60_000 }).toEqual(['first.png', 'window-link.png', 'grid-link.png']);
    await page.getByRole('button', { name: 'Add more' }).click();
    await giveLink(page, `${backend.images.origin}/zone-link.png`, '[data-testid="add-more"] [data-testid="import-dropzone"]');
    await expect.poll(names, { timeout: 60_000 }).toEqual(['first.png', 'window-link.png', 'grid-link.png', 'zone-link.png']);
    await expect(page.getByTestId('add-more')).toBeHidden();
    await expect.poll(() => previewOf('zone-link.png'), { timeout: 30_000 }).toBe(34);

    // A picture pasted in the tab is named by a fresh id, as the window names a pasted picture.
    await giveFiles(page, 'paste', [{ name: 'image.png', bytes: rgbPng(20, 20, () => [10, 200, 10]) }]);
    await expect.poll(async () => (await names()).length, { timeout: 30_000 }).toBe(5);
    expect((await names())[4]).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.png$/);
    await intakeShots(page, 4, 'staging-drops');
  });
});
