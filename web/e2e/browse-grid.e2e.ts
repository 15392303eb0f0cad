// The folder page and its grid against `lumora --serve` on a seeded workspace.
import { mkdir } from 'node:fs/promises';
import { expect, test } from './backend';
import { axe, checkGeometry, go, openAt, readyTiles, shots, tileBoxes, tiles } from './browseSupport';
import { appDataDir, ipc, rememberWorkspace, seedWorkspace } from './ipc';

test.describe.configure({ mode: 'serial', timeout: 480_000 });

const open = openAt;
const ready = readyTiles;

test('folder page: layouts, filters, sorts, search, settings across a reload, selection, captions', async ({ page, backend }, info) => {
  if (process.env.BROWSE_SHOTS) await mkdir(process.env.BROWSE_SHOTS, { recursive: true });
  const seeded = await seedWorkspace(backend, { images: 48, folders: 3, depth: 1, canvases: 1, name: 'Studio' });
  const problems: string[] = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.setViewportSize({ width: 1280, height: 800 });
  await rememberWorkspace(page, seeded);
  await open(page, backend, '/?path=%2F');

  await expect(page.getByTestId('folder-page')).toBeVisible();
  // The grid's own geometry and counts are checked at the page's full width, without the details sidebar.
  await page.getByRole('button', { name: 'Toggle right sidebar' }).click();
  await expect(page.getByRole('complementary', { name: 'Details' })).toHaveCount(0);
  await expect(ready(page).first()).toBeVisible({ timeout: 30_000 });
  // 12 images at the top, three folders and one canvas
  await expect(page.getByTestId('folder-count')).toHaveText('16 items');
  // The columns follow the width the closed sidebar gave back a frame or two later: the settled layout is checked.
  await expect.poll(async () => checkGeometry(await tileBoxes(page))).toEqual([]);
  await axe(page, '[data-testid="folder-page"]');
  await shots(page, info, 'folder-vertical');
  const ids = () => tiles(page).evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.id));
  const toolbar = page.getByTestId('floating-toolbar');
  await page.mouse.move(640, 400);
  await expect(toolbar).toHaveClass(/is-shown/);

  // Filter, then sorts (the full list is mounted, so the two orders are mirror images).
  await toolbar.getByRole('button', { name: 'Filter' }).click();
  await page.getByRole('option', { name: 'Folders' }).click();
  await expect(tiles(page)).toHaveCount(3);
  await expect(page.locator('[data-testid="grid-tile"][data-kind="directory"]')).toHaveCount(3);
  await toolbar.getByRole('button', { name: 'Filter' }).click();
  await page.getByRole('option', { name: 'All' }).click();
  await expect(tiles(page)).toHaveCount(16);
  // Folders and canvases lead in every sort; the images mirror.
  const imageIds = () => page.locator('[data-testid="grid-tile"][data-kind="image"]').evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.id));
  await toolbar.getByRole('button', { name: 'Sort by' }).click();
  await page.getByRole('option', { name: 'Name (A-Z)' }).click();
  await expect(ready(page)).toHaveCount(16);
  const asc = await imageIds();
  expect(asc).toHaveLength(12);
  await toolbar.getByRole('button', { name: 'Sort by' }).click();
  await page.getByRole('option', { name: 'Name (Z-A)' }).click();
  await expect.poll(imageIds).toEqual([...asc].reverse());

  // Inline search: Ctrl+F focuses the field, Escape leaves and clears.
  await page.keyboard.press('Control+f');
  const field = page.getByRole('textbox', { name: 'Search in this folder' });
  await expect(field).toBeFocused();
  await field.fill('image-000005');
  await expect(page.getByTestId('search-count')).toBeVisible();
  await expect.poll(async () => tiles(page).count()).toBeLessThan(16);
  await field.fill('zzzznothing');
  await expect(page.getByTestId('grid-empty')).toHaveText(/Nothing found :\(/);
  await field.press('Escape');
  await expect(field).toHaveCount(0);
  await expect(tiles(page)).toHaveCount(16);

  // View settings: layout shows at once and is kept across a reload.
  const openSettings = async () => {
    await page.mouse.move(640, 400);
    await toolbar.getByRole('button', { name: 'Grid Settings' }).click();
    await expect(page.getByTestId('view-settings')).toBeVisible();
  };
  await openSettings();
  await page.getByRole('radio', { name: 'Justified' }).click();
  await expect(page.getByTestId('item-grid')).toHaveAttribute('data-layout', 'justified');
  await page.getByRole('button', { name: 'Name', exact: true }).click();
  await page.waitForTimeout(900);
  await page.keyboard.press('Escape');
  await page.reload();
  await expect(page.getByTestId('item-grid')).toHaveAttribute('data-layout', 'justified', { timeout: 30_000 });
  await expect(page.locator('.grid-caption__name').first()).toBeVisible();
  await expect(ready(page)).toHaveCount(16);
  await expect.poll(async () => checkGeometry(await tileBoxes(page))).toEqual([]);
  await shots(page, info, 'folder-justified');
  await openSettings();
  await shots(page, info, 'view-settings');
  await axe(page, '[data-testid="view-settings"]');
  await page.getByRole('radio', { name: 'Horizontal' }).click();
  await expect(page.getByTestId('item-grid')).toHaveAttribute('data-layout', 'horizontal');
  await page.keyboard.press('Escape');
  await page.mouse.click(5, 400);
  await expect(ready(page).first()).toBeVisible();
  await expect.poll(async () => checkGeometry(await tileBoxes(page))).toEqual([]);
  await shots(page, info, 'folder-horizontal');
  await openSettings();
  await page.getByRole('radio', { name: 'Masonry' }).click();
  await page.getByRole('button', { name: 'Name', exact: true }).click();
  await page.waitForTimeout(900);
  await page.keyboard.press('Escape');
  await expect(page.getByTestId('item-grid')).toHaveAttribute('data-layout', 'vertical');

  // Selection: the check box, a Shift range, Ctrl+A and Ctrl+D.
  await expect(ready(page)).toHaveCount(16);
  const order = await ids();
  const tile = (i: number) => page.locator(`[data-testid="grid-tile"][data-id="${order[i]}"]`);
  await tile(4).hover();
  await tile(4).getByRole('checkbox').click();
  await expect(page.getByTestId('selection-count')).toHaveText('1 selected');
  await tile(8).hover();
  await tile(8).getByRole('checkbox').click({ modifiers: ['Shift'] });
  await expect(page.getByTestId('selection-count')).toHaveText('5 selected');
  // A plain click while selecting toggles; with nothing selected it would open.
  await tile(10).getByRole('button').first().click();
  await expect(page.getByTestId('selection-count')).toHaveText('6 selected');
  await shots(page, info, 'folder-selection');
  await page.keyboard.press('Control+d');
  await expect(page.getByTestId('selection-toolbar')).toHaveCount(0);
  await page.keyboard.press('Control+a');
  await expect(page.getByTestId('selection-count')).toHaveText('16 selected');
  await page.keyboard.press('Control+d');
  await expect(page.getByTestId('selection-toolbar')).toHaveCount(0);

  // Into a folder by its card; the canvas filter leaves it empty.
  await page.locator('[data-testid="grid-tile"][data-kind="directory"]').filter({ hasText: 'Folder 01' }).getByRole('button', { name: 'Folder 01' }).click();
  await expect(page.getByRole('heading', { name: 'Folder 01' })).toBeVisible();
  await expect(ready(page)).toHaveCount(12);
  await page.mouse.move(640, 400);
  await toolbar.getByRole('button', { name: 'Filter' }).click();
  await page.getByRole('option', { name: 'Canvas' }).click();
  await expect(page.getByTestId('grid-empty')).toHaveText(/No files inside/);
  await expect(page.getByTestId('grid-empty').getByRole('button', { name: 'Create' })).toBeVisible();
  await shots(page, info, 'folder-empty');
  await axe(page, '[data-testid="folder-page"]');

  // A slow back end shows the skeleton, never an empty grid.
  let release: () => void = () => {};
  const held = new Promise<void>((r) => { release = r; });
  await page.route('**/ipc/db_get_layout_descriptors', async (route) => { await held; await route.continue(); });
  await go(page, '/?path=%2FFolder%2002');
  await expect(page.getByTestId('grid-skeleton')).toBeVisible();
  await expect(page.getByTestId('grid-empty')).toHaveCount(0);
  await shots(page, info, 'folder-loading');
  release();
  await expect(ready(page).first()).toBeVisible({ timeout: 30_000 });
  expect(problems).toEqual([]);
});

test('a group made by the back end shows as one group tile with its members', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, { images: 6, name: 'Groups' });
  await ipc(backend, 'db_switch_workspace', { workspaceRoot: seeded.rootPath, appDataDir: appDataDir(backend), workspaceId: seeded.workspaceId });
  const images = await ipc<Array<{ id: string; name: string }>>(backend, 'db_get_many_any', { filter: { workspaceId: seeded.workspaceId, kind: 'file' } });
  const members = images.sort((a, b) => a.name.localeCompare(b.name)).slice(0, 3).map((e) => e.id);
  const at = new Date().toISOString();
  const container = { id: crypto.randomUUID(), kind: 'linkContainer', workspaceId: seeded.workspaceId, name: 'Poses', createdAt: at, updatedAt: at };
  try {
    await ipc(backend, 'db_create_group_from_members', { args: { container, memberIds: members, linkIds: members.map(() => crypto.randomUUID()), now: at } });
  } catch (e) {
    if ((e as { status?: number }).status !== 404) throw e;
    test.skip(true, 'needs the links issue (`db_create_group_from_members`)');
  }
  await ipc(backend, 'db_close_workspace', {});
  await page.setViewportSize({ width: 1280, height: 800 });
  await rememberWorkspace(page, seeded);
  await open(page, backend, '/?path=%2F');
  const group = page.locator(`[data-testid="grid-tile"][data-kind="group"][data-id="${container.id}"]`);
  await expect(group).toBeVisible({ timeout: 30_000 });
  await expect(group.locator('[data-badge="members"]')).toHaveText('3');
  await expect(group.locator('.grid-card__name')).toHaveText('Poses');
  await expect(group.locator('.grid-card__who')).toHaveText('3 items');
  // The fan shows the members' pictures; the other three images stay tiles of their own.
  await expect(group.locator('img.grid-fan__pic')).toHaveCount(3);
  await expect(page.locator('[data-testid="grid-tile"][data-kind="image"]')).toHaveCount(3);
  for (const m of members) await expect(page.locator(`[data-testid="grid-tile"][data-kind="image"][data-id="${m}"]`)).toHaveCount(0);
  await expect.poll(async () => checkGeometry(await tileBoxes(page))).toEqual([]);
  await shots(page, info, 'folder-group');
});
