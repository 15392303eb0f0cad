// The navigator against `lumora --serve`: roots (one offline, one with an
// alias), expanding, hoisting, the first-load overlay's keys, axe and screenshots.
import { mkdir, readdir, rm } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { expect, test, type Backend } from './backend';
import { appDataDir, ipc, rememberWorkspace, seedWorkspace, type Seeded } from './ipc';
import { axe, shots } from './browseSupport';
import { openApp } from './localBuild';

test.describe.configure({ mode: 'serial', timeout: 360_000 });

async function open(page: Page, backend: Backend): Promise<void> {
  if (process.env.E2E_DEBUG) page.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warning') console.log('[page]', m.text().slice(0, 300)); });
  await openApp(page, backend);
}

/** A second root with folders (indexed), and a third whose folder is gone (offline). */
async function addRoots(backend: Backend, seeded: Seeded): Promise<{ refs: string; drive: string }> {
  // One back end serves every file: pictures/Refs is the first-start test's root.
  const refs = join(backend.home, 'navigator', 'Refs');
  const drive = join(backend.home, 'usb', 'Drive');
  await mkdir(join(refs, 'Anatomy', 'Hands'), { recursive: true });
  await mkdir(join(refs, 'Landscapes'), { recursive: true });
  await mkdir(drive, { recursive: true });
  await ipc(backend, 'db_switch_workspace', { workspaceRoot: seeded.rootPath, appDataDir: appDataDir(backend), workspaceId: seeded.workspaceId });
  await ipc(backend, 'db_add_workspace_root', { workspaceId: seeded.workspaceId, userId: seeded.userId, path: refs, alias: null });
  await ipc(backend, 'db_register_workspace_root', { workspaceId: seeded.workspaceId, path: drive, alias: null });
  await ipc(backend, 'db_close_workspace', {});
  await rm(drive, { recursive: true });
  return { refs, drive };
}

test('navigator: roots, an offline root, an alias, expand, hoist and unhoist, axe and screenshots', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, { images: 12, folders: 3, depth: 3, name: 'Studio', separateData: true });
  await addRoots(backend, seeded);
  const problems: string[] = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await rememberWorkspace(page, seeded);
  await open(page, backend);

  const nav = page.getByTestId('navigator');
  const roots = nav.getByTestId('nav-root');
  await expect(roots).toHaveCount(3);
  await expect(roots.nth(0)).toContainText(/^Studio-/);
  await expect(roots.nth(1)).toContainText('Refs');
  const offline = roots.nth(2);
  await expect(offline).toHaveAttribute('data-offline', 'true', { timeout: 20_000 });
  await expect(offline.getByTestId('nav-root-row').locator('.tree-row-main')).toHaveAttribute('title', /Drive \(offline\)$/);
  await offline.getByRole('button', { name: 'Drive' }).click();
  await expect(page.getByText('"Drive" is offline. Reconnect the drive to use it.')).toBeVisible();
  await expect(page).not.toHaveURL(/root=/);

  // The primary root is expanded by default; its top-level folders in name order.
  const primary = roots.nth(0);
  await expect(primary.getByTestId('tree-row').locator('.tree-label')).toHaveText(['Folder 01', 'Folder 02', 'Folder 03']);
  await primary.getByRole('button', { name: 'Folder 01', exact: true }).click();
  await expect(page).toHaveURL(/path=%2FFolder(\+|%20)01/);
  await expect(primary.getByRole('button', { name: 'Level 2', exact: true })).toBeVisible();
  await primary.getByRole('button', { name: 'Level 2', exact: true }).click();
  const level3 = primary.getByRole('button', { name: 'Level 3', exact: true });
  await expect(level3).toBeVisible();
  // Indents by depth: 8 + 14 per level (depth offset 1 under the root row).
  const pads = await primary.locator('.tree-row-main').evaluateAll((els) => els.map((e) => Number.parseFloat(getComputedStyle(e).paddingLeft)));
  expect(pads.slice(0, 4)).toEqual([8, 22, 36, 50]);

  // The second root: select, then expand; then an alias.
  const refsRow = roots.nth(1);
  await refsRow.getByRole('button', { name: 'Refs', exact: true }).click();
  await expect(page).toHaveURL(/root=/);
  await expect(refsRow.getByRole('button', { name: 'Anatomy', exact: true })).toBeVisible();
  await refsRow.getByTestId('nav-root-row').hover();
  await refsRow.getByRole('button', { name: 'Edit alias of Refs' }).click();
  await page.getByLabel('Root folder name').fill('References');
  await page.getByLabel('Root folder name').press('Enter');
  await expect(refsRow.getByTestId('nav-root-row')).toContainText('References');

  await shots(page, info, 'navigator');
  await axe(page, '[data-testid="navigator"]');

  // Hoist into Folder 01, then up to nothing again.
  await primary.getByRole('button', { name: 'Folder 01', exact: true }).click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Scope to folder' }).click();
  const header = nav.getByTestId('hoist-header');
  await expect(header).toContainText('Folder 01');
  await expect(nav.getByTestId('nav-root')).toHaveCount(0);
  await expect(nav.getByRole('button', { name: 'Level 2', exact: true })).toBeVisible();
  await shots(page, info, 'navigator-hoisted');
  await axe(page, '[data-testid="navigator"]');
  await nav.getByRole('button', { name: 'Level 2', exact: true }).click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Scope to folder' }).click();
  await expect(header.getByRole('button', { name: 'Folder 01' })).toBeVisible();
  await header.getByRole('button', { name: 'Folder 01' }).click();
  await expect(header).toContainText('Folder 01');
  await header.getByRole('button', { name: 'Clear scope' }).click();
  await expect(nav.getByTestId('nav-root')).toHaveCount(3);
  await page.goto(page.url());
  await expect(nav.getByTestId('nav-root')).toHaveCount(3, { timeout: 60_000 });
  await expect(nav.getByTestId('nav-root').nth(1)).toContainText('References');
  expect(problems).toEqual([]);
});

test('navigator keys scroll the tree, and are swallowed under the first-load overlay; long names', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, { images: 4, folders: 60, depth: 1, name: 'Many' });
  await ipc(backend, 'db_switch_workspace', { workspaceRoot: seeded.rootPath, appDataDir: appDataDir(backend), workspaceId: seeded.workspaceId });
  const long = 'A folder with a very long name that cannot possibly fit into the navigator width at all';
  await mkdir(join(seeded.rootPath, long), { recursive: true });
  await ipc(backend, 'db_index_workspace_streaming', { workspaceRoot: seeded.rootPath, workspaceId: seeded.workspaceId, userId: seeded.userId });
  await ipc(backend, 'db_close_workspace', {});
  await rememberWorkspace(page, seeded);
  await open(page, backend);
  const viewport = page.getByRole('region', { name: 'Folders' }).or(page.locator('[aria-label="Folders"]')).first();
  await expect(page.getByTestId('navigator').getByTestId('tree-row').first()).toBeVisible();
  await viewport.focus();
  const top = () => viewport.evaluate((el) => el.scrollTop);
  for (const [key, check] of [
    ['End', (v: number) => v > 1000], ['Home', (v: number) => v === 0], ['PageDown', (v: number) => v > 200], ['PageUp', (v: number) => v === 0],
    ['ArrowDown', (v: number) => v > 0], ['ArrowUp', (v: number) => v === 0], ['Space', (v: number) => v > 200],
  ] as const) {
    await page.keyboard.press(key);
    await expect.poll(async () => check(await top()), { message: key }).toBe(true);
  }
  await page.keyboard.press('Home');
  await expect(page.getByTestId('navigator').getByRole('button', { name: long })).toBeVisible();
  await shots(page, info, 'navigator-long-names');

  // A slow tree: the overlay covers it and the keys do not reach the page.
  await page.route('**/ipc/db_get_many_directory', async (route) => {
    await new Promise((r) => setTimeout(r, 4000));
    await route.continue();
  });
  await page.goto(page.url());
  await expect(page.getByTestId('nav-first-load')).toBeVisible({ timeout: 30_000 });
  await page.evaluate(() => {
    const w = window as unknown as { prevented: string[] };
    w.prevented = [];
    window.addEventListener('keydown', (e) => { if (e.defaultPrevented) w.prevented.push(e.key); });
  });
  await page.locator('[aria-label="Folders"]').first().focus();
  for (const key of ['ArrowUp', 'ArrowDown', 'PageUp', 'PageDown', 'Home', 'End', 'Space']) await page.keyboard.press(key);
  expect(await page.evaluate(() => (window as unknown as { prevented: string[] }).prevented)).toEqual(['ArrowUp', 'ArrowDown', 'PageUp', 'PageDown', 'Home', 'End', ' ']);
  await shots(page, info, 'navigator-loading');
  await expect(page.getByTestId('nav-first-load')).toHaveCount(0, { timeout: 30_000 });
});

test('navigator create menu, Managers link, and the default context menu with More options', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, { images: 2, folders: 2, depth: 1, name: 'Menus' });
  const problems: string[] = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await rememberWorkspace(page, seeded);
  await open(page, backend);
  const nav = page.getByTestId('navigator');
  // The link opens the library managers (their own test walks them).
  await expect(nav.getByRole('button', { name: 'Managers', exact: true })).toBeEnabled();

  // Create → New canvas: the form, then the new canvas opens and its file exists.
  await nav.getByRole('button', { name: 'Create', exact: true }).click();
  const menu = page.getByTestId('context-menu');
  await expect(menu.getByRole('menuitem')).toHaveText(['New folder', 'New smart folder', 'New canvas', 'Add images']);
  await shots(page, info, 'navigator-create-menu', async () => {
    if (await menu.count() === 0) await nav.getByRole('button', { name: 'Create', exact: true }).click();
  });
  await menu.getByRole('menuitem', { name: 'New canvas' }).click();
  await page.getByLabel('Canvas Name').fill('Board');
  await page.getByLabel('Canvas Name').press('Enter');
  await expect(page).toHaveURL(/\/canvas\//, { timeout: 20_000 });
  await expect.poll(async () => (await readdir(seeded.rootPath)).includes('Board.lumora-canvas')).toBe(true);

  // Right-click on empty space: the default menu; its Create and the sidebar toggles.
  await page.goto(`${backend.baseURL}/?path=%2F`);
  await expect(nav).toBeVisible({ timeout: 60_000 });
  const footer = nav.getByText("That's all");
  await footer.click({ button: 'right' });
  await expect(page.getByTestId('default-context-menu')).toBeVisible();
  await expect(menu.getByRole('menuitem')).toHaveText([
    'Window controls', 'Refresh data', 'Back', 'Forward', 'Collapse left sidebar', 'Collapse right sidebar', 'Collapse top bar', 'Collapse tabs', 'Collapse all', 'Create',
  ]);
  await axe(page, '[data-testid="context-menu"]');
  await shots(page, info, 'default-menu', async () => {
    if (await menu.count() === 0) await footer.click({ button: 'right' });
  });
  await menu.getByRole('menuitem', { name: 'Refresh data' }).click();
  await expect(page.getByText('Data refreshed')).toBeVisible();
  await footer.click({ button: 'right' });
  await menu.getByRole('menuitem', { name: 'Collapse left sidebar' }).click();
  await expect(nav).toHaveCount(0);
  // The page is the last route, a canvas, whose own menu takes its right-clicks: the top bar's is the default one.
  await page.getByRole('banner').click({ button: 'right', position: { x: 640, y: 10 } });
  await menu.getByRole('menuitem', { name: 'Expand left sidebar' }).click();
  await expect(nav).toBeVisible();

  // A root's menu ends in More options, which opens the default menu where the root menu was.
  const root = nav.getByTestId('nav-root-row').first();
  await root.click({ button: 'right' });
  // The placed position, not the box: the opening scale animation moves the box.
  const left = () => menu.evaluate((el) => (el as HTMLElement).style.left);
  const at = await left();
  await menu.getByRole('menuitem', { name: 'More options' }).click();
  await expect(page.getByTestId('default-context-menu')).toBeVisible();
  expect(await left()).toBe(at);
  await page.keyboard.press('Escape');
  await expect(menu).toHaveCount(0);
  expect(problems).toEqual([]);
});
