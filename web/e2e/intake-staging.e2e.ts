// "Add images" as a newcomer uses it: files chosen in the drop zone (one of
// them not an image), metadata set for one staged file, that file imported
// alone, then the rest; the staging keys along the way.
import { appendFile, mkdir, readdir, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { expect, start, test } from './backend';
import { seededJpeg } from './jpeg';
import { screenshots } from './screenshots';
import { firstStudio } from './intakeSupport';
import { axe } from './axe';

const shots = screenshots('intake', process.env.INTAKE_SHOTS);

test('staged files import in two steps with their metadata', async ({ browser }, testInfo) => {
  test.setTimeout(240_000);
  const { backend, stop } = await start();
  const page = await browser.newPage();
  const problems: string[] = [];
  page.on('pageerror', (e) => problems.push(e.message));
  try {
    const art = join(backend.home, 'pictures', 'Art');
    await mkdir(art, { recursive: true });
    // The back end's temporary folder is readable to the interface, like a download.
    const incoming = join(dirname(backend.home), 'tmp', 'incoming');
    await mkdir(incoming, { recursive: true });
    const sources = [1, 2, 3].map((n) => join(incoming, `sketch-${n}.jpg`));
    for (const [i, p] of sources.entries()) await writeFile(p, seededJpeg(i + 1, 320, 240));
    await writeFile(join(incoming, 'notes.txt'), 'not an image');

    await firstStudio(page, backend, art);

    await page.getByTestId('navigator').getByRole('button', { name: 'Create', exact: true }).click();
    await page.getByRole('menuitem', { name: 'Add images' }).click();
    const zone = page.getByTestId('import-dropzone');
    await expect(zone.getByText('Drag & drop images here')).toBeVisible();
    await shots(page, testInfo, 'dropzone');
    await axe(page);

    await appendFile(backend.dialogAnswers, JSON.stringify([...sources, join(incoming, 'notes.txt')]) + '\n');
    await zone.getByRole('button', { name: 'Add files' }).click();
    await expect(page.getByText('Skipped 1 unsupported file(s)')).toBeVisible();
    const tiles = page.getByTestId('staged-tile');
    await expect(tiles).toHaveCount(3);
    await expect(page.getByTestId('staged-metadata')).toContainText('files');
    await shots(page, testInfo, 'staging');
    await axe(page);

    // Keys: select all, clear, then one tile by click.
    await page.getByTestId('staging-screen').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('Control+a');
    await expect(page.getByRole('toolbar', { name: 'Staged selection' })).toContainText('3 selected');
    await page.keyboard.press('Control+d');
    await expect(page.getByRole('toolbar', { name: 'Staged selection' })).toBeHidden();
    await tiles.first().getByRole('button', { name: /Select sketch-1/ }).click();
    await expect(page.getByRole('toolbar', { name: 'Staged selection' })).toContainText('1 selected');

    await page.getByTestId('staged-creator').fill('Ann');
    await page.getByRole('button', { name: 'Apply to 1 file' }).click();
    await expect(page.getByText('Applied to 1 file')).toBeVisible();

    const importButton = page.getByTestId('import-button');
    await expect(importButton).toHaveText(/^Add 1 selected to /);
    await shots(page, testInfo, 'import-card');
    await importButton.click();
    await expect(page.getByText('Imported 1 image')).toBeVisible({ timeout: 30_000 });
    await expect(tiles).toHaveCount(2);
    expect((await readdir(art)).filter((n) => n.endsWith('.jpg'))).toEqual(['sketch-1.jpg']);

    // Delete removes a selected staged file; the last one imports and closes the dialog.
    await page.getByTestId('staging-screen').click({ position: { x: 5, y: 5 } });
    await tiles.first().getByRole('button', { name: /Select sketch-2/ }).click();
    await page.keyboard.press('Delete');
    await expect(tiles).toHaveCount(1);
    await expect(importButton).toHaveText(/^Add all \[1\] to /);
    await importButton.click();
    await expect(page.getByTestId('import-dialog')).toBeHidden();
    // The first import's toast may still be up with the same text: the folder is what tells.
    await expect.poll(async () => (await readdir(art)).filter((n) => n.endsWith('.jpg')).sort(), { timeout: 30_000 }).toEqual(['sketch-1.jpg', 'sketch-3.jpg']);
    await expect(page.getByText('Imported 1 image').last()).toBeVisible({ timeout: 30_000 });
    // Copy mode leaves the sources where they were.
    expect((await readdir(incoming)).sort()).toEqual(['notes.txt', 'sketch-1.jpg', 'sketch-2.jpg', 'sketch-3.jpg']);
    expect(problems).toEqual([]);
  } finally {
    await page.close();
    await stop();
  }
});
