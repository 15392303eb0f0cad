// The folder picker against `lumora --serve`, opened by the selection
// toolbar's "Move items": search, inline create, Enter and Escape, recent
// picks, the move on disk, axe and screenshots.
import { readdir } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { expect, test, type Backend } from './backend';
import { axe, openApp, shots } from './browseSupport';
import { rememberWorkspace, seedWorkspace } from './ipc';

test.describe.configure({ mode: 'serial', timeout: 300_000 });

async function open(page: Page, backend: Backend): Promise<void> {
  await openApp(page, backend.baseURL, backend.token);
  await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 60_000 });
  await page.evaluate(() => { history.pushState(null, '', '/?path=%2F'); dispatchEvent(new PopStateEvent('popstate')); });
}

const images = (page: Page) => page.locator('[data-testid="grid-tile"][data-kind="image"][data-state="ready"]');
const jpegs = async (dir: string) => (await readdir(dir)).filter((n) => n.endsWith('.jpg')).sort();

async function selectFirstImage(page: Page): Promise<void> {
  const tile = images(page).first();
  await tile.hover();
  await tile.getByRole('checkbox').click();
  await expect(page.getByTestId('selection-count')).toHaveText('1 selected');
}

test('folder picker: search, inline create, Enter and Escape, recent picks, and the move it makes', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, { images: 8, folders: 3, depth: 2, name: 'Pick' });
  const problems: string[] = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.setViewportSize({ width: 1280, height: 800 });
  await rememberWorkspace(page, seeded);
  await open(page, backend);
  await expect(images(page).first()).toBeVisible({ timeout: 30_000 });
  const before = await jpegs(seeded.rootPath);
  expect(before.length).toBeGreaterThan(1);

  await selectFirstImage(page);
  await page.getByTestId('selection-toolbar').getByRole('button', { name: 'Move items' }).click();
  const picker = page.getByTestId('folder-picker');
  await expect(picker).toBeVisible();
  await expect(page.getByRole('dialog', { name: 'Move 1 item' })).toBeVisible();
  // The image sits at the top of the primary root: that root cannot be the destination.
  await picker.getByTestId('picker-root-row').first().getByRole('button', { name: /^Pick-/ }).click();
  await expect(picker.getByRole('button', { name: 'Select' })).toBeDisabled();
  await expect(picker.getByTestId('picker-folder-row')).toHaveCount(3);
  await axe(page, '[data-testid="folder-picker"]');
  await shots(page, info, 'picker');

  // Search: matches by name with their paths; Escape clears the search, not the picker.
  const search = picker.getByLabel('Search folders');
  await search.fill('Level 2');
  await expect(picker.getByTestId('picker-result')).toHaveCount(3);
  const paths = await picker.locator('.picker-result-path').allTextContents();
  expect(paths.sort()).toEqual(['/Folder 01/Level 2', '/Folder 02/Level 2', '/Folder 03/Level 2']);
  await shots(page, info, 'picker-search');
  await search.press('Escape');
  await expect(search).toHaveValue('');
  await expect(picker).toBeVisible();
  await search.fill('no such folder');
  await expect(picker.getByText('No folders match')).toBeVisible();
  await search.press('Escape');

  // Inline create under Folder 02: Escape leaves the form only; Enter creates and chooses it.
  await picker.getByRole('button', { name: 'Folder 02', exact: true }).click();
  await picker.getByRole('button', { name: '+ New folder' }).click();
  const name = picker.getByLabel('Folder Name');
  await expect(name).toBeFocused();
  await name.fill('Fresh');
  await name.press('Escape');
  await expect(picker.getByTestId('create-folder-form')).toHaveCount(0);
  await expect(picker).toBeVisible();
  await picker.getByRole('button', { name: '+ New folder' }).click();
  await picker.getByLabel('Folder Name').fill('Fresh');
  await shots(page, info, 'picker-create');
  await picker.getByLabel('Folder Name').press('Enter');
  // Creating waits for the folder watcher's pause: slow on a debug build.
  await expect(picker.getByTestId('create-folder-form')).toHaveCount(0, { timeout: 30_000 });
  await expect(picker.getByTestId('picker-label')).toHaveText('Fresh');

  // Enter confirms: the image moves on disk and leaves the grid.
  await search.focus();
  await search.press('Enter');
  await expect(picker).toHaveCount(0);
  await expect(page.getByText('Moved 1 item to "Fresh"')).toBeVisible({ timeout: 20_000 });
  const fresh = join(seeded.rootPath, 'Folder 02', 'Fresh');
  await expect.poll(async () => (await jpegs(fresh).catch(() => [])).length).toBe(1);
  const moved = (await jpegs(fresh))[0]!;
  expect(before).toContain(moved);
  expect(await jpegs(seeded.rootPath)).not.toContain(moved);
  await expect(page.getByTestId('selection-toolbar')).toHaveCount(0);

  // Again: the recent pick is offered first; Escape closes without moving anything.
  await expect(images(page).first()).toBeVisible();
  await selectFirstImage(page);
  await page.getByTestId('selection-toolbar').getByRole('button', { name: 'Move items' }).click();
  await expect(picker.getByTestId('picker-recent')).toContainText('Fresh');
  await shots(page, info, 'picker-recent');
  await picker.getByLabel('Search folders').focus();
  await page.keyboard.press('Escape');
  await expect(picker).toHaveCount(0);
  expect((await jpegs(fresh)).length).toBe(1);
  expect(problems).toEqual([]);
});
