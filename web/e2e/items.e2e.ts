// Item operations against `lumora --serve` on a seeded workspace: drags by
// pointer and keyboard with Undo, drops on a tree folder and on the Trash,
// the item menus, rename, the create forms, the image page and the crop
// overlay, the linked references and their unlink dialog, with axe and
// screenshots (ITEMS_SHOTS=<dir> keeps them).
import { axe } from './axe';
import { access, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { expect, test, type Backend } from './backend';
import { hasCommand, ipc, rememberWorkspace, seedWorkspace, type Seeded } from './ipc';
import { openApp } from './localBuild';
import { screenshots } from './screenshots';

test.describe.configure({ mode: 'serial', timeout: 360_000 });

const exists = (p: string) => access(p).then(() => true, () => false);

async function open(page: Page, backend: Backend, seeded: Seeded): Promise<void> {
  if (process.env.E2E_DEBUG) page.on('console', (m) => { if (m.type() === 'error') console.log('[page]', m.text().slice(0, 300)); });
  await rememberWorkspace(page, seeded);
  await openApp(page, backend);
}

async function openRoot(page: Page): Promise<void> {
  await page.getByTestId('nav-root-row').first().locator('.tree-row-main').click();
  await expect(page.getByTestId('folder-page')).toBeVisible();
  await expect(page.locator('[data-testid="grid-tile"][data-kind="image"]').first()).toBeVisible({ timeout: 30_000 });
}

const shots = screenshots('items', process.env.ITEMS_SHOTS);

const folderRow = (page: Page, name: string) => page.getByTestId('tree-dnd').filter({ has: page.getByRole('button', { name, exact: true }) }).first();
const imageTile = (page: Page, name: string) => page.locator('[data-testid="grid-tile"][data-kind="image"]').filter({ has: page.getByRole('button', { name, exact: true }) }).first();

async function pointerDrag(page: Page, from: Locator, to: Locator): Promise<void> {
  const a = (await from.boundingBox())!;
  const b = (await to.boundingBox())!;
  await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
  await page.mouse.down();
  await page.mouse.move(a.x + a.width / 2 + 12, a.y + a.height / 2 + 12, { steps: 3 });
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2, { steps: 10 });
  // One more move once the drop targets are measured: a slow page may take the
  // first moves before it knows where the targets are.
  await page.waitForTimeout(150);
  await page.mouse.move(b.x + b.width / 2 + 1, b.y + b.height / 2 + 1, { steps: 2 });
  await page.mouse.up();
}

function inside(box: { x: number; y: number; width: number; height: number }, w: number, h: number): boolean {
  return box.x >= 0 && box.y >= 0 && box.x + box.width <= w + 0.5 && box.y + box.height <= h + 0.5;
}

test('drags move items with Undo, by pointer and by keyboard; drops on a tree folder and on the Trash', async ({ page, backend }) => {
  const seeded = await seedWorkspace(backend, { images: 9, folders: 2, name: 'Items' });
  await open(page, backend, seeded);
  await openRoot(page);
  const first = 'image-000001.jpg';
  const tile = imageTile(page, first);
  await pointerDrag(page, tile, folderRow(page, 'Folder 01'));
  await expect(page.getByText('Moved 1 item to "Folder 01"')).toBeVisible({ timeout: 20_000 });
  await expect.poll(() => exists(join(seeded.rootPath, 'Folder 01', first))).toBe(true);
  expect(await exists(join(seeded.rootPath, first))).toBe(false);
  await page.getByRole('button', { name: 'Undo' }).click();
  await expect(page.getByText('Undid move — 1 item restored')).toBeVisible({ timeout: 20_000 });
  await expect.poll(() => exists(join(seeded.rootPath, first))).toBe(true);

  // The keyboard: Space picks the tile up, arrows step between eligible targets, Space drops.
  const second = 'image-000004.jpg';
  await imageTile(page, second).getByRole('button', { name: second, exact: true }).focus();
  await page.keyboard.press('Space');
  await expect(page.locator('.drop-eligible').first()).toBeAttached();
  // Each step is awaited until the target it lands on shows, so a slow render cannot be stepped past.
  const overTarget = () => page.evaluate(() => document.querySelector('.drop-over')?.textContent ?? '');
  let over = await overTarget();
  let moved = false;
  for (let i = 0; i < 6 && !moved; i += 1) {
    await page.keyboard.press('ArrowDown');
    await page.waitForFunction((prev) => (document.querySelector('.drop-over')?.textContent ?? '') !== prev, over, { timeout: 5_000 }).catch(() => undefined);
    over = await overTarget();
    moved = await folderRow(page, 'Folder 02').evaluate((el) => el.classList.contains('drop-over'));
  }
  expect(moved).toBe(true);
  await page.keyboard.press('Space');
  await expect(page.getByText('Moved 1 item to "Folder 02"')).toBeVisible({ timeout: 20_000 });
  await expect.poll(() => exists(join(seeded.rootPath, 'Folder 02', second))).toBe(true);

  // The Trash link takes drops.
  const third = 'image-000007.jpg';
  await pointerDrag(page, imageTile(page, third), page.getByTestId('trash-drop'));
  await expect(page.getByText('Moved 1 item to Trash')).toBeVisible({ timeout: 20_000 });
  await expect(imageTile(page, third)).toHaveCount(0, { timeout: 20_000 });
  // The toast of the move before may still be up, with an Undo of its own (newest first).
  await page.locator('[data-sonner-toast]').filter({ hasText: 'Moved 1 item to Trash' }).getByRole('button', { name: 'Undo' }).click();
  await expect(page.getByText('Restored 1 item from Trash')).toBeVisible({ timeout: 20_000 });
});

test('item menus, rename, trash and restore, create forms; menus inside the window; axe and screenshots', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, { images: 6, folders: 2, name: 'Menus' });
  await open(page, backend, seeded);
  await openRoot(page);
  const name = 'image-000001.jpg';
  const tile = imageTile(page, name);
  await tile.click({ button: 'right' });
  const menu = page.getByTestId('context-menu');
  await expect(menu).toBeVisible();
  const entries = await menu.getByRole('menuitem').allTextContents();
  // At a root's top level there is no folder, so no cover entries.
  expect(entries).toEqual([
    'Add to favourites', 'Crop', 'Copy to clipboard', 'Reveal in file explorer', 'Open in new window', 'Show in graph view', 'Link this to...',
    'Show similar', 'Add to canvas...', 'Rename', 'Move to folder...', 'Move to trash', 'Window controls', 'More options',
  ]);
  await axe(page, '[data-testid="context-menu"]');
  // Tab reaches every entry with a visible focus ring (the menu was opened with
  // the mouse, so the ring shows once the keyboard is in use).
  await menu.getByRole('menuitem').first().focus();
  const focused = () => page.evaluate(() => ({ text: document.activeElement?.textContent ?? '', ring: getComputedStyle(document.activeElement!).boxShadow }));
  for (const entry of entries.slice(1)) {
    await page.keyboard.press('Tab');
    const now = await focused();
    expect(now.text).toBe(entry);
    expect(now.ring, entry).not.toBe('none');
  }
  for (let i = 1; i < entries.length; i += 1) await page.keyboard.press('Shift+Tab');
  expect(await focused()).toEqual({ text: entries[0], ring: expect.not.stringMatching(/^none$/) });
  await shots(page, info, 'image-menu', async () => {
    await page.keyboard.press('Escape');
    await imageTile(page, name).click({ button: 'right' });
  });

  // A menu opened near each edge lies inside the window.
  for (const [x, y] of [[1275, 400], [5, 795], [1275, 795], [640, 5]] as const) {
    await page.keyboard.press('Escape');
    await expect(menu).toHaveCount(0);
    await page.evaluate(([px, py]) => {
      const el = document.querySelector('[data-testid="grid-tile"][data-kind="image"]')!;
      el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: px, clientY: py }));
    }, [x, y]);
    // Shown only once it is placed.
    await expect(menu).toBeVisible();
    await expect.poll(async () => {
      const box = await menu.boundingBox();
      return box && inside(box, 1280, 800) ? 'inside' : `menu at ${x},${y}: ${JSON.stringify(box)}`;
    }).toBe('inside');
  }
  await page.keyboard.press('Escape');

  // Rename: the taken name is refused in the form, then a free one renames on disk.
  await imageTile(page, name).click({ button: 'right' });
  await menu.getByRole('menuitem', { name: 'Rename' }).click();
  const dialog = page.getByTestId('rename-dialog');
  await expect(dialog).toBeVisible();
  await expect(dialog.getByText('Final name: image-000001.jpg')).toBeVisible();
  await dialog.getByLabel('Name').fill('image-000004');
  await expect(dialog.getByText('A file with the same name already exists here')).toBeVisible();
  await dialog.getByLabel('Name').fill('renamed/bad');
  await expect(dialog.getByText('Name cannot contain / or \\')).toBeVisible();
  await dialog.getByLabel('Name').fill('renamed');
  await shots(page, info, 'rename-form');
  await dialog.getByLabel('Name').press('Enter');
  await expect(page.getByText('Renamed to "renamed.jpg"')).toBeVisible({ timeout: 20_000 });
  await expect.poll(() => exists(join(seeded.rootPath, 'renamed.jpg'))).toBe(true);

  // Trash from the menu, then Undo.
  await imageTile(page, 'renamed.jpg').click({ button: 'right' });
  await menu.getByRole('menuitem', { name: 'Move to trash' }).click();
  await expect(page.getByText('"renamed.jpg" will be moved to the trash bin. You can restore it later.')).toBeVisible();
  await page.getByRole('button', { name: 'Move to Trash' }).click();
  await expect(page.getByText('Moved "renamed.jpg" to trash')).toBeVisible({ timeout: 20_000 });
  await expect(imageTile(page, 'renamed.jpg')).toHaveCount(0, { timeout: 20_000 });
  await page.locator('[data-sonner-toast]').filter({ hasText: 'Moved "renamed.jpg" to trash' }).getByRole('button', { name: 'Undo' }).click();
  await expect(imageTile(page, 'renamed.jpg')).toHaveCount(1, { timeout: 20_000 });

  // The folder row's menu and the create forms (Enter creates).
  await folderRow(page, 'Folder 01').locator('.tree-row-main').click({ button: 'right' });
  const folderEntries = await menu.getByRole('menuitem').allTextContents();
  for (const e of ['New folder', 'New canvas', 'Copy Path', 'Reveal in Explorer', 'Link this to...', 'Rename', 'Move Item', 'Delete Item']) expect(folderEntries).toContain(e);
  await axe(page, '[data-testid="context-menu"]');
  await shots(page, info, 'folder-menu', async () => {
    await page.keyboard.press('Escape');
    await folderRow(page, 'Folder 01').locator('.tree-row-main').click({ button: 'right' });
  });
  await menu.getByRole('menuitem', { name: 'New folder' }).click();
  const form = page.getByTestId('create-folder-form');
  await form.getByLabel('Folder Name').fill('bad\\name');
  await expect(form.getByText('Folder name cannot contain / or \\')).toBeVisible();
  await form.getByLabel('Folder Name').fill('Sketches');
  await shots(page, info, 'create-folder-form');
  await form.getByLabel('Folder Name').press('Enter');
  await expect(page.getByText('Folder created successfully!')).toBeVisible({ timeout: 20_000 });
  await expect.poll(() => exists(join(seeded.rootPath, 'Folder 01', 'Sketches'))).toBe(true);

  await folderRow(page, 'Folder 02').locator('.tree-row-main').click({ button: 'right' });
  await menu.getByRole('menuitem', { name: 'New canvas' }).click();
  const canvasForm = page.getByTestId('create-canvas-form');
  await canvasForm.getByLabel('Canvas Name').fill('Board');
  await shots(page, info, 'create-canvas-form');
  await canvasForm.getByLabel('Canvas Name').press('Enter');
  await expect.poll(() => exists(join(seeded.rootPath, 'Folder 02', 'Board.lumora-canvas')), { timeout: 20_000 }).toBe(true);
});

/** Answers a plug-in operation without running it, keeping the arguments of each call. */
async function recordPlugin(page: Page, op: string): Promise<Array<Record<string, unknown>>> {
  const calls: Array<Record<string, unknown>> = [];
  await page.route(`**/plugin/${op}`, async (route) => {
    calls.push(JSON.parse(route.request().postData() ?? '{}') as Record<string, unknown>);
    await route.fulfill({ status: 200, contentType: 'application/json', body: 'null' });
  });
  return calls;
}

const tileOf = (page: Page, kind: string, name: string) =>
  page.locator(`[data-testid="grid-tile"][data-kind="${kind}"]`).filter({ has: page.getByRole('button', { name, exact: true }) }).first();

test('every entry of the image, folder and canvas menus; group and link entries for a selection; the Delete key', async ({ page, backend, context }, info) => {
  test.setTimeout(720_000);
  const seeded = await seedWorkspace(backend, { images: 6, folders: 2, canvases: 1, name: 'Entries' });
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  const reveal = await recordPlugin(page, 'opener/reveal_item_in_dir');
  const windows = await recordPlugin(page, 'window/create');
  const pins = await recordPlugin(page, 'window/set_always_on_top');
  await open(page, backend, seeded);
  await openRoot(page);
  const menu = page.getByTestId('context-menu');
  const entry = (name: string) => menu.getByRole('menuitem', { name, exact: true });
  const toastText = (text: string) => page.locator('[data-sonner-toast]').filter({ hasText: text }).first();
  const image = 'image-000001.jpg';
  const rightClick = async (kind: string, name: string) => {
    await page.keyboard.press('Escape');
    await tileOf(page, kind, name).getByRole('button', { name, exact: true }).click({ button: 'right' });
    await expect(menu).toBeVisible();
    // Notifications still on screen must not cover an entry of the menu just opened.
    const covered = await menu.evaluate((root) => [...root.querySelectorAll('[role="menuitem"]')].filter((item) => {
      const box = item.getBoundingClientRect();
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      return hit !== null && !root.contains(hit);
    }).map((item) => item.textContent));
    expect(covered).toEqual([]);
  };

  // ---- the image menu
  await rightClick('image', image);
  await entry('Add to favourites').click();
  await rightClick('image', image);
  await expect(entry('♥ Remove from favourites')).toBeVisible({ timeout: 10_000 });
  await entry('♥ Remove from favourites').click();
  await rightClick('image', image);
  await expect(entry('Add to favourites')).toBeVisible({ timeout: 10_000 });

  await entry('Reveal in file explorer').click();
  await expect.poll(() => reveal.at(-1)?.path).toBe(join(seeded.rootPath, image));

  await rightClick('image', image);
  await entry('Open in new window').click();
  await expect.poll(() => windows.length).toBe(1);
  expect(windows[0]).toMatchObject({ title: image });
  expect(String(windows[0]!.url)).toContain('kind=image');

  // "Link this to..." puts it in the link basket, whose panel says so; once emptied the menu opens again.
  await rightClick('image', image);
  await entry('Link this to...').click();
  await expect(page.getByText('1 to link', { exact: true })).toBeVisible();
  await page.getByRole('button', { name: 'Cancel (Esc)' }).click();
  await expect(page.getByText(/to link$/)).toHaveCount(0);
  await rightClick('image', image);

  await entry('Show similar').click();
  await expect(page.getByTestId('similar-dialog')).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(page.getByTestId('similar-dialog')).toHaveCount(0);

  await rightClick('image', image);
  await entry('Add to canvas...').click();
  const picker = page.getByTestId('asset-picker');
  await expect(picker.getByRole('heading', { name: 'Add 1 image to canvas' })).toBeVisible();
  await picker.locator('.asset-picker__grid').getByRole('button', { name: /Board 1/ }).click();
  await picker.getByRole('button', { name: 'Add to Canvas' }).click();
  await expect(toastText('Added 1 image to "Board 1"')).toBeVisible({ timeout: 20_000 });
  await expect.poll(async () => (await readFile(join(seeded.rootPath, 'Board 1.lumora-canvas'), 'utf8')).includes('"imageEntityId"')).toBe(true);

  await rightClick('image', image);
  await entry('Move to folder...').click();
  const folderPicker = page.getByTestId('folder-picker');
  await expect(folderPicker.getByRole('heading', { name: `Move "${image}"` })).toBeVisible();
  await folderPicker.getByRole('button', { name: 'Folder 02', exact: true }).click();
  await folderPicker.getByRole('button', { name: 'Select' }).click();
  await expect(toastText(`Moved "${image}" to "Folder 02"`)).toBeVisible({ timeout: 20_000 });
  await expect.poll(() => exists(join(seeded.rootPath, 'Folder 02', image))).toBe(true);
  await toastText(`Moved "${image}" to "Folder 02"`).getByRole('button', { name: 'Undo' }).click();
  await expect(toastText(`Restored "${image}"`)).toBeVisible({ timeout: 20_000 });
  await expect.poll(() => exists(join(seeded.rootPath, image))).toBe(true);

  await rightClick('image', image);
  await entry('Window controls').click();
  await expect(page.getByRole('group', { name: 'Window control' })).toBeVisible();
  await page.getByRole('menuitem', { name: 'Pin on top' }).click();
  await expect.poll(() => pins.at(-1)?.value).toBe(true);
  await expect(toastText('Window pinned')).toBeVisible();

  await rightClick('image', image);
  await entry('More options').click();
  await expect(menu).toBeVisible();
  await expect(menu.getByRole('menuitem', { name: 'More options' })).toHaveCount(0);

  // Inside a folder view the cover entries appear.
  await page.keyboard.press('Escape');
  await folderRow(page, 'Folder 01').locator('.tree-row-main').click();
  await expect(tileOf(page, 'image', 'image-000002.jpg')).toBeVisible({ timeout: 20_000 });
  await rightClick('image', 'image-000002.jpg');
  await entry('Set as folder cover').click();
  await expect(toastText('Set as cover of Folder 01')).toBeVisible({ timeout: 20_000 });
  await rightClick('image', 'image-000002.jpg');
  await entry('Set as folder background').click();
  await expect(toastText('Set as background of Folder 01')).toBeVisible({ timeout: 20_000 });

  // ---- the folder and canvas menus on grid tiles
  await page.keyboard.press('Escape');
  await openRoot(page);
  for (const [kind, name, full, entries] of [
    ['directory', 'Folder 01', join(seeded.rootPath, 'Folder 01'),
      ['Add to favourites', 'Reveal in file explorer', 'Copy path', 'Show in graph view', 'Link this to...', 'Rename', 'Move to folder...', 'Move to trash', 'Window controls', 'More options']],
    ['canvas', 'Board 1', join(seeded.rootPath, 'Board 1.lumora-canvas'),
      ['Add to favourites', 'Reveal in file explorer', 'Open in new window', 'Copy path', 'Show in graph view', 'Link this to...', 'Rename', 'Move to folder...', 'Move to trash', 'Window controls', 'More options']],
  ] as const) {
    await rightClick(kind, name);
    expect(await menu.getByRole('menuitem').allTextContents()).toEqual(entries);
    await axe(page, '[data-testid="context-menu"]');
    await shots(page, info, kind === 'canvas' ? 'canvas-menu' : 'folder-tile-menu', () => rightClick(kind, name));
    await entry('Add to favourites').click();
    await rightClick(kind, name);
    await expect(entry('♥ Remove from favourites')).toBeVisible({ timeout: 10_000 });
    await entry('Reveal in file explorer').click();
    await expect.poll(() => reveal.at(-1)?.path).toBe(full);
    await rightClick(kind, name);
    await entry('Copy path').click();
    await expect(toastText('Path copied to clipboard')).toBeVisible();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(full);
    await rightClick(kind, name);
    await entry('Link this to...').click();
    await expect(page.getByText('1 to link', { exact: true })).toBeVisible();
    await page.getByRole('button', { name: 'Cancel (Esc)' }).click();
    await expect(page.getByText(/to link$/)).toHaveCount(0);
    await rightClick(kind, name);
    await entry('Window controls').click();
    await expect(page.getByRole('group', { name: 'Window control' })).toBeVisible();
    await rightClick(kind, name);
    await entry('More options').click();
    await expect(menu.getByRole('menuitem', { name: 'More options' })).toHaveCount(0);
    if (kind === 'canvas') {
      await rightClick(kind, name);
      await entry('Open in new window').click();
      await expect.poll(() => windows.at(-1)?.title).toBe('Board 1');
    }
    await rightClick(kind, name);
    await entry('Rename').click();
    const dialog = page.getByTestId('rename-dialog');
    await dialog.getByLabel('Name').fill(`${name} b`);
    await dialog.getByLabel('Name').press('Enter');
    await expect(toastText(`Renamed to "${name} b"`)).toBeVisible({ timeout: 20_000 });
    const renamed = `${name} b`;
    await rightClick(kind, renamed);
    await entry('Move to folder...').click();
    const movePicker = page.getByTestId('folder-picker');
    await expect(movePicker.getByRole('heading', { name: `Move "${renamed}"` })).toBeVisible();
    await movePicker.getByRole('button', { name: 'Folder 02', exact: true }).click();
    await movePicker.getByRole('button', { name: 'Select' }).click();
    await expect(toastText(`Moved "${renamed}" to "Folder 02"`)).toBeVisible({ timeout: 20_000 });
    await toastText(`Moved "${renamed}" to "Folder 02"`).getByRole('button', { name: 'Undo' }).click();
    await expect(toastText(`Restored "${renamed}"`)).toBeVisible({ timeout: 20_000 });
    await rightClick(kind, renamed);
    await entry('Move to trash').click();
    await page.getByRole('button', { name: 'Move to Trash' }).click();
    await expect(toastText(`Moved "${renamed}" to trash`)).toBeVisible({ timeout: 20_000 });
    await expect(tileOf(page, kind, renamed)).toHaveCount(0, { timeout: 20_000 });
    await toastText(`Moved "${renamed}" to trash`).getByRole('button', { name: 'Undo' }).click();
    await expect(tileOf(page, kind, renamed)).toHaveCount(1, { timeout: 20_000 });
  }

  // ---- a selection: its group and link entries come first; Ctrl+L and Ctrl+Shift+G
  const linksReady = await hasCommand(backend, 'db_delete_links_by_endpoint');
  if (linksReady) {
    await page.keyboard.press('Escape');
    await tileOf(page, 'image', 'image-000001.jpg').getByRole('checkbox').click();
    await tileOf(page, 'image', 'image-000004.jpg').getByRole('checkbox').click();
    await rightClick('image', 'image-000001.jpg');
    const withSelection = await menu.getByRole('menuitem').allTextContents();
    expect(withSelection.slice(0, 3)).toEqual(['Group 2 items', 'Link 2 items', 'Add to favourites']);
    await entry('Link 2 items').click();
    await expect(toastText('Linked 2 items')).toBeVisible({ timeout: 20_000 });
    await tileOf(page, 'image', 'image-000001.jpg').getByRole('checkbox').click();
    await tileOf(page, 'image', 'image-000004.jpg').getByRole('checkbox').click();
    await rightClick('image', 'image-000004.jpg');
    expect(await menu.getByRole('menuitem').allTextContents()).toContain('Unlink all');
    await entry('Group 2 items').click();
    await expect(toastText('Grouped 2 items')).toBeVisible({ timeout: 20_000 });
    const group = page.locator('[data-testid="grid-tile"][data-kind="group"]').first();
    await expect(group).toBeVisible({ timeout: 20_000 });
    await group.getByRole('checkbox').click();
    await page.keyboard.press('Control+Shift+G');
    await expect(toastText('Ungrouped')).toBeVisible({ timeout: 20_000 });
    await expect(group).toHaveCount(0, { timeout: 20_000 });
    // Ctrl+L on a single item asks for two.
    await tileOf(page, 'image', 'image-000001.jpg').getByRole('checkbox').click();
    await page.keyboard.press('Control+L');
    await expect(toastText('Select 2+ items to link')).toBeVisible();
  } else {
    test.info().annotations.push({ type: 'skip', description: 'needs the links issue (`db_delete_links_by_endpoint`)' });
  }

  // ---- the Delete key: the selection goes to the trash with one Undo; nothing in a field
  await page.keyboard.press('Escape');
  await page.keyboard.press('Control+D');
  await tileOf(page, 'image', 'image-000004.jpg').getByRole('checkbox').click();
  await page.keyboard.press('Delete');
  await expect(toastText('Moved 1 item to trash')).toBeVisible({ timeout: 20_000 });
  await expect(tileOf(page, 'image', 'image-000004.jpg')).toHaveCount(0, { timeout: 20_000 });
  await toastText('Moved 1 item to trash').getByRole('button', { name: 'Undo' }).click();
  await expect(tileOf(page, 'image', 'image-000004.jpg')).toHaveCount(1, { timeout: 20_000 });
  await toastText('Moved 1 item to trash').waitFor({ state: 'detached', timeout: 20_000 });
  await tileOf(page, 'image', 'image-000004.jpg').getByRole('checkbox').click();
  // In a text field Delete edits the text.
  await page.evaluate(() => { const f = document.createElement('input'); f.id = 'probe-field'; f.value = 'abc'; document.body.append(f); f.focus(); f.setSelectionRange(0, 0); });
  await page.keyboard.press('Delete');
  await expect(page.locator('#probe-field')).toHaveValue('bc');
  await page.evaluate(() => document.getElementById('probe-field')!.remove());
  await page.waitForTimeout(300);
  await expect(toastText('Moved 1 item to trash')).toHaveCount(0);
  await expect(tileOf(page, 'image', 'image-000004.jpg')).toHaveCount(1);
  // A focused tile: Delete trashes the selection.
  await tileOf(page, 'image', 'image-000004.jpg').getByRole('button', { name: 'image-000004.jpg', exact: true }).focus();
  await page.keyboard.press('Delete');
  await expect(toastText('Moved 1 item to trash')).toBeVisible({ timeout: 20_000 });
  await expect(tileOf(page, 'image', 'image-000004.jpg')).toHaveCount(0, { timeout: 20_000 });
});

test('copy to clipboard from the image menu', async ({ page, backend }) => {
  test.skip(!(await hasCommand(backend, 'copy_image_to_clipboard')), 'needs the drops and clipboard issue (`copy_image_to_clipboard`)');
  const seeded = await seedWorkspace(backend, { images: 2, name: 'Clip' });
  await open(page, backend, seeded);
  await openRoot(page);
  await imageTile(page, 'image-000001.jpg').click({ button: 'right' });
  await page.getByTestId('context-menu').getByRole('menuitem', { name: 'Copy to clipboard' }).click();
  await expect(page.getByText('Image copied to clipboard')).toBeVisible({ timeout: 20_000 });
});

test('image page: stepping, zoom, full-resolution upgrade, adjustments; crop overlay saved as new', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, { images: 4, name: 'Viewer' });
  await open(page, backend, seeded);
  await openRoot(page);
  const hit = () => imageTile(page, 'image-000001.jpg').getByRole('button', { name: 'image-000001.jpg', exact: true });
  // The preview: Escape closes, Left and Right step, scrolling keys are swallowed.
  await hit().click();
  const preview = page.getByTestId('preview-overlay');
  await expect(preview).toBeVisible();
  await expect(preview.locator('img')).toHaveAttribute('data-full', 'true', { timeout: 20_000 });
  await axe(page, '[data-testid="preview-overlay"]');
  await shots(page, info, 'viewer');
  const scroller = page.locator('.folder-page__scroll [data-overlayscrollbars-viewport]').first();
  const top = await scroller.evaluate((el) => el.scrollTop).catch(() => 0);
  for (const key of ['ArrowDown', 'PageDown', 'End', 'Space']) await page.keyboard.press(key);
  expect(await scroller.evaluate((el) => el.scrollTop).catch(() => 0)).toBe(top);
  const alt = await preview.locator('img').getAttribute('alt');
  await page.keyboard.press('ArrowRight');
  await expect.poll(() => preview.locator('img').getAttribute('alt')).not.toBe(alt);
  await page.keyboard.press('ArrowLeft');
  await expect.poll(() => preview.locator('img').getAttribute('alt')).toBe(alt);
  await page.keyboard.press('Escape');
  await expect(preview).toHaveCount(0);
  await hit().click();
  await preview.getByRole('button', { name: 'Open full page' }).click();
  const viewer = page.getByTestId('image-page');
  await expect(viewer).toBeVisible({ timeout: 20_000 });
  await expect(viewer.locator('img')).toHaveAttribute('data-full', 'true', { timeout: 20_000 });
  const firstId = await viewer.getAttribute('data-file-id');
  await page.keyboard.press('ArrowRight');
  await expect.poll(() => viewer.getAttribute('data-file-id')).not.toBe(firstId);
  await page.keyboard.press('ArrowLeft');
  await expect.poll(() => page.getByTestId('image-page').getAttribute('data-file-id')).toBe(firstId);
  await page.keyboard.press('ArrowUp');
  await expect(page.getByTestId('zoom-value')).toHaveText('150%');
  await page.keyboard.press('ArrowDown');
  await expect(page.getByTestId('zoom-value')).toHaveText('100%');
  await page.getByTestId('image-page').hover();
  await page.getByRole('button', { name: 'Adjustments' }).click();
  const panel = page.getByTestId('image-adjustments');
  await expect(panel).toBeVisible();
  await panel.getByRole('button', { name: 'Flip horizontal' }).click();
  await expect(page.getByTestId('image-page').locator('img')).toHaveAttribute('style', /scaleX\(-1\)/);
  await axe(page, '[data-testid="image-page"]');
  await shots(page, info, 'image-page-adjustments', async () => {
    // Escape with the panel open closes the panel, not the page.
    await page.keyboard.press('Escape');
    await expect(panel).toHaveCount(0);
    await expect(page.getByTestId('image-page')).toBeVisible();
    await page.getByTestId('image-page').hover();
    await page.getByRole('button', { name: 'Adjustments' }).click();
    await expect(panel).toBeVisible();
  });
  await page.keyboard.press('Escape');
  await expect(panel).toHaveCount(0);

  // Crop: open from the menu, the frame stays inside the image, Enter saves a new image.
  await page.getByTestId('image-page').locator('img').click({ button: 'right' });
  await page.getByTestId('context-menu').getByRole('menuitem', { name: 'Crop' }).click();
  const overlay = page.getByTestId('crop-overlay');
  await expect(overlay).toBeVisible();
  await expect(overlay.getByTestId('crop-save')).toBeEnabled({ timeout: 20_000 });
  const img = (await overlay.locator('.crop-img').boundingBox())!;
  const frame = (await overlay.getByTestId('crop-frame').boundingBox())!;
  expect(frame.x >= img.x - 0.5 && frame.y >= img.y - 0.5 && frame.x + frame.width <= img.x + img.width + 0.5 && frame.y + frame.height <= img.y + img.height + 0.5).toBe(true);
  await axe(page, '[data-testid="crop-overlay"]');
  await shots(page, info, 'crop-overlay');
  await page.keyboard.press('Enter');
  await expect(page.getByText('Cropped saved as "image-000001_cropped.jpg"')).toBeVisible({ timeout: 30_000 });
  await expect.poll(() => exists(join(seeded.rootPath, 'image-000001_cropped.jpg'))).toBe(true);

  // The new image is shown; with nothing over the page, Escape closes it, back
  // to the image it came from and then to the folder.
  await expect(overlay).toHaveCount(0);
  await expect.poll(() => page.getByTestId('image-page').getAttribute('data-file-id'), { timeout: 20_000 }).not.toBe(firstId);
  await page.keyboard.press('Escape');
  await expect(page.getByTestId('image-page')).toHaveAttribute('data-file-id', firstId!, { timeout: 20_000 });
  await page.keyboard.press('Escape');
  await expect(page.getByTestId('image-page')).toHaveCount(0, { timeout: 20_000 });
  await expect(page.getByTestId('folder-page')).toBeVisible();

  // Crop in place: zoom, pan with Space held, then Replace (metadata reset, so confirmed first) and Undo from the backup.
  const target = 'image-000002.jpg';
  const before = await readFile(join(seeded.rootPath, target));
  await imageTile(page, target).getByRole('button', { name: target, exact: true }).click({ button: 'right' });
  await page.getByTestId('context-menu').getByRole('menuitem', { name: 'Crop' }).click();
  await expect(overlay.getByTestId('crop-save')).toBeEnabled({ timeout: 20_000 });
  await overlay.getByRole('button', { name: 'Zoom in' }).click();
  await overlay.getByRole('button', { name: 'Zoom in' }).click();
  await expect(overlay.getByText('2.3×')).toBeVisible();
  const stage = overlay.locator('.crop-stage');
  const xField = overlay.getByLabel('X', { exact: true });
  const x0 = await xField.inputValue();
  const f = (await overlay.getByTestId('crop-frame').boundingBox())!;
  await page.mouse.move(f.x + f.width / 2, f.y + f.height / 2);
  await page.keyboard.down('Space');
  await page.mouse.down();
  await page.mouse.move(f.x + f.width / 2 + 40, f.y + f.height / 2 + 25, { steps: 5 });
  await page.mouse.up();
  await page.keyboard.up('Space');
  // The picture moved, the frame did not move on it.
  await expect(stage).toHaveAttribute('style', /translate\((?!0px, 0px)/);
  expect(await xField.inputValue()).toBe(x0);
  await overlay.getByRole('radio', { name: 'Replace' }).click();
  await overlay.getByRole('switch', { name: 'Keep existing metadata' }).click();
  await overlay.getByTestId('crop-save').click();
  const confirm = page.getByTestId('crop-replace-confirm');
  await expect(confirm.getByText('Replace original?')).toBeVisible();
  // Drawn above the overlay: the point at its centre belongs to it.
  const c = (await confirm.boundingBox())!;
  expect(await page.evaluate(([x, y]) => Boolean(document.elementFromPoint(x!, y!)?.closest('[data-testid="crop-replace-confirm"]')), [c.x + c.width / 2, c.y + c.height / 2])).toBe(true);
  await shots(page, info, 'crop-replace-confirm');
  await confirm.getByRole('button', { name: 'Replace' }).click();
  await expect(page.getByText('Replaced original')).toBeVisible({ timeout: 30_000 });
  await expect(overlay).toHaveCount(0);
  expect((await readFile(join(seeded.rootPath, target))).equals(before)).toBe(false);
  await page.locator('[data-sonner-toast]').filter({ hasText: 'Replaced original' }).getByRole('button', { name: 'Undo' }).click();
  await expect(page.getByText('Reverted to original')).toBeVisible({ timeout: 30_000 });
  await expect.poll(async () => (await readFile(join(seeded.rootPath, target))).equals(before)).toBe(true);
});

test('linked references on the image page; the unlink dialog removes the chosen links both ways', async ({ page, backend }, info) => {
  test.skip(!(await hasCommand(backend, 'db_delete_links_by_endpoint')), 'needs the links issue (`db_delete_links_by_endpoint`)');
  const seeded = await seedWorkspace(backend, { images: 4, name: 'Links' });
  await ipc(backend, 'db_switch_workspace', { workspaceRoot: seeded.rootPath, appDataDir: join(backend.home, 'data', 'com.lumoraapp.lumora'), workspaceId: seeded.workspaceId });
  const images = await ipc<Array<{ id: string; name: string }>>(backend, 'db_get_many_image', { filter: { workspaceId: seeded.workspaceId } });
  const id = (n: number) => images.find((e) => e.name === `image-00000${n}.jpg`)!.id;
  const at = (i: number) => `2026-12-17T00:00:0${i}.000Z`;
  const link = (fromId: string, toId: string, kind: string, i: number) => ({ id: crypto.randomUUID(), workspaceId: seeded.workspaceId, fromId, toId, kind, position: null, createdAt: at(i), updatedAt: at(i) });
  await ipc(backend, 'db_create_links_many', { workspaceId: seeded.workspaceId, links: [
    link(id(1), id(4), 'derived-from', 1), link(id(1), id(2), 'cross-ref', 2), link(id(3), id(1), 'cross-ref', 3),
  ] });
  await ipc(backend, 'db_close_workspace', {});
  const crossRefs = async () => (await ipc<Array<{ fromId: string; toId: string }>>(backend, 'db_get_links_for_entity', {
    args: { entityId: id(1), kind: 'cross-ref', direction: 'both', endpointAlive: false },
  })).map((l) => (l.fromId === id(1) ? l.toId : l.fromId));

  await open(page, backend, seeded);
  await openRoot(page);
  await imageTile(page, 'image-000001.jpg').getByRole('button', { name: 'image-000001.jpg', exact: true }).click();
  await page.getByTestId('preview-overlay').getByRole('button', { name: 'Open full page' }).click();
  await expect(page.getByTestId('image-page')).toBeVisible({ timeout: 20_000 });
  const details = page.getByRole('complementary', { name: 'Details' });
  // The details sidebar keeps an item's connections on their own tab.
  await details.getByRole('radio', { name: 'Connections' }).click();
  const refs = details.getByTestId('linked-references');
  await expect(refs.getByTestId('cropped-from')).toContainText('image-000004.jpg');
  await expect(refs.getByTestId('linked-to').getByRole('button')).toHaveText(['image-000002.jpg', 'image-000003.jpg']);
  await axe(page, '[data-testid="item-connections"]');
  await shots(page, info, 'linked-references');

  // The crop source opens from its entry.
  await refs.getByTestId('cropped-from').getByRole('button', { name: 'image-000004.jpg' }).click();
  await expect(page.getByTestId('image-page')).toHaveAttribute('data-file-id', id(4), { timeout: 20_000 });
  await expect(details.getByTestId('item-connections')).toContainText('No connections yet.');
  await page.goBack();
  await expect(page.getByTestId('image-page')).toHaveAttribute('data-file-id', id(1), { timeout: 20_000 });

  await refs.getByRole('button', { name: 'Unlink from' }).click();
  const dialog = page.getByTestId('unlink-dialog');
  await expect(dialog.getByRole('heading', { name: 'Unlink from...' })).toBeVisible();
  await expect(dialog.getByTestId('unlink-selected-count')).toHaveText('0 selected');
  await expect(dialog.getByRole('button', { name: 'Unlink', exact: true })).toBeDisabled();
  await dialog.locator('[data-testid="grid-tile"]').filter({ has: page.getByRole('button', { name: 'image-000003.jpg', exact: true }) }).first()
    .getByRole('button', { name: 'image-000003.jpg', exact: true }).click();
  await expect(dialog.getByTestId('unlink-selected-count')).toHaveText('1 selected');
  await axe(page, '[data-testid="unlink-dialog"]');
  await shots(page, info, 'unlink-dialog');
  await dialog.getByRole('button', { name: 'Unlink', exact: true }).click();
  await expect(page.getByText('Unlinked from 1 item')).toBeVisible({ timeout: 20_000 });
  await expect(dialog).toHaveCount(0);
  await expect(refs.getByTestId('linked-to').getByRole('button')).toHaveText(['image-000002.jpg']);
  expect(await crossRefs()).toEqual([id(2)]);
});
