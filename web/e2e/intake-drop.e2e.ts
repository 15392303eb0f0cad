// Files and a link dropped on the window from other programs, and file paths
// pasted with Ctrl+V, as a newcomer brings images in. The drops come through
// the back end's test injection, which hands the window's drop handler what a
// real drag would, so the page hears the same "drag-hover", "drop-files" and
// "drop-url" events.
import { mkdir, readFile, readdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { expect, start, test } from './backend';
import { firstStudio, hoverUntilHeard, injectDrop, uriList } from './intakeSupport';
import { seededJpeg } from './jpeg';
import { rgbPng } from './png';

const inject = injectDrop;

test('dropped files and links and pasted paths are imported', async ({ browser }) => {
  test.setTimeout(240_000);
  const { backend, stop } = await start();
  const page = await browser.newPage();
  const problems: string[] = [];
  page.on('pageerror', (e) => problems.push(e.message));
  try {
    const art = join(backend.home, 'pictures', 'Art');
    const downloads = join(backend.home, 'Downloads', 'from the web');
    await mkdir(art, { recursive: true });
    await mkdir(downloads, { recursive: true });
    const [a, b, c] = ['ink one.jpg', 'ink-two.jpg', 'pasted.jpg'].map((n) => join(downloads, n));
    for (const [i, p] of [a!, b!, c!].entries()) await writeFile(p, seededJpeg(i + 11, 320, 240));
    const notes = join(downloads, 'notes.txt');
    await writeFile(notes, 'not an image');
    await firstStudio(page, backend, art);

    // A drag from another program over the window shows the overlay until it leaves.
    const overlay = page.getByTestId('drop-overlay');
    await hoverUntilHeard(page, backend);
    await inject(backend, { step: 'leave' });
    await expect(overlay).toBeHidden();

    // Two images and a text file: the images are staged, the text file skipped.
    await inject(backend, { step: 'drop', data: { 'text/uri-list': uriList([a!, b!, notes]) } });
    await expect(page.getByText('Skipped 1 unsupported file(s)')).toBeVisible();
    const tiles = page.getByTestId('staged-tile');
    await expect(tiles).toHaveCount(2);
    await expect(overlay).toBeHidden();
    const importButton = page.getByTestId('import-button');
    await expect(importButton).toHaveText(/^Add all \[2\] to /);
    await importButton.click();
    await expect(page.getByTestId('import-dialog')).toBeHidden({ timeout: 30_000 });
    await expect(page.getByText('Imported 2 images')).toBeVisible({ timeout: 30_000 });
    const images = async () => (await readdir(art)).filter((n) => n.endsWith('.jpg')).sort();
    expect(await images()).toEqual(['ink one.jpg', 'ink-two.jpg']);

    // A link whose download fails says why; nothing is staged.
    await inject(backend, { step: 'drop', data: { 'text/plain': 'https://images.lumora-e2e.invalid/cat.png' } });
    const failure = page.getByText(/^Failed to download image from URL: /);
    await expect(failure).toBeVisible({ timeout: 60_000 });
    await expect(page.getByTestId('import-dialog')).toBeHidden();
    // Toasts wait while the pointer rests on them: away from them, the failure goes.
    await page.mouse.move(1, 1);
    await expect(failure).toBeHidden({ timeout: 30_000 });

    // A link to an image on the web (the harness's images.test server) downloads, is staged with
    // its source and imports into the workspace.
    const png = rgbPng(48, 32, (x, y) => [x * 5, y * 7, 90]);
    backend.images.serve('/sunset-study.png', png, 'image/png');
    await inject(backend, { step: 'drop', data: { 'text/plain': `${backend.images.origin}/sunset-study.png` } });
    await expect(tiles).toHaveCount(1, { timeout: 60_000 });
    await expect(tiles.first()).toContainText('sunset-study.png');
    expect(backend.images.requested()).toEqual(['/sunset-study.png']);
    await expect(importButton).toHaveText(/^Add all \[1\] to /);
    await importButton.click();
    const urlImported = page.getByText('Imported 1 image', { exact: true });
    await expect(urlImported).toBeVisible({ timeout: 30_000 });
    expect(await readFile(join(art, 'sunset-study.png'))).toEqual(png);
    // ... and shows in the workspace beside the two dropped before.
    await page.getByTestId('nav-root-row').first().locator('.tree-row-main').click();
    const shown = page.locator('[data-testid="grid-tile"][data-kind="image"]');
    await expect(shown.filter({ has: page.getByRole('button', { name: 'sunset-study.png', exact: true }) })).toBeVisible({ timeout: 30_000 });
    await expect(shown).toHaveCount(3);
    await page.mouse.move(1, 1);
    await expect(urlImported).toBeHidden({ timeout: 30_000 });

    // Ctrl+V with a file on the clipboard stages it like a drop.
    const clipboard = await fetch(`${backend.baseURL}/ipc/read_clipboard_file_paths`, {
      method: 'POST', headers: { 'X-Lumora-Token': backend.token, 'Content-Type': 'application/json' }, body: '{}',
    });
    test.skip(clipboard.status === 404, 'needs the drops and clipboard issue (`read_clipboard_file_paths`)');
    await inject(backend, { step: 'clipboard', data: { 'text/uri-list': uriList([c!]) } });
    await page.getByTestId('app-shell').press('Control+v');
    await expect(tiles).toHaveCount(1);
    await expect(tiles.first()).toContainText('pasted');
    await importButton.click();
    await expect(page.getByText('Imported 1 image')).toBeVisible({ timeout: 30_000 });
    expect(await images()).toEqual(['ink one.jpg', 'ink-two.jpg', 'pasted.jpg']);
    // Copies: the sources stay where they were.
    expect((await readdir(downloads)).sort()).toEqual(['ink one.jpg', 'ink-two.jpg', 'notes.txt', 'pasted.jpg']);
    expect(problems).toEqual([]);
  } finally {
    await page.close();
    await stop();
  }
});
