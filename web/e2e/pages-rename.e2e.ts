// Bulk rename against `lumora --serve` on seeded workspaces: one item, three
// numbered, two names swapped in one folder, a name an unselected file holds
// refused before anything moves, and a second-pass disk failure (routed) that
// leaves the old names on disk and no temporary file, with axe and screenshots
// (PAGES_SHOTS=<dir> keeps them).
import { readdir } from 'node:fs/promises';
import type { Page } from '@playwright/test';
import { axe } from './axe';
import { expect, test, type Backend } from './backend';
import { ipc, seedWorkspace, type Seeded } from './ipc';
import { seededJpeg } from './jpeg';
import { openRootGrid } from './localBuild';
import { screenshots } from './screenshots';

test.describe.configure({ mode: 'serial', timeout: 360_000 });

const TEMP_MARK = '.lumora-rename-tmp';
const shots = screenshots('pages', process.env.PAGES_SHOTS);
const imageTile = (page: Page, name: string) =>
  page.locator('[data-testid="grid-tile"][data-kind="image"]').filter({ has: page.getByRole('button', { name, exact: true }) }).first();
const toastText = (page: Page, text: string) => page.locator('[data-sonner-toast]').filter({ hasText: text }).first();

const open = openRootGrid;

async function select(page: Page, names: string[]): Promise<void> {
  for (const n of names) await imageTile(page, n).getByRole('checkbox').click();
  await expect(page.getByTestId('bulk-editor').getByTestId('bulk-count')).toHaveText(String(names.length));
}

const onDisk = async (seeded: Seeded) => (await readdir(seeded.rootPath)).filter((n) => n.endsWith('.jpg')).sort();
const namesById = async (backend: Backend, seeded: Seeded) =>
  new Map((await ipc<Array<{ id: string; name: string }>>(backend, 'db_get_many_file', { filter: { workspaceId: seeded.workspaceId } })).map((r) => [r.id, r.name]));

test('rename one item: Enter renames it, Escape cancels and gives the focus back', async ({ page, backend }) => {
  const seeded = await seedWorkspace(backend, { images: 3, name: 'Rename one' });
  await open(page, backend, seeded);
  await select(page, ['image-000002.jpg']);
  const opener = page.getByTestId('bulk-editor').getByRole('button', { name: 'Rename', exact: true });
  await opener.click();
  const dialog = page.getByTestId('bulk-rename');
  const field = dialog.getByLabel('Name');
  await expect(field).toBeFocused();
  await expect(field).toHaveValue('image-000002');
  await page.keyboard.press('Escape');
  await expect(dialog).toHaveCount(0);
  await expect(opener).toBeFocused();
  expect(await onDisk(seeded)).toEqual(['image-000001.jpg', 'image-000002.jpg', 'image-000003.jpg']);

  await opener.click();
  await expect(field).toBeFocused();
  await field.fill('portrait');
  await expect(dialog.getByTestId('bulk-rename-preview')).toHaveText('Final name: portrait.jpg');
  await field.press('Enter');
  await expect(toastText(page, 'Renamed to "portrait.jpg"')).toBeVisible({ timeout: 20_000 });
  await expect(dialog).toHaveCount(0);
  expect(await onDisk(seeded)).toEqual(['image-000001.jpg', 'image-000003.jpg', 'portrait.jpg']);
  await expect(imageTile(page, 'portrait.jpg')).toBeVisible({ timeout: 20_000 });
});

test('three items numbered "shot-1" to "shot-3"; a name an unselected file holds is refused first', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, { images: 3, name: 'Rename three', extraFiles: { 'taken-2.jpg': seededJpeg(201) } });
  await open(page, backend, seeded);
  await select(page, ['image-000001.jpg', 'image-000002.jpg', 'image-000003.jpg']);
  await page.getByTestId('bulk-editor').getByRole('button', { name: 'Rename 3 items' }).click();
  const dialog = page.getByTestId('bulk-rename');
  const field = dialog.getByLabel('Base name');
  await expect(field).toBeFocused();
  await field.fill('shot');
  await expect(dialog.getByTestId('bulk-rename-preview')).toHaveText('Items will be named:shot-1.jpgshot-2.jpgshot-3.jpg');
  await axe(page, '[data-testid="bulk-rename"]');
  // Tab stays inside the dialog.
  for (let i = 0; i < 4; i += 1) {
    await page.keyboard.press('Tab');
    expect(await dialog.evaluate((el) => el.contains(document.activeElement))).toBe(true);
  }
  await shots(page, info, 'rename-preview');

  // "taken-2.jpg" is an unselected file: refused before any file moves.
  await field.fill('taken');
  await expect(dialog.getByTestId('bulk-rename-preview')).toContainText('taken-3.jpg');
  await dialog.getByRole('button', { name: 'Rename 3 items' }).click();
  await expect(dialog.getByRole('alert')).toHaveText('"taken-2.jpg" already exists in this folder');
  expect(await onDisk(seeded)).toEqual(['image-000001.jpg', 'image-000002.jpg', 'image-000003.jpg', 'taken-2.jpg']);
  await axe(page, '[data-testid="bulk-rename"]');
  await shots(page, info, 'rename-error');

  await field.fill('shot');
  await field.press('Enter');
  await expect(toastText(page, 'Renamed 3 items')).toBeVisible({ timeout: 20_000 });
  await expect(dialog).toHaveCount(0);
  expect(await onDisk(seeded)).toEqual(['shot-1.jpg', 'shot-2.jpg', 'shot-3.jpg', 'taken-2.jpg']);
  const names = [...(await namesById(backend, seeded)).values()].sort();
  expect(names).toEqual(['shot-1.jpg', 'shot-2.jpg', 'shot-3.jpg', 'taken-2.jpg']);
});

/** A folder of two files named "pair-1.jpg" and "pair-2.jpg" (and one more), for the swaps. */
async function seedPair(backend: Backend, name: string): Promise<Seeded> {
  return seedWorkspace(backend, { images: 1, name, extraFiles: { 'pair-1.jpg': seededJpeg(101), 'pair-2.jpg': seededJpeg(102) } });
}

test('two names swapped in one folder go through temporary names', async ({ page, backend }) => {
  const seeded = await seedPair(backend, 'Rename swap');
  await open(page, backend, seeded);
  const before = await namesById(backend, seeded);
  // pair-2 first: it becomes pair-1, and pair-1 becomes pair-2.
  await select(page, ['pair-2.jpg', 'pair-1.jpg']);
  const renames: Array<{ oldPath: string; newPath: string }> = [];
  page.on('request', (r) => { if (r.url().endsWith('/plugin/fs/rename')) renames.push(r.postDataJSON() as { oldPath: string; newPath: string }); });
  await page.getByTestId('bulk-editor').getByRole('button', { name: 'Rename 2 items' }).click();
  const dialog = page.getByTestId('bulk-rename');
  await dialog.getByLabel('Base name').fill('pair');
  await dialog.getByLabel('Base name').press('Enter');
  await expect(toastText(page, 'Renamed 2 items')).toBeVisible({ timeout: 20_000 });
  const after = await namesById(backend, seeded);
  const idOf = (m: Map<string, string>, n: string) => [...m].find(([, v]) => v === n)![0];
  expect(idOf(after, 'pair-1.jpg')).toBe(idOf(before, 'pair-2.jpg'));
  expect(idOf(after, 'pair-2.jpg')).toBe(idOf(before, 'pair-1.jpg'));
  expect(renames.filter((r) => r.newPath.includes(TEMP_MARK))).toHaveLength(2);
  expect(await onDisk(seeded)).toEqual(['image-000001.jpg', 'pair-1.jpg', 'pair-2.jpg']);
});

test('a disk failure in the second pass puts the old names back and leaves no temporary file', async ({ page, backend }, info) => {
  const seeded = await seedPair(backend, 'Rename failure');
  await open(page, backend, seeded);
  const before = await namesById(backend, seeded);
  await select(page, ['pair-2.jpg', 'pair-1.jpg']);
  // The first rename from a temporary name to a final one waits for the test, then fails.
  let release: () => void = () => undefined;
  const released = new Promise<void>((r) => { release = r; });
  let failed = false;
  await page.route('**/plugin/fs/rename', async (route) => {
    const body = route.request().postDataJSON() as { oldPath: string; newPath: string };
    if (failed || !body.oldPath.includes(TEMP_MARK) || body.newPath.includes(TEMP_MARK)) return route.fallback();
    failed = true;
    await released;
    await route.fulfill({ status: 422, contentType: 'application/json', body: JSON.stringify('The disk refused the rename') });
  });
  await page.getByTestId('bulk-editor').getByRole('button', { name: 'Rename 2 items' }).click();
  const dialog = page.getByTestId('bulk-rename');
  await dialog.getByLabel('Base name').fill('pair');
  await dialog.getByRole('button', { name: 'Rename 2 items' }).click();
  // While renaming, Escape leaves the dialog open.
  await expect(dialog.getByRole('button', { name: /^Renaming/ })).toBeDisabled();
  await page.keyboard.press('Escape');
  await expect(dialog).toBeVisible();
  release();
  await expect(dialog.getByRole('alert')).toContainText('The disk refused the rename', { timeout: 20_000 });
  await expect(dialog.getByRole('button', { name: 'Rename 2 items' })).toBeEnabled();
  expect(await onDisk(seeded)).toEqual(['image-000001.jpg', 'pair-1.jpg', 'pair-2.jpg']);
  expect((await readdir(seeded.rootPath)).filter((n) => n.includes(TEMP_MARK))).toEqual([]);
  expect(await namesById(backend, seeded)).toEqual(before);
  await shots(page, info, 'rename-error-disk');
  await page.unroute('**/plugin/fs/rename');
  await page.keyboard.press('Escape');
  await expect(dialog).toHaveCount(0);
});
