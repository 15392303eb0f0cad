// lumora in a plain browser tab, as the README offers it: files dropped on
// the window or on the drop zone and images pasted with Ctrl+V arrive as bytes
// (a tab gives no paths), "Add images" into the open folder shows its tile at
// once, zoom keeps the page inside the window, and what this build has no
// address for (feedback, updates) is neither offered nor asked for.
import { mkdir, readdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { expect, start, test } from './backend';
import { firstStudio, hoverUntilHeard, injectDrop } from './intakeSupport';
import { serveLocalBuild } from './localBuild';
import { seededJpeg } from './jpeg';
import { rgbPng } from './png';
import { screenshots } from './screenshots';

const shots = screenshots('ux-10', process.env.UX_SHOTS);

/** A drop (on the window, or on `selector`) or a paste of one file, as the tab's own event gives it. */
async function giveFile(page: Page, kind: 'drop' | 'paste', name: string, bytes: Buffer, selector?: string): Promise<void> {
  await page.evaluate(({ kind, name, data, selector }) => {
    const dt = new DataTransfer();
    dt.items.add(new File([new Uint8Array(data)], name, { type: 'image/png' }));
    const target = selector ? document.querySelector(selector)! : document.body;
    if (kind === 'paste') target.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
    else {
      target.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));
      target.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true, clientX: 400, clientY: 300 }));
    }
  }, { kind, name, data: [...bytes], selector });
}

test('a browser tab takes dropped and pasted files by their bytes and keeps zoomed pages inside the window', async ({ browser }, info) => {
  test.setTimeout(240_000);
  const { backend, stop } = await start();
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const asked: string[] = [];
  page.on('request', (r) => { if (r.url().includes('/plugin/updater/') || r.url().includes('/plugin/feedback/')) asked.push(r.url()); });
  const problems: string[] = [];
  page.on('pageerror', (e) => problems.push(e.message));
  try {
    const art = join(backend.home, 'pictures', 'Art');
    await mkdir(join(art, 'Sketches'), { recursive: true });
    await writeFile(join(art, 'Sketches', 'first.jpg'), seededJpeg(3, 320, 240));
    await serveLocalBuild(page, backend);
    await firstStudio(page, backend, art);
    // A redirected load is not routed: with a local build, load the page once more from its own address.
    if (process.env.LUMORA_WEB_DIST) {
      asked.length = 0;
      await page.goto(`${backend.baseURL}/`);
      await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 30_000 });
    }

    // The drop layer says what the drop does.
    const overlay = page.getByTestId('drop-overlay');
    await hoverUntilHeard(page, backend);
    await expect(overlay).toContainText('Drop files to import');
    await expect(overlay).toContainText('Supported image files will be staged');
    await shots(page, info, 'drop-layer');
    await injectDrop(backend, { step: 'leave' });
    await expect(overlay).toBeHidden();

    // A file dropped on the window reaches the staging screen by its bytes ...
    const dropped = rgbPng(40, 30, (x, y) => [x * 6, y * 8, 120]);
    await giveFile(page, 'drop', 'dropped.png', dropped);
    const tiles = page.getByTestId('staged-tile');
    await expect(tiles).toHaveCount(1, { timeout: 30_000 });
    await expect(tiles.first()).toContainText('dropped.png');
    // Its tile shows the picture itself, not the placeholder of a file it may not read.
    await expect.poll(() => tiles.first().locator('img').evaluate((img: HTMLImageElement) => img.naturalWidth), { timeout: 30_000 }).toBe(40);
    // ... as does one pasted into the open dialog, and one dropped on its "Add more" zone.
    await giveFile(page, 'paste', 'image.png', rgbPng(20, 20, () => [200, 10, 10]));
    await expect(tiles).toHaveCount(2, { timeout: 30_000 });
    await page.getByRole('button', { name: 'Add more' }).click();
    await giveFile(page, 'drop', 'zone.png', rgbPng(24, 16, () => [10, 200, 10]), '[data-testid="import-dropzone"]');
    await expect(tiles).toHaveCount(3, { timeout: 30_000 });
    await shots(page, info, 'staging');
    const importButton = page.getByTestId('import-button');
    await expect(importButton).toHaveText(/^Add all \[3\] to /);
    await importButton.click();
    await expect(page.getByTestId('import-dialog')).toBeHidden({ timeout: 30_000 });
    // The pasted picture is named by a fresh id, as the window names a pasted picture.
    await expect.poll(async () => (await readdir(art)).filter((n) => n.endsWith('.png')).map((n) => n.replace(/^[0-9a-f-]{36}\.png$/, '<id>.png')).sort(), { timeout: 30_000 })
      .toEqual(['<id>.png', 'dropped.png', 'zone.png']);

    // "Add images" into the open folder: the new image's tile shows without a reload.
    await page.getByTestId('navigator').getByText('Sketches', { exact: true }).click();
    const grid = page.locator('[data-testid="grid-tile"][data-kind="image"]');
    await expect(grid).toHaveCount(1, { timeout: 30_000 });
    await page.getByTestId('navigator').getByRole('button', { name: 'Create', exact: true }).click();
    await page.getByRole('menuitem', { name: 'Add images' }).click();
    await giveFile(page, 'drop', 'added.png', rgbPng(30, 30, () => [30, 30, 200]), '[data-testid="import-dropzone"]');
    await expect(tiles).toHaveCount(1, { timeout: 30_000 });
    await expect(importButton).toHaveText(/^Add all \[1\] to .*Sketches/);
    await importButton.click();
    await expect(page.getByTestId('import-dialog')).toBeHidden({ timeout: 30_000 });
    await expect(grid).toHaveCount(2, { timeout: 30_000 });
    await expect(grid.filter({ has: page.getByRole('button', { name: 'added.png', exact: true }) })).toBeVisible();

    // Zoom above 100 %: the page still ends at the window's bottom edge.
    for (let i = 0; i < 3; i++) await page.keyboard.press('Control+=');
    await expect.poll(() => page.evaluate(() => document.body.style.zoom)).toBe('1.3');
    const fits = () => page.evaluate(() => {
      const shell = document.querySelector('[data-testid="app-shell"]')!.getBoundingClientRect();
      return Math.round(shell.bottom) <= window.innerHeight && Math.round(shell.right) <= window.innerWidth && shell.bottom > window.innerHeight - 4;
    });
    await expect.poll(fits).toBe(true);
    await shots(page, info, 'zoom-130');
    await page.keyboard.press('Control+0');
    await expect.poll(() => page.evaluate(() => document.body.style.zoom)).toBe('');

    // No feedback address, no update feed in this build: neither is offered nor asked.
    await page.getByTestId('top-navigator').getByRole('button', { name: 'Settings', exact: true }).click();
    const settings = page.getByTestId('settings-page');
    await expect(settings.getByText('Open logs folder')).toBeVisible();
    await expect(settings.getByRole('button', { name: 'Send Feedback' })).toHaveCount(0);
    expect(asked).toEqual([]);
    expect(problems).toEqual([]);
  } finally {
    await page.close();
    await stop();
  }
});
