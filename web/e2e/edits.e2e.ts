// Edits typed in the side panel while the preview is open, against
// `lumora --serve`: every key reaches the field typed in, nothing steps the
// preview, and what was typed lands on the image it was typed for, also when
// Escape closes the preview mid-edit. Then a tall picture on its own page.
// EDITS_SHOTS=<dir> keeps the screenshots.
import { randomUUID } from 'node:crypto';
import type { Page } from '@playwright/test';
import { expect, test, type Backend } from './backend';
import { appDataDir, ipc, seedWorkspace, type Seeded } from './ipc';
import { openRootGrid } from './localBuild';
import { rgbPng } from './png';
import { screenshots } from './screenshots';

test.describe.configure({ mode: 'serial', timeout: 360_000 });

const shots = screenshots('edits', process.env.EDITS_SHOTS);
const imageButton = (page: Page, name: string) =>
  page.locator('[data-testid="grid-tile"][data-kind="image"]').getByRole('button', { name, exact: true }).first();

const open = openRootGrid;

interface Row { id: string; name: string; kind?: string; contentTags?: string | null; notes?: string | null; description?: string | null }
const rows = async (backend: Backend, seeded: Seeded, command: string) =>
  ipc<Row[]>(backend, command, { filter: { workspaceId: seeded.workspaceId } });

test('preview open: keys typed in the panel stay in their fields, and Escape mid-edit saves them on the image', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, { images: 3, name: 'Typing' });
  // Tags "sunset" and "sky", "sunset" a child of "sky": the macro "sunset › sky".
  await ipc(backend, 'db_switch_workspace', { workspaceRoot: seeded.rootPath, appDataDir: appDataDir(backend), workspaceId: seeded.workspaceId });
  const at = new Date().toISOString();
  const ids = { sunset: randomUUID(), sky: randomUUID() };
  for (const [name, id] of Object.entries(ids)) {
    await ipc(backend, 'db_create_one_tag', { entity: { id, kind: 'tag', workspaceId: seeded.workspaceId, name, createdAt: at, updatedAt: at } });
  }
  const tree = { nodes: { [ids.sky]: null, [ids.sunset]: ids.sky }, childOrder: { root: [ids.sky], [ids.sky]: [ids.sunset] } };
  await ipc(backend, 'db_create_one_tag_hierarchy', { entity: { id: randomUUID(), kind: 'tagHierarchy', workspaceId: seeded.workspaceId, name: 'Sky', customMetadata: JSON.stringify(tree), createdAt: at, updatedAt: at } });
  await ipc(backend, 'db_close_workspace', {});
  await open(page, backend, seeded);

  const name = 'image-000002.jpg';
  await imageButton(page, name).click();
  const preview = page.getByTestId('preview-overlay');
  await expect(preview).toHaveAttribute('aria-label', name, { timeout: 20_000 });
  const details = page.getByTestId('item-details');
  await expect(details.locator('.item-details__title')).toHaveText(name, { timeout: 20_000 });

  // Notes: the spaces stay.
  const notes = details.getByRole('textbox', { name: 'Notes' });
  await notes.click();
  await page.keyboard.type('Use for the sky gradient');
  await expect(notes).toHaveText('Use for the sky gradient');
  // Description: End goes to the end, the arrows move the caret, the preview stays.
  const description = details.getByTestId('details-description');
  await description.click();
  await page.keyboard.type('warm light');
  await page.keyboard.press('Home');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('End');
  await page.keyboard.type('!');
  await page.keyboard.press('PageDown');
  await expect(description).toHaveValue('warm light!');
  await expect(preview).toHaveAttribute('aria-label', name);
  // Tags: "sky gradient" keeps its space as the name rule's "-", never "skygradient".
  const tags = details.getByRole('combobox', { name: 'Tags' });
  await tags.click();
  await page.keyboard.type('sky gradient');
  await expect(page.getByRole('listbox', { name: 'Tag suggestions' }).locator('.tag-dropdown__create')).toContainText('sky-gradient');
  await tags.fill('');
  // The macro puts both tags in; Escape closes the list still open, the next Escape the preview mid-edit.
  await page.keyboard.type('sunset');
  await page.getByRole('option', { name: /sunset › sky/ }).click();
  await expect(details.locator('.tag-editor__chip')).toHaveCount(2);
  await shots(page, info, 'preview-panel-typed', async () => { if (!(await page.getByRole('listbox', { name: 'Tag suggestions' }).isVisible())) await tags.click(); });
  await page.keyboard.press('Escape');
  await expect(page.getByTestId('tag-dropdown')).toHaveCount(0);
  await expect(preview).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(preview).toHaveCount(0);

  await expect.poll(async () => {
    const image = (await rows(backend, seeded, 'db_get_many_file')).find((r) => r.name === name)!;
    return { tags: new Set(JSON.parse(image.contentTags || '[]') as string[]), notes: image.notes, description: image.description };
  }, { timeout: 20_000 }).toEqual({ tags: new Set([ids.sunset, ids.sky]), notes: 'Use for the sky gradient', description: 'warm light!' });
  // Nothing of it on a folder or another image.
  for (const r of [...await rows(backend, seeded, 'db_get_many_directory'), ...await rows(backend, seeded, 'db_get_many_file')]) {
    if (r.name === name) continue;
    expect(r.contentTags ?? '[]', r.name).toBe('[]');
    expect(r.notes ?? null, r.name).toBeNull();
  }
});

test('a portrait picture fits its own page at 100 %', async ({ page, backend }, info) => {
  const tall = rgbPng(600, 900, (x, y) => [x % 256, y % 256, 128]);
  const seeded = await seedWorkspace(backend, { images: 1, name: 'Portrait', extraFiles: { 'tall.png': tall } });
  await open(page, backend, seeded);
  await imageButton(page, 'tall.png').click();
  await page.getByTestId('preview-overlay').getByRole('button', { name: 'Open full page' }).click();
  const pageEl = page.getByTestId('image-page');
  await expect(pageEl).toBeVisible({ timeout: 20_000 });
  await expect(page.getByTestId('zoom-value')).toHaveText('100%');
  const img = pageEl.locator('.image-page__img');
  // The full picture, not the thumbnail shown first.
  await expect.poll(async () => img.evaluate((el: HTMLImageElement) => (el.complete ? el.naturalHeight : 0)), { timeout: 20_000 }).toBe(900);
  const area = (await pageEl.locator('.image-page__area').boundingBox())!;
  await expect.poll(async () => {
    const box = (await img.boundingBox())!;
    return box.y >= area.y - 0.5 && box.y + box.height <= area.y + area.height + 0.5 && box.height > area.height - 2;
  }, { timeout: 10_000 }).toBe(true);
  const box = (await img.boundingBox())!;
  // Its own shape, centred.
  expect(Math.abs(box.width / box.height - 600 / 900)).toBeLessThan(0.02);
  expect(Math.abs(box.x + box.width / 2 - (area.x + area.width / 2))).toBeLessThan(2);
  await shots(page, info, 'portrait-page');
});
