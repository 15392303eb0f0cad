// Tags typed for a previewed image inside a folder, picked in each way the
// suggestion list offers, then Escape twice: the preview closes and the panel shows
// the folder, and the tags are the image's, never the folder's. Escape with
// the suggestion list open closes the list alone, the preview on the next. Then a
// folder's Auto Tagger summary in its details. EDITS_SHOTS=<dir> keeps the
// screenshots.
import { randomUUID } from 'node:crypto';
import type { Page } from '@playwright/test';
import { expect, test, type Backend } from './backend';
import { appDataDir, ipc, seedWorkspace, type Seeded } from './ipc';
import { openRootGrid } from './localBuild';
import { screenshots } from './screenshots';

test.describe.configure({ mode: 'serial', timeout: 360_000 });

const shots = screenshots('edits', process.env.EDITS_SHOTS);

const tile = (page: Page, kind: string, name: string) =>
  page.locator(`[data-testid="grid-tile"][data-kind="${kind}"]`).getByRole('button', { name, exact: true }).first();
interface Row { name: string; contentTags?: string | null; description?: string | null }
const rows = async (backend: Backend, seeded: Seeded, command: string) =>
  ipc<Row[]>(backend, command, { filter: { workspaceId: seeded.workspaceId } });

test('"sunset › sky" picked for a previewed image, then Escape: both tags on the image, none on its folder', async ({ page, backend }) => {
  const seeded = await seedWorkspace(backend, { images: 8, folders: 1, name: 'Subject' });
  await ipc(backend, 'db_switch_workspace', { workspaceRoot: seeded.rootPath, appDataDir: appDataDir(backend), workspaceId: seeded.workspaceId });
  const at = new Date().toISOString();
  const ids = { sunset: randomUUID(), sky: randomUUID() };
  for (const [name, id] of Object.entries(ids)) {
    await ipc(backend, 'db_create_one_tag', { entity: { id, kind: 'tag', workspaceId: seeded.workspaceId, name, createdAt: at, updatedAt: at } });
  }
  const tree = { nodes: { [ids.sky]: null, [ids.sunset]: ids.sky }, childOrder: { root: [ids.sky], [ids.sky]: [ids.sunset] } };
  await ipc(backend, 'db_create_one_tag_hierarchy', { entity: { id: randomUUID(), kind: 'tagHierarchy', workspaceId: seeded.workspaceId, name: 'Sky', customMetadata: JSON.stringify(tree), createdAt: at, updatedAt: at } });
  await ipc(backend, 'db_close_workspace', {});
  await openRootGrid(page, backend, seeded);
  await tile(page, 'directory', 'Folder 01').dblclick();
  const details = page.getByTestId('item-details');
  await expect(details.getByRole('heading', { name: 'Folder 01' })).toBeVisible({ timeout: 20_000 });

  // The folder holds every second image.
  const picks: Array<[string, () => Promise<void>]> = [
    ['a click on the macro', () => page.getByRole('option', { name: /sunset › sky/ }).click()],
    ['Enter', () => page.keyboard.press('Enter')],
    ['Tab', () => page.keyboard.press('Tab')],
    ['Ctrl+Alt+1', () => page.keyboard.press('Control+Alt+1')],
  ];
  for (const [i, [how, pick]] of picks.entries()) {
    const name = `image-${String(2 * i + 2).padStart(6, '0')}.jpg`;
    await tile(page, 'image', name).click();
    await expect(page.getByTestId('preview-overlay')).toHaveAttribute('aria-label', name, { timeout: 20_000 });
    await expect(details.locator('.item-details__title')).toHaveText(name, { timeout: 20_000 });
    await details.getByRole('combobox', { name: 'Tags' }).click();
    await page.keyboard.type('sunset');
    await expect(page.getByRole('option', { name: /sunset › sky/ })).toBeVisible();
    await pick();
    await expect(details.locator('.tag-editor__chip'), how).toHaveCount(2);
    // The suggestion list stays open after a pick: the first Escape closes it, the next the preview.
    await page.keyboard.press('Escape');
    await expect(page.getByTestId('tag-dropdown'), how).toHaveCount(0);
    await expect(page.getByTestId('preview-overlay'), how).toBeVisible();
    await page.keyboard.press('Escape');
    await expect(page.getByTestId('preview-overlay')).toHaveCount(0);
    await expect(details.getByRole('heading', { name: 'Folder 01' })).toBeVisible();
    await expect.poll(async () => {
      const image = (await rows(backend, seeded, 'db_get_many_file')).find((r) => r.name === name)!;
      return new Set(JSON.parse(image.contentTags || '[]') as string[]);
    }, { message: how, timeout: 20_000 }).toEqual(new Set([ids.sunset, ids.sky]));
    const folder = (await rows(backend, seeded, 'db_get_many_directory')).find((r) => r.name === 'Folder 01')!;
    expect(folder.contentTags ?? '[]', how).toBe('[]');
    await expect(details.locator('.tag-editor__chip'), how).toHaveCount(0);
  }
});

test('Escape with the tag suggestions open beside the preview closes the list; the next Escape closes the preview, and nothing is saved', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, { images: 4, folders: 1, name: 'Layers' });
  await ipc(backend, 'db_switch_workspace', { workspaceRoot: seeded.rootPath, appDataDir: appDataDir(backend), workspaceId: seeded.workspaceId });
  const at = new Date().toISOString();
  await ipc(backend, 'db_create_one_tag', { entity: { id: randomUUID(), kind: 'tag', workspaceId: seeded.workspaceId, name: 'sunset', createdAt: at, updatedAt: at } });
  await ipc(backend, 'db_close_workspace', {});
  await openRootGrid(page, backend, seeded);
  const name = 'image-000001.jpg';
  await tile(page, 'image', name).click();
  const preview = page.getByTestId('preview-overlay');
  await expect(preview).toHaveAttribute('aria-label', name, { timeout: 20_000 });
  const details = page.getByTestId('item-details');
  await expect(details.locator('.item-details__title')).toHaveText(name, { timeout: 20_000 });
  const field = details.getByRole('combobox', { name: 'Tags' });
  const typeSun = async () => {
    await field.click();
    await field.fill('');
    await page.keyboard.type('sun');
    await expect(page.getByTestId('tag-dropdown')).toBeVisible();
  };
  await typeSun();
  await shots(page, info, 'details-suggestions', typeSun);
  await page.keyboard.press('Escape');
  await expect(page.getByTestId('tag-dropdown')).toHaveCount(0);
  await expect(preview).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(preview).toHaveCount(0);
  const image = (await rows(backend, seeded, 'db_get_many_file')).find((r) => r.name === name)!;
  expect(image.contentTags ?? '[]').toBe('[]');
});

test('a folder\'s Auto Tagger summary is its suggested description; "Use as description" puts it in the field', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, { images: 4, folders: 1, name: 'Summary' });
  await ipc(backend, 'db_switch_workspace', { workspaceRoot: seeded.rootPath, appDataDir: appDataDir(backend), workspaceId: seeded.workspaceId });
  const folders = await rows(backend, seeded, 'db_get_many_directory');
  const summary = 'Grey studies of light on tiles; most share the tag "texture".';
  await ipc(backend, 'db_update_many', { entities: folders.filter((r) => r.name === 'Folder 01').map((r) => ({ ...r, inferredDescription: summary, inferredAt: new Date().toISOString() })) });
  await ipc(backend, 'db_close_workspace', {});
  await openRootGrid(page, backend, seeded);
  await tile(page, 'directory', 'Folder 01').dblclick();
  const details = page.getByTestId('item-details');
  const suggested = details.locator('[data-group="description"]');
  await expect(suggested).toContainText(summary, { timeout: 20_000 });
  await suggested.scrollIntoViewIfNeeded();
  await shots(page, info, 'folder-summary', () => suggested.scrollIntoViewIfNeeded());
  await suggested.getByRole('button', { name: 'Use as description' }).click();
  await expect(details.getByTestId('details-description')).toHaveValue(summary);
  await details.getByRole('button', { name: 'Save', exact: true }).click();
  await expect.poll(async () => (await rows(backend, seeded, 'db_get_many_directory')).find((r) => r.name === 'Folder 01')?.description, { timeout: 20_000 }).toBe(summary);
});
