// Curation against `lumora --serve` on a seeded workspace: a group made from
// a selection, its card menu, the rename and reorder dialogs, adding its
// images to a canvas through the picker, and ungrouping, with axe and
// screenshots (CURATION_SHOTS=<dir> keeps them).
import type { Page } from '@playwright/test';
import { axe } from './axe';
import { tabThrough } from './focus';
import { clearKeptState, expect, test, type Backend } from './backend';
import { hasCommand, rememberWorkspace, seedWorkspace, type Seeded } from './ipc';
import { openApp } from './localBuild';
import { screenshots } from './screenshots';

test.describe.configure({ mode: 'serial', timeout: 360_000 });

async function open(page: Page, backend: Backend, seeded: Seeded): Promise<void> {
  await rememberWorkspace(page, seeded);
  await openApp(page, backend);
  await page.getByTestId('nav-root-row').first().locator('.tree-row-main').click();
  await expect(page.locator('[data-testid="grid-tile"][data-kind="image"]').first()).toBeVisible({ timeout: 30_000 });
}

const shots = screenshots('curation', process.env.CURATION_SHOTS);
const tileOf = (page: Page, kind: string, name: string) =>
  page.locator(`[data-testid="grid-tile"][data-kind="${kind}"]`).filter({ has: page.getByRole('button', { name, exact: true }) }).first();

test('a group: create, its menu, rename, reorder, add to a canvas through the picker, ungroup', async ({ page, backend }, info) => {
  test.skip(!(await hasCommand(backend, 'db_create_group_from_members')), 'needs the links issue (`db_create_group_from_members`)');
  const seeded = await seedWorkspace(backend, { images: 6, folders: 1, canvases: 1, name: 'Curation' });
  await open(page, backend, seeded);
  const menu = page.getByTestId('context-menu');
  const entry = (name: string) => menu.getByRole('menuitem', { name, exact: true });
  const toastText = (text: string) => page.locator('[data-sonner-toast]').filter({ hasText: text }).first();

  for (const n of ['image-000001.jpg', 'image-000003.jpg', 'image-000005.jpg']) await tileOf(page, 'image', n).getByRole('checkbox').click();
  await tileOf(page, 'image', 'image-000001.jpg').getByRole('button', { name: 'image-000001.jpg', exact: true }).click({ button: 'right' });
  await entry('Group 3 items').click();
  await expect(toastText('Grouped 3 items')).toBeVisible({ timeout: 20_000 });
  const group = page.locator('[data-testid="grid-tile"][data-kind="group"]').first();
  await expect(group).toBeVisible({ timeout: 20_000 });

  const groupMenu = async () => {
    // The fan's pictures cover the card's button; the menu belongs to the whole card. A click
    // while the grid lays out again (after a resize) can land beside the card and open the
    // grid's own menu: try again until the card's menu is the one open.
    await expect(async () => {
      await page.keyboard.press('Escape');
      await group.click({ button: 'right', force: true });
      await expect(entry('Open first member')).toBeVisible({ timeout: 2_000 });
    }).toPass({ timeout: 30_000 });
  };
  await groupMenu();
  expect(await menu.getByRole('menuitem').allTextContents()).toEqual([
    'Open first member', 'Show all members', 'Reorder members', 'Rename', 'Ungroup', 'Add all to canvas', 'Move all to...', 'Reveal first member', 'Move all to trash', 'More options',
  ]);
  await shots(page, info, 'group-menu', groupMenu);
  await groupMenu();

  // Rename: an empty name is refused in place; a name with "&" and quotes is kept whole.
  await entry('Rename').click();
  const rename = page.getByTestId('rename-group-dialog');
  const field = rename.getByRole('textbox', { name: 'Name' });
  await expect(field).toBeFocused();
  await field.fill('   ');
  await field.press('Enter');
  await expect(rename.getByRole('alert')).toHaveText('Name is required');
  await field.fill('Poses & "studies"');
  // The dialog keeps the focus: Tab goes round its own controls.
  for (let i = 0; i < 5; i += 1) {
    await page.keyboard.press('Tab');
    expect(await rename.evaluate((el) => el.contains(document.activeElement))).toBe(true);
  }
  await axe(page, '[data-testid="rename-group-dialog"]');
  await shots(page, info, 'group-rename');
  await rename.getByRole('button', { name: 'Save' }).click();
  await expect(rename).toHaveCount(0, { timeout: 30_000 });
  await expect(group).toContainText('Poses & "studies"', { timeout: 20_000 });

  // Reorder: the last member is dragged to the front by keyboard and saved.
  await groupMenu();
  await entry('Reorder members').click();
  const reorder = page.getByTestId('reorder-group-dialog');
  await expect(reorder.getByRole('heading', { name: 'Reorder "Poses & "studies""' })).toBeVisible();
  await expect(reorder.getByText('Front of fan')).toBeVisible({ timeout: 20_000 });
  await expect(reorder.locator('.reorder-tile')).toHaveCount(3);
  await axe(page, '[data-testid="reorder-group-dialog"]');
  await shots(page, info, 'group-reorder');
  const third = reorder.getByRole('button', { name: 'Slot 3' });
  await third.focus();
  await page.keyboard.press('Space');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('Space');
  await reorder.getByRole('button', { name: 'Save' }).click();
  await expect(reorder).toHaveCount(0, { timeout: 20_000 });

  // Add all to canvas: the picker lists the seeded canvas beside the folder tree.
  await groupMenu();
  await entry('Add all to canvas').click();
  const picker = page.getByTestId('asset-picker');
  await expect(picker.getByRole('textbox', { name: 'Search all canvases' })).toBeFocused();
  const canvasTile = picker.locator('.asset-picker__grid .asset-tile').first();
  await expect(canvasTile).toBeVisible({ timeout: 20_000 });
  await canvasTile.click();
  await expect(canvasTile.getByText('Selected')).toBeVisible();
  await axe(page, '[data-testid="asset-picker"]');
  await shots(page, info, 'picker');
  const { stops, missed } = await tabThrough(page, '[data-testid="asset-picker"]');
  expect(stops.length).toBeGreaterThan(3);
  expect(stops.filter((s) => !s.ring).map((s) => s.label)).toEqual([]);
  expect(missed).toEqual([]);
  await picker.getByRole('textbox', { name: 'Search all canvases' }).press('Enter');
  await expect(picker).toHaveCount(0);
  await expect(toastText('Added 3 images to')).toBeVisible({ timeout: 20_000 });

  // Ungroup from the card menu.
  await groupMenu();
  await entry('Ungroup').click();
  await expect(toastText('Ungrouped 3 items')).toBeVisible({ timeout: 20_000 });
  await expect(group).toHaveCount(0, { timeout: 20_000 });
});

test('two groups merged into one from the bulk editor, then dissolved', async ({ page, backend }) => {
  test.skip(!(await hasCommand(backend, 'db_merge_containers')), 'needs the links issue (`db_merge_containers`)');
  const seeded = await seedWorkspace(backend, { images: 6, name: 'Merge' });
  await clearKeptState(backend);
  await open(page, backend, seeded);
  const menu = page.getByTestId('context-menu');
  const toastText = (text: string) => page.locator('[data-sonner-toast]').filter({ hasText: text }).first();
  const groups = page.locator('[data-testid="grid-tile"][data-kind="group"]');
  const groupOf = async (names: string[], total: number) => {
    for (const n of names) await tileOf(page, 'image', n).getByRole('checkbox').click();
    await tileOf(page, 'image', names[0]!).getByRole('button', { name: names[0]!, exact: true }).click({ button: 'right' });
    await menu.getByRole('menuitem', { name: `Group ${names.length} items`, exact: true }).click();
    await expect(toastText(`Grouped ${names.length} items`)).toBeVisible({ timeout: 20_000 });
    await expect(groups).toHaveCount(total, { timeout: 20_000 });
  };
  await groupOf(['image-000001.jpg', 'image-000002.jpg'], 1);
  await groupOf(['image-000003.jpg', 'image-000004.jpg'], 2);

  // Both groups selected: the bulk editor's linking actions merge them.
  for (let i = 0; i < 2; i += 1) await groups.nth(i).getByRole('checkbox').click({ force: true });
  await page.getByTestId('bulk-editor').getByRole('button', { name: 'Merge 2 groups into one' }).click();
  await expect(toastText('Merged into one group')).toBeVisible({ timeout: 20_000 });
  await expect(groups).toHaveCount(1, { timeout: 20_000 });
  await page.keyboard.press('Escape');
  await groups.first().click({ button: 'right', force: true });
  await menu.getByRole('menuitem', { name: 'Ungroup', exact: true }).click();
  await expect(toastText('Ungrouped 4 items')).toBeVisible({ timeout: 20_000 });
  await expect(groups).toHaveCount(0, { timeout: 20_000 });
});
