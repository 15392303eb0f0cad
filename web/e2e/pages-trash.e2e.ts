// The right sidebar's overviews against `lumora --serve` on seeded workspaces:
// the Trash's counts and "Empty Trash" (asked, cancelled with Escape, confirmed
// with Enter; files and rows gone), a file that cannot be removed kept in the
// Trash with its message, and the All Content and smart-folder overviews.
// PAGES_SHOTS=<dir> keeps the screenshots.
import { execFile } from 'node:child_process';
import { access, chmod } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';
import type { Page } from '@playwright/test';
import { axe } from './axe';
import { clearKeptState, expect, test, type Backend } from './backend';
import { tabThrough } from './focus';
import { ipc, rememberWorkspace, seedWorkspace, type Seeded } from './ipc';
import { seededJpeg } from './jpeg';
import { openApp } from './localBuild';
import { screenshots } from './screenshots';

test.describe.configure({ mode: 'serial', timeout: 240_000 });

const run = promisify(execFile);
const shots = screenshots('pages', process.env.PAGES_SHOTS);
const toastText = (page: Page, text: string) => page.locator('[data-sonner-toast]').filter({ hasText: text }).first();
const overviewRow = (page: Page, panel: string, label: string) => page.getByTestId(panel).locator(`[data-row="${label}"] dd`);

interface Row { id: string; kind: string; path: string; name: string; deletedAt?: string | null }

async function open(page: Page, backend: Backend, seeded: Seeded): Promise<void> {
  // The previous test's page may still have written its state back while this one seeded.
  await clearKeptState(backend);
  await rememberWorkspace(page, seeded);
  await openApp(page, backend);
  await expect(page.getByTestId('nav-first-load')).toHaveCount(0, { timeout: 60_000 });
}

/** Soft-deletes the rows at these places (a folder takes what lies below it), as the interface's trash does. */
async function trash(page: Page, backend: Backend, seeded: Seeded, places: string[]): Promise<void> {
  const rows = await ipc<Row[]>(backend, 'db_get_many_any', { filter: { workspaceId: seeded.workspaceId } });
  const full = (r: Row) => (r.path === '/' ? `/${r.name}` : `${r.path}/${r.name}`);
  const ids = rows.filter((r) => places.some((p) => full(r) === p || full(r).startsWith(p + '/'))).map((r) => r.id);
  expect(ids.length).toBeGreaterThanOrEqual(places.length);
  await ipc(backend, 'db_soft_delete_many', { ids });
  // The page learns of the change as after a restart.
  await page.reload();
  await expect(page.getByTestId('navigator')).toBeVisible({ timeout: 60_000 });
  await expect(page.getByTestId('nav-first-load')).toHaveCount(0, { timeout: 60_000 });
}

const onDisk = (path: string) => access(path).then(() => true, () => false);
const trashed = (backend: Backend, seeded: Seeded) => ipc<Row[]>(backend, 'db_get_trash', { workspaceId: seeded.workspaceId });

async function openTrash(page: Page): Promise<void> {
  await page.getByTestId('trash-drop').getByRole('button', { name: 'Trash', exact: true }).click();
  await expect(page.getByTestId('trash-overview')).toBeVisible();
}

test('trash overview: the counts, Empty Trash cancelled with Escape and confirmed with Enter', async ({ page, backend }, info) => {
  // Images go round the top level, Folder 01 and Folder 02.
  const seeded = await seedWorkspace(backend, { images: 6, folders: 2, name: 'Trash' });
  await open(page, backend, seeded);
  await trash(page, backend, seeded, ['/Folder 01', '/image-000001.jpg']);
  await openTrash(page);
  const counts = () => Promise.all(['Total Items', 'Folders', 'Images', 'Canvases'].map((l) => overviewRow(page, 'trash-overview', l).textContent()));
  // The folder counts once with the two images inside it.
  await expect.poll(counts).toEqual(['2', '1', '1', '0']);
  const panel = page.getByTestId('trash-overview');
  await expect(panel.getByRole('heading', { name: 'Trash bin' })).toBeVisible();
  await expect(panel.getByText('Deleting files in the Trash will permanently delete it from your disk')).toBeVisible();
  await axe(page, '[data-testid="trash-overview"]', { themes: ['light', 'dark'] });
  await shots(page, info, 'trash-overview');

  const button = panel.getByRole('button', { name: 'Empty Trash' });
  await button.focus();
  await page.keyboard.press('Enter');
  const dialog = page.getByTestId('confirm-dialog');
  await expect(dialog.getByRole('heading', { name: 'Empty Trash?' })).toBeVisible();
  await expect(dialog).toContainText('This will permanently delete all 2 items from your disk. This cannot be undone.');
  await expect(dialog.getByRole('button', { name: 'Empty Trash' })).toBeFocused();
  await axe(page, '[data-testid="confirm-dialog"]', { themes: ['light', 'dark'] });
  // Tab stays in the question, on its two buttons, each with its focus ring.
  const { stops, missed } = await tabThrough(page, '[data-testid="confirm-dialog"]');
  expect(stops).toEqual([{ label: 'button "Cancel"', ring: true }, { label: 'button "Empty Trash"', ring: true }]);
  expect(missed).toEqual([]);
  await dialog.getByRole('button', { name: 'Empty Trash' }).focus();
  await shots(page, info, 'trash-overview-confirm');
  await page.keyboard.press('Escape');
  await expect(dialog).toHaveCount(0);
  await expect(button).toBeFocused();
  expect(await onDisk(join(seeded.rootPath, 'Folder 01'))).toBe(true);
  expect(await trashed(backend, seeded)).toHaveLength(4);

  await page.keyboard.press('Enter');
  await expect(dialog.getByRole('button', { name: 'Empty Trash' })).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(toastText(page, 'Trash emptied')).toBeVisible({ timeout: 30_000 });
  await expect(dialog).toHaveCount(0);
  await expect.poll(counts).toEqual(['0', '0', '0', '0']);
  await expect(panel.getByRole('button', { name: 'Empty Trash' })).toHaveCount(0);
  expect(await onDisk(join(seeded.rootPath, 'Folder 01'))).toBe(false);
  expect(await onDisk(join(seeded.rootPath, 'image-000001.jpg'))).toBe(false);
  expect(await onDisk(join(seeded.rootPath, 'Folder 02', 'image-000003.jpg'))).toBe(true);
  expect(await trashed(backend, seeded)).toEqual([]);
  const left = await ipc<Row[]>(backend, 'db_get_many_any', { filter: { workspaceId: seeded.workspaceId, includeDeleted: true } });
  expect(left.filter((r) => r.kind !== 'directory').map((r) => r.name).sort()).toEqual(['image-000003.jpg', 'image-000004.jpg', 'image-000006.jpg']);
  await expect(toastText(page, 'Trash emptied')).toHaveCount(0, { timeout: 20_000 });
  await shots(page, info, 'trash-overview-empty');
});

test('a file that cannot be removed from disk stays in the Trash, and the rest is emptied', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, { images: 3, name: 'Locked', extraFiles: { 'Locked/kept.jpg': seededJpeg(7) } });
  const lockedDir = join(seeded.rootPath, 'Locked');
  const kept = join(lockedDir, 'kept.jpg');
  // A read-only folder stops its owner, never root: as root the file is made immutable instead where the
  // file system and the process allow it.
  const root = process.getuid?.() === 0;
  let undo: () => Promise<void>;
  if (root) {
    const immutable = await run('chattr', ['+i', kept]).then(() => true, () => false);
    test.skip(!immutable, 'running as root, which deletes from a read-only folder anyway, and `chattr +i` is not available here');
    undo = async () => { await run('chattr', ['-i', kept]); };
  } else {
    await chmod(lockedDir, 0o555);
    undo = () => chmod(lockedDir, 0o755);
  }
  try {
    await open(page, backend, seeded);
    await trash(page, backend, seeded, ['/Locked/kept.jpg', '/image-000001.jpg']);
    await openTrash(page);
    await expect.poll(() => overviewRow(page, 'trash-overview', 'Total Items').textContent()).toBe('2');
    await page.getByTestId('trash-overview').getByRole('button', { name: 'Empty Trash' }).click();
    await page.getByTestId('confirm-dialog').getByRole('button', { name: 'Empty Trash' }).click();
    await expect(toastText(page, '1 item could not be deleted from disk and stays in the Trash')).toBeVisible({ timeout: 30_000 });
    await expect(page.getByTestId('confirm-dialog')).toHaveCount(0);
    await expect.poll(() => overviewRow(page, 'trash-overview', 'Total Items').textContent()).toBe('1');
    expect(await onDisk(kept)).toBe(true);
    expect(await onDisk(join(seeded.rootPath, 'image-000001.jpg'))).toBe(false);
    expect((await trashed(backend, seeded)).map((r) => r.name)).toEqual(['kept.jpg']);
    await shots(page, info, 'trash-overview-kept');
  } finally {
    await undo();
  }
});

test('All Content and smart-folder overviews', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, { images: 6, folders: 2, canvases: 1, name: 'Overview' });
  const record = {
    id: '9b2d4c1e-7a3f-4e5d-8c6b-1a2b3c4d5e6f', name: 'Top images', query: 'image', filters: [{ type: 'fileType', values: ['image'] }, { type: 'rating', operator: 'gte', value: 1 }],
    sort: { field: 'createdAt', direction: 'desc' }, createdAt: '2026-01-02T00:00:00.000Z', updatedAt: '2026-02-03T00:00:00.000Z',
  };
  const workspace = (await ipc<Array<Record<string, unknown>>>(backend, 'db_get_many_workspace', {})).find((w) => w.id === seeded.workspaceId)!;
  await ipc(backend, 'db_update_one', { entity: { ...workspace, smartFolders: JSON.stringify([{ ...record, filters: [record.filters[0]] }, { ...record, id: '1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f', name: 'Rated', semantic: true }]) } });
  await open(page, backend, seeded);

  await page.getByTestId('navigator').getByRole('button', { name: 'All', exact: true }).click();
  const all = page.getByTestId('all-content-overview');
  await expect(all.getByRole('heading', { name: 'All Content' })).toBeVisible();
  // Six images, one canvas and the two folders.
  await expect(overviewRow(page, 'all-content-overview', 'Total Items')).toHaveText('9', { timeout: 30_000 });
  await expect(overviewRow(page, 'all-content-overview', 'Folders')).toHaveText('2');
  await expect(overviewRow(page, 'all-content-overview', 'Images')).toHaveText('6');
  await axe(page, '[data-testid="all-content-overview"]', { themes: ['light', 'dark'] });
  await shots(page, info, 'all-content-overview');

  await page.getByTestId('smart-folder-row').getByRole('button', { name: 'Top images', exact: true }).click();
  const sf = page.getByTestId('smart-folder-overview');
  await expect(sf.getByRole('heading', { name: 'Top images' })).toBeVisible();
  await expect(overviewRow(page, 'smart-folder-overview', 'Results')).toHaveText('6', { timeout: 30_000 });
  await expect(overviewRow(page, 'smart-folder-overview', 'Query')).toHaveText('image');
  await expect(overviewRow(page, 'smart-folder-overview', 'Filters')).toHaveText('Type: image');
  await expect(sf.getByText('Ranked by meaning')).toHaveCount(0);
  await axe(page, '[data-testid="smart-folder-overview"]', { themes: ['light', 'dark'] });
  await shots(page, info, 'smart-folder-overview');

  // Ranked by meaning without the model: the ordinary search counts; no image is rated.
  // Its row's button is named with its "Ranked by meaning" mark too.
  await page.getByTestId('smart-folder-row').filter({ hasText: 'Rated' }).getByRole('button', { name: 'Ranked by meaning Rated', exact: true }).click();
  await expect(sf.getByRole('heading', { name: 'Rated' })).toBeVisible();
  await expect(sf.getByText('Ranked by meaning')).toBeVisible();
  await expect(overviewRow(page, 'smart-folder-overview', 'Results')).toHaveText('0', { timeout: 30_000 });
  await expect(sf.locator('[data-row="Filters"] li')).toHaveText(['Type: image', 'Rating >= 1']);
  await shots(page, info, 'smart-folder-overview-meaning');
});
