// The group sheet against `lumora --serve` on a seeded workspace: opened from
// the group's card, its selection buttons, a member moved to a folder, the
// members reordered, added to a canvas, removed from the group from the bulk
// editor, and the sheet closing once the last member is gone; axe and
// screenshots (PAGES_SHOTS=<dir> keeps them).
import type { Page } from '@playwright/test';
import { axe } from './axe';
import { clearKeptState, expect, test, type Backend } from './backend';
import { appDataDir, hasCommand, ipc, rememberWorkspace, seedWorkspace, type Seeded } from './ipc';
import { openApp } from './localBuild';
import { screenshots } from './screenshots';

test.describe.configure({ mode: 'serial', timeout: 360_000 });

const shots = screenshots('pages', process.env.PAGES_SHOTS);
const toastText = (page: Page, text: string) => page.locator('[data-sonner-toast]').filter({ hasText: text }).first();

async function groupOf(backend: Backend, seeded: Seeded, names: string[], name: string): Promise<{ id: string; members: Map<string, string> }> {
  await ipc(backend, 'db_switch_workspace', { workspaceRoot: seeded.rootPath, appDataDir: appDataDir(backend), workspaceId: seeded.workspaceId });
  const images = await ipc<Array<{ id: string; name: string }>>(backend, 'db_get_many_any', { filter: { workspaceId: seeded.workspaceId, kind: 'file' } });
  const byName = new Map(images.map((e) => [e.name, e.id]));
  const memberIds = names.map((n) => byName.get(n)!);
  const at = new Date().toISOString();
  const container = { id: crypto.randomUUID(), kind: 'linkContainer', workspaceId: seeded.workspaceId, name, createdAt: at, updatedAt: at };
  await ipc(backend, 'db_create_group_from_members', { args: { container, memberIds, linkIds: memberIds.map(() => crypto.randomUUID()), now: at } });
  await ipc(backend, 'db_close_workspace', {});
  return { id: container.id, members: new Map(names.map((n, i) => [n, memberIds[i]!])) };
}

test('the group sheet: select, move, reorder, add to canvas, remove members until it closes', async ({ page, backend }, info) => {
  test.skip(!(await hasCommand(backend, 'db_create_group_from_members')), 'needs `db_create_group_from_members`');
  const seeded = await seedWorkspace(backend, { images: 8, folders: 1, canvases: 1, name: 'Group sheet' });
  // Eight images over the top level and one folder: 1, 3, 5 and 7 are at the top.
  const group = await groupOf(backend, seeded, ['image-000001.jpg', 'image-000003.jpg', 'image-000005.jpg', 'image-000007.jpg'], 'Poses & "studies"');
  await clearKeptState(backend);
  await rememberWorkspace(page, seeded);
  await openApp(page, backend);
  await page.getByTestId('nav-root-row').first().locator('.tree-row-main').click();
  const card = page.locator(`[data-testid="grid-tile"][data-kind="group"][data-id="${group.id}"]`);
  await expect(card).toBeVisible({ timeout: 30_000 });

  const sheet = page.getByTestId('group-sheet');
  const count = sheet.getByTestId('group-sheet-count');
  const tiles = sheet.locator('[data-testid="grid-tile"][data-kind="image"]');
  const button = (name: string) => sheet.getByRole('button', { name, exact: true });
  const openSheet = async () => {
    // By keyboard: the card's own button, whatever lies over it while the grid settles.
    await card.getByRole('button', { name: 'Poses & "studies"', exact: true }).press('Enter', { timeout: 20_000 });
    await expect(sheet.getByRole('dialog', { name: 'Poses & "studies"' })).toBeFocused();
  };
  await openSheet();
  await expect(sheet.getByRole('heading', { name: 'Poses & "studies"' })).toBeVisible();
  await expect(count).toHaveText('4 items');
  await expect(tiles).toHaveCount(4, { timeout: 20_000 });
  for (const name of ['Deselect all', 'Move', 'Add to canvas']) await expect(button(name)).toBeDisabled();
  // The sheet covers the content area only: the navigator beside it stays clear.
  const panel = await sheet.locator('.group-sheet__panel').boundingBox();
  const content = await page.locator('.base-content').boundingBox();
  const nav = await page.getByTestId('navigator').boundingBox();
  expect(panel!.x).toBeGreaterThanOrEqual(nav!.x + nav!.width - 1);
  expect(panel!.height).toBeCloseTo(content!.height * 0.9, -1);
  await axe(page, '[data-testid="group-sheet"]');
  await shots(page, info, 'group-sheet', async () => { if (!(await sheet.isVisible())) await openSheet(); });

  // Select all and deselect all.
  await button('Select all').click();
  await expect(count).toHaveText('4 selected · 4 items');
  await shots(page, info, 'group-sheet-selected');
  await button('Deselect all').click();
  await expect(count).toHaveText('4 items');

  // Move one member into the folder: a group's members share one folder, so it leaves the group.
  const tile = (name: string) => tiles.filter({ has: page.getByRole('button', { name, exact: true }) }).first();
  await tile('image-000007.jpg').getByRole('checkbox').click();
  await expect(count).toHaveText('1 selected · 4 items');
  await button('Move').click();
  const picker = page.getByTestId('folder-picker');
  await picker.getByRole('button', { name: 'Folder 01', exact: true }).click();
  await picker.getByRole('button', { name: 'Select' }).click();
  await expect(toastText(page, 'Moved')).toBeVisible({ timeout: 20_000 });
  await expect.poll(async () => (await ipc<{ path: string }>(backend, 'db_get_one_by_id', { id: group.members.get('image-000007.jpg') }))?.path, { timeout: 20_000 }).toBe('/Folder 01');
  await expect(sheet).toBeVisible();
  await expect(count).toHaveText('3 items', { timeout: 20_000 });

  // Reorder: the last member one slot forward, by keyboard, each step seen before the next.
  const names = async () => (await tiles.locator('.grid-card__name').allTextContents()).map((t) => t.trim());
  await expect.poll(names, { timeout: 20_000 }).toEqual(['image-000001.jpg', 'image-000003.jpg', 'image-000005.jpg']);
  await button('Reorder members').click();
  const reorder = page.getByTestId('reorder-group-dialog');
  await expect(reorder.locator('.reorder-tile')).toHaveCount(3, { timeout: 20_000 });
  const slot3 = reorder.getByRole('button', { name: 'Slot 3' });
  // The reorder dialog's announcements (the grid below has a live region of its own).
  const said = (text: RegExp) => expect(page.locator('[id^="DndLiveRegion"]').filter({ hasText: text })).toHaveCount(1);
  await slot3.focus();
  await page.keyboard.press('Space');
  await said(/Draggable item (\S+) was moved over droppable area \1\./);
  // The keyboard sensor starts listening for arrows a task after the pick-up, which may
  // come after its announcement: an arrow that finds no listener moves nothing, and is pressed again.
  await expect(async () => {
    await page.keyboard.press('ArrowLeft');
    await said(/Draggable item (\S+) was moved over droppable area (?!\1\.)/);
  }).toPass({ timeout: 30_000 });
  await page.keyboard.press('Space');
  await said(/was dropped/);
  await reorder.getByRole('button', { name: 'Save' }).click();
  await expect(reorder).toHaveCount(0, { timeout: 20_000 });
  await expect(sheet).toBeVisible();
  await expect.poll(names, { timeout: 20_000 }).toEqual(['image-000001.jpg', 'image-000005.jpg', 'image-000003.jpg']);

  // Add the selection to the seeded canvas.
  await button('Select all').click();
  await button('Add to canvas').click();
  const canvasPicker = page.getByTestId('asset-picker');
  const canvasTile = canvasPicker.locator('.asset-picker__grid .asset-tile').first();
  await expect(canvasTile).toBeVisible({ timeout: 20_000 });
  await canvasTile.click();
  await canvasPicker.getByRole('textbox', { name: 'Search all canvases' }).press('Enter');
  await expect(canvasPicker).toHaveCount(0);
  await expect(toastText(page, 'Added 3 images to')).toBeVisible({ timeout: 20_000 });

  // Escape closes the sheet and drops its selection.
  await expect(sheet).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(sheet).toHaveCount(0);
  await expect(page.getByTestId('bulk-editor')).toHaveCount(0);

  // One member removed from the group through the bulk editor's entry.
  await openSheet();
  await tile('image-000001.jpg').getByRole('checkbox').click();
  const editor = page.getByTestId('bulk-editor');
  await editor.getByRole('button', { name: 'Remove 1 item from "Poses & "studies""', exact: true }).click();
  await expect(toastText(page, 'Removed from group')).toBeVisible({ timeout: 20_000 });
  await expect(count).toHaveText('2 items', { timeout: 20_000 });
  await expect(tiles).toHaveCount(2);

  // The last two removed from the item menu: the sheet closes.
  await button('Select all').click();
  await tile('image-000003.jpg').getByRole('button', { name: 'image-000003.jpg', exact: true }).click({ button: 'right' });
  await page.getByTestId('context-menu').getByRole('menuitem', { name: 'Remove 2 items from "Poses & "studies""', exact: true }).click();
  await expect(sheet).toHaveCount(0, { timeout: 20_000 });
  await expect(card).toHaveCount(0, { timeout: 20_000 });
});
