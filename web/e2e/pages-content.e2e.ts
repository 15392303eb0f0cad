// The All Content and Trash Bin pages against `lumora --serve` on seeded workspaces.
import { cp, mkdir, stat } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { expect, test, type Backend } from './backend';
import { axe, go, openAt, readyTiles, tiles } from './browseSupport';
import { tabThrough } from './focus';
import { appDataDir, ipc, rememberWorkspace, seedWorkspace, type Seeded } from './ipc';
import { screenshots } from './screenshots';

test.describe.configure({ mode: 'serial', timeout: 480_000 });

/** pages-<screen>-<light|dark>-<1280|800>.png. */
const shots = screenshots('pages', process.env.PAGES_SHOTS);

const open = openAt;
const ready = readyTiles;
const gridCount = (page: Page) => page.locator('.item-grid__box').getAttribute('data-count').then(Number);
const tileIds = (page: Page, kind?: string) => page.locator(`[data-testid="grid-tile"]${kind ? `[data-kind="${kind}"]` : ''}`).evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.id ?? ''));

interface Row { id: string; name: string; path: string; kind: string; deletedAt?: string | null }

/** Runs `work` with the seeded workspace open on the back end. */
async function inWorkspace<T>(backend: Backend, seeded: Seeded, work: () => Promise<T>): Promise<T> {
  await ipc(backend, 'db_switch_workspace', { workspaceRoot: seeded.rootPath, appDataDir: appDataDir(backend), workspaceId: seeded.workspaceId });
  try {
    return await work();
  } finally {
    await ipc(backend, 'db_close_workspace', {});
  }
}

const rowsNamed = (backend: Backend, seeded: Seeded, name: string, includeDeleted = false) =>
  ipc<Row[]>(backend, 'db_get_many_any', { filter: { workspaceId: seeded.workspaceId, name, ...(includeDeleted ? { includeDeleted: true } : {}) } });

test('All Content: every live item of every folder and root, filter, sort, search, keys, focus, axe and screenshots', async ({ page, backend }, info) => {
  if (process.env.PAGES_SHOTS) await mkdir(process.env.PAGES_SHOTS, { recursive: true });
  const seeded = await seedWorkspace(backend, { images: 16, folders: 3, depth: 1, canvases: 1, name: 'Everything', separateData: true });
  // A second root with two images, and one image of the first root in the trash.
  const refs = join(backend.home, 'all-content', `Refs-${seeded.workspaceId.slice(0, 8)}`);
  await mkdir(refs, { recursive: true });
  await cp(join(seeded.rootPath, 'image-000001.jpg'), join(refs, 'ref-a.jpg'));
  await cp(join(seeded.rootPath, 'image-000005.jpg'), join(refs, 'ref-b.jpg'));
  const live = await inWorkspace(backend, seeded, async () => {
    await ipc(backend, 'db_add_workspace_root', { workspaceId: seeded.workspaceId, userId: seeded.userId, path: refs, alias: 'Refs' });
    const gone = (await rowsNamed(backend, seeded, 'image-000009.jpg'))[0]!;
    await ipc(backend, 'db_soft_delete_many', { ids: [gone.id] });
    const all = await ipc<Row[]>(backend, 'db_get_many_any', { filter: { workspaceId: seeded.workspaceId } });
    return all.filter((r) => !r.deletedAt && ['file', 'directory'].includes(r.kind));
  });
  expect(live.some((r) => r.name === 'ref-a.jpg')).toBe(true);
  expect(live.some((r) => r.name === 'image-000009.jpg')).toBe(false);

  const problems: string[] = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.setViewportSize({ width: 1280, height: 800 });
  await rememberWorkspace(page, seeded);
  await open(page, backend, '/all-content');
  const root = page.getByTestId('all-content-page');
  await expect(root.getByRole('heading', { name: 'All Content' })).toBeVisible();
  // The whole list is mounted at the page's full width.
  await page.getByRole('button', { name: 'Toggle right sidebar' }).click();
  await expect(ready(page)).toHaveCount(live.length, { timeout: 30_000 });
  expect((await tileIds(page)).sort()).toEqual(live.map((r) => r.id).sort());
  await page.mouse.move(5, 5);
  await shots(page, info, 'all-content');
  await axe(page, '[data-testid="all-content-page"]', { themes: ['light', 'dark'] });

  // Filters, then the two name orders mirror each other.
  const toolbar = page.getByTestId('floating-toolbar');
  const choose = async (menu: string, option: string) => {
    await page.mouse.move(640, 400);
    await toolbar.getByRole('button', { name: menu }).click();
    await page.getByRole('option', { name: option }).click();
  };
  const images = live.filter((r) => /\.jpg$/.test(r.name));
  await choose('Filter', 'Folders');
  await expect(tiles(page)).toHaveCount(3);
  await choose('Filter', 'Canvas');
  await expect(page.locator('[data-testid="grid-tile"][data-kind="canvas"]')).toHaveCount(1);
  await expect(tiles(page)).toHaveCount(1);
  await choose('Filter', 'Images');
  await expect(ready(page)).toHaveCount(images.length);
  await choose('Sort by', 'Name (A-Z)');
  await expect.poll(() => gridCount(page)).toBe(images.length);
  await expect(ready(page)).toHaveCount(images.length);
  const byName = [...images].sort((a, b) => a.name.localeCompare(b.name));
  // The count and the tiles are already right before the sort: the order is what tells it was applied.
  await expect.poll(async () => (await tileIds(page, 'image'))[0]).toBe(byName[0]!.id);
  const asc = await tileIds(page, 'image');
  await choose('Sort by', 'Name (Z-A)');
  await expect.poll(() => tileIds(page, 'image')).toEqual([...asc].reverse());

  // Ctrl+A selects every item of the grid, Ctrl+D clears.
  await page.keyboard.press('Control+a');
  await expect(page.getByTestId('selection-count')).toHaveText(`${images.length} selected`);
  await expect(toolbar).toHaveCount(0);
  await page.keyboard.press('Control+d');
  await expect(page.getByTestId('selection-toolbar')).toHaveCount(0);

  // Inline search, without a folder scope: a name from the second root is found.
  await page.keyboard.press('Control+f');
  const field = page.getByRole('textbox', { name: 'Search all content' });
  await expect(field).toBeFocused();
  await field.fill('ref-b');
  await expect(page.getByTestId('search-count')).toHaveText('1');
  await expect(tiles(page)).toHaveCount(1);
  await field.fill('zzzznothing');
  await expect(page.getByTestId('grid-empty')).toHaveText(/Nothing found :\(/);
  await field.press('Escape');
  await expect(field).toHaveCount(0);
  await choose('Filter', 'All');
  await expect(ready(page)).toHaveCount(live.length);

  // Keyboard reach: every control of the page takes focus with a visible ring.
  await page.mouse.move(640, 400);
  const { stops, missed } = await tabThrough(page, '[data-testid="all-content-page"]', 200);
  expect(stops.length).toBeGreaterThan(live.length);
  expect(stops.filter((s) => !s.ring).map((s) => s.label)).toEqual([]);
  expect(missed).toEqual([]);
  expect(problems).toEqual([]);
});

test('Trash Bin: a click selects, Ctrl+A and Ctrl+D, Delete does nothing, restore, delete permanently, empty, axe and screenshots', async ({ page, backend }, info) => {
  // Folder 01 holds images 2, 5 and 8; Folder 02 holds 3 and 6.
  const seeded = await seedWorkspace(backend, { images: 8, folders: 2, depth: 1, name: 'Bin' });
  const named = (name: string) => rowsNamed(backend, seeded, name, true).then((r) => r[0]!);
  const { image, folder } = await inWorkspace(backend, seeded, async () => {
    const image = await named('image-000002.jpg');
    const folder = await named('Folder 02');
    // As the app trashes a folder: with everything inside it.
    const inside = await Promise.all(['image-000003.jpg', 'image-000006.jpg'].map(named));
    await ipc(backend, 'db_soft_delete_many', { ids: [image.id, folder.id, ...inside.map((r) => r.id)] });
    return { image, folder };
  });
  const problems: string[] = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.setViewportSize({ width: 1280, height: 800 });
  await rememberWorkspace(page, seeded);
  await open(page, backend, '/trash-bin');
  const root = page.getByTestId('trash-page');
  await expect(root.getByRole('heading', { name: 'Trash Bin' })).toBeVisible();
  // The folder, its two images and the image of Folder 01.
  await expect(ready(page)).toHaveCount(4, { timeout: 30_000 });
  await page.mouse.move(5, 5);
  await shots(page, info, 'trash-full');
  await axe(page, '[data-testid="trash-page"]', { themes: ['light', 'dark'] });
  // No search on this page.
  await page.mouse.move(640, 400);
  await expect(page.getByTestId('floating-toolbar').getByRole('button', { name: 'Search' })).toHaveCount(0);

  // A click toggles the selection instead of opening the item.
  const tile = (id: string) => page.locator(`[data-testid="grid-tile"][data-id="${id}"]`);
  await tile(image.id).getByRole('button', { name: 'image-000002.jpg', exact: true }).click();
  await expect(page.getByTestId('selection-count')).toHaveText('1 selected');
  await expect(page).toHaveURL(/\/trash-bin$/);
  await tile(image.id).getByRole('button', { name: 'image-000002.jpg', exact: true }).click();
  await expect(page.getByTestId('selection-toolbar')).toHaveCount(0);
  await page.keyboard.press('Control+a');
  await expect(page.getByTestId('selection-count')).toHaveText('4 selected');
  await page.keyboard.press('Control+d');
  await expect(page.getByTestId('selection-toolbar')).toHaveCount(0);

  // Delete (the key) on the Trash page: no confirmation, nothing leaves the trash.
  await tile(image.id).getByRole('button', { name: 'image-000002.jpg', exact: true }).click();
  await page.keyboard.press('Delete');
  await expect(page.getByTestId('selection-count')).toHaveText('1 selected');
  await expect(page.getByTestId('confirm-dialog')).toHaveCount(0);
  await expect(ready(page)).toHaveCount(4);
  await shots(page, info, 'trash-selection');

  // Restore: the image is back in its folder.
  await page.getByTestId('selection-toolbar').getByRole('button', { name: 'Restore' }).click();
  await expect(tile(image.id)).toHaveCount(0);
  await expect(ready(page)).toHaveCount(3);
  await page.getByTestId('navigator').getByText('Folder 01', { exact: true }).click();
  await expect(page.getByTestId('folder-page').getByRole('button', { name: 'image-000002.jpg', exact: true })).toBeVisible({ timeout: 30_000 });
  await go(page, '/trash-bin');
  await expect(ready(page)).toHaveCount(3);

  // Delete permanently: Escape cancels and gives focus back; Enter confirms.
  await tile(folder.id).getByRole('button', { name: 'Folder 02', exact: true }).click();
  const deleteButton = page.getByTestId('selection-toolbar').getByRole('button', { name: 'Delete', exact: true });
  await deleteButton.click();
  const dialog = page.getByTestId('confirm-dialog');
  await expect(dialog).toContainText('Delete permanently?');
  await expect(dialog).toContainText('This will permanently delete 1 item from your disk. This cannot be undone.');
  await shots(page, info, 'trash-confirm', async () => {
    if (!(await dialog.isVisible())) await deleteButton.click();
  });
  await expect(dialog.getByRole('button', { name: 'Delete Permanently' })).toBeFocused();
  await page.keyboard.press('Escape');
  await expect(dialog).toHaveCount(0);
  await expect(deleteButton).toBeFocused();
  await deleteButton.click();
  await expect(dialog.getByRole('button', { name: 'Delete Permanently' })).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(dialog).toHaveCount(0);
  // The folder took its two trashed images along, on disk and in the database.
  await expect(page.getByTestId('grid-empty')).toHaveText(/Trash is empty/);
  await expect(stat(join(seeded.rootPath, 'Folder 02'))).rejects.toThrow();
  await stat(join(seeded.rootPath, 'Folder 01', 'image-000002.jpg'));
  await inWorkspace(backend, seeded, async () => {
    expect(await rowsNamed(backend, seeded, 'image-000003.jpg', true)).toEqual([]);
  });
  await page.mouse.move(5, 5);
  await shots(page, info, 'trash-empty');
  await axe(page, '[data-testid="trash-page"]');

  // Keyboard reach on the page's toolbar.
  await page.mouse.move(640, 400);
  const { stops, missed } = await tabThrough(page, '[data-testid="trash-page"]');
  expect(stops.length).toBeGreaterThan(0);
  expect(stops.filter((s) => !s.ring).map((s) => s.label)).toEqual([]);
  expect(missed).toEqual([]);
  expect(problems).toEqual([]);
});
