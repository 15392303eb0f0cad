// The library managers against `lumora --serve` on a seeded workspace: a tag
// created, refused as a duplicate, renamed and deleted; a group made from two
// tags; each manager's page with axe and screenshots (MANAGERS_SHOTS=<dir>
// keeps them).
import { randomUUID } from 'node:crypto';
import type { Page } from '@playwright/test';
import { axe } from './axe';
import { tabThrough } from './focus';
import { clearKeptState, expect, test, type Backend } from './backend';
import { hasCommand, ipc, rememberWorkspace, seedWorkspace, type Seeded } from './ipc';
import { openApp } from './localBuild';
import { screenshots } from './screenshots';

test.describe.configure({ mode: 'serial', timeout: 360_000 });

const shots = screenshots('curation', process.env.MANAGERS_SHOTS);
const toastText = (page: Page, text: string) => page.locator('[data-sonner-toast]').filter({ hasText: text }).first();

async function open(page: Page, backend: Backend, seeded: Seeded): Promise<void> {
  await clearKeptState(backend);
  await rememberWorkspace(page, seeded);
  await openApp(page, backend);
}

test('managers: tags created, refused, renamed and deleted; a group of two tags; every page', async ({ page, backend }, info) => {
  test.skip(!(await hasCommand(backend, 'db_create_one_tag')), 'needs `db_create_one_tag`');
  const seeded = await seedWorkspace(backend, { images: 2, tags: 40, name: 'Managers' });
  await open(page, backend, seeded);
  await page.getByTestId('navigator').getByRole('button', { name: 'Managers', exact: true }).click();
  const dialog = page.getByTestId('managers-dialog');
  await expect(dialog.getByRole('heading', { name: 'Tags', level: 2 })).toBeVisible();
  const list = dialog.getByTestId('manager-list');
  await expect(list.getByRole('button', { name: /^Edit tag / }).first()).toBeVisible({ timeout: 20_000 });
  // Rows are drawn near the viewport only.
  expect(await list.locator('.manager-row').count()).toBeLessThan(40);
  await axe(page, '[data-testid="managers-dialog"]');
  await shots(page, info, 'manager-tags');

  // Create: a space typed becomes "-"; an existing name is refused in place.
  const menu = page.getByTestId('context-menu');
  await dialog.getByTestId('manager-create').click();
  const name = menu.getByRole('textbox', { name: 'Tag name' });
  await expect(name).toBeFocused();
  await name.pressSequentially('tag-1');
  await expect(menu.getByRole('alert')).toHaveText('A tag with this name already exists');
  await expect(menu.getByRole('button', { name: 'Create' })).toBeDisabled();
  await shots(page, info, 'manager-tag-form', async () => {
    if (!(await menu.isVisible())) { await dialog.getByTestId('manager-create').click(); await menu.getByRole('textbox', { name: 'Tag name' }).fill('tag-1'); }
  });
  await name.fill('');
  await name.pressSequentially('sky blue');
  await expect(name).toHaveValue('sky-blue');
  await expect(menu.getByRole('button', { name: 'Create' })).toBeEnabled();
  await name.press('Enter');
  await expect(toastText(page, 'Tag created successfully!')).toBeVisible({ timeout: 20_000 });
  await dialog.getByRole('searchbox', { name: 'Search Tags' }).fill('sky');
  const sky = list.getByRole('button', { name: 'Edit tag sky-blue' });
  await expect(sky).toBeVisible({ timeout: 20_000 });

  // Rename, then delete.
  await sky.click();
  await menu.getByRole('textbox', { name: 'Tag name' }).fill('sky-deep');
  await menu.getByRole('button', { name: 'Save' }).click();
  await expect(toastText(page, 'Tag updated successfully!')).toBeVisible({ timeout: 20_000 });
  await dialog.getByRole('searchbox', { name: 'Search Tags' }).fill('sky-deep');
  await list.getByRole('button', { name: 'Edit tag sky-deep' }).click();
  await menu.getByRole('button', { name: 'Delete' }).click();
  await expect(toastText(page, 'Tag deleted successfully!')).toBeVisible({ timeout: 20_000 });
  await expect(dialog.getByText('No tags match your search.')).toBeVisible({ timeout: 20_000 });
  const left = await ipc<Array<{ name: string }>>(backend, 'db_get_many_tag', { filter: { workspaceId: seeded.workspaceId, name: 'sky-deep' } });
  expect(left).toEqual([]);

  // A group of two tags.
  await dialog.getByRole('button', { name: 'Groups', exact: true }).click();
  await expect(dialog.getByText('No groups yet. Create one using the + button.')).toBeVisible({ timeout: 20_000 });
  await dialog.getByTestId('manager-create').click();
  await menu.getByRole('textbox', { name: 'Group name' }).fill('Figures & "poses"');
  const members = menu.getByRole('combobox', { name: 'Member Tags' });
  for (const t of ['tag-2', 'tag-3']) {
    await members.fill(t);
    await expect(menu.getByRole('option', { name: new RegExp(`${t}$`) }).first()).toBeVisible();
    await members.press('Enter');
  }
  await menu.getByRole('button', { name: 'Create' }).click();
  await expect(toastText(page, 'Group created successfully!')).toBeVisible({ timeout: 20_000 });
  await expect(dialog.getByRole('button', { name: 'Edit Figures & "poses"' })).toContainText('tag-2');

  for (const [label, screen] of [['Groups', 'manager-groups'], ['Hierarchies', 'manager-hierarchies'], ['Links', 'manager-links'], ['Color Groups', 'manager-color-groups'], ['Creators', 'manager-creators']] as const) {
    await dialog.getByRole('button', { name: label, exact: true }).click();
    await expect(dialog.getByRole('heading', { name: label, level: 2 })).toBeVisible();
    await axe(page, '[data-testid="managers-dialog"]');
    // Tab reaches every control of the page, each with a focus ring.
    const { stops, missed } = await tabThrough(page, '[data-testid="managers-dialog"]', 200);
    expect(stops.filter((s) => !s.ring).map((s) => s.label)).toEqual([]);
    expect(missed).toEqual([]);
    await shots(page, info, screen);
  }
  // The Tab walk ends on a button whose tooltip can open meanwhile, and an open tooltip takes the
  // first Escape.
  await page.keyboard.press('Escape');
  await expect(page.getByRole('tooltip')).toHaveCount(0);
  if (await dialog.count() > 0) await page.keyboard.press('Escape');
  await expect(dialog).toHaveCount(0);
});

test('hierarchy editor: a tag dragged onto a row and into a gap, a refused drop, saved', async ({ page, backend }, info) => {
  test.skip(!(await hasCommand(backend, 'db_create_one_tag_hierarchy')), 'needs `db_create_one_tag_hierarchy`');
  const seeded = await seedWorkspace(backend, { images: 1, tags: 4, name: 'Tree' });
  await open(page, backend, seeded);
  const tags = new Map((await ipc<Array<{ id: string; name: string }>>(backend, 'db_get_many_tag', { filter: { workspaceId: seeded.workspaceId } })).map((t) => [t.name, t.id]));
  const [a, b, c, d] = ['tag-1', 'tag-2', 'tag-3', 'tag-4'].map((n) => tags.get(n)!);
  // tag-1 > (tag-2, tag-3); tag-4 at the top.
  const doc = { nodes: { [a!]: null, [b!]: a, [c!]: a, [d!]: null }, childOrder: { root: [a, d], [a!]: [b, c] } };
  const id = randomUUID();
  const stamp = new Date().toISOString();
  await ipc(backend, 'db_create_one_tag_hierarchy', { entity: { id, kind: 'tagHierarchy', workspaceId: seeded.workspaceId, name: 'Tree', customMetadata: JSON.stringify(doc), createdAt: stamp, updatedAt: stamp } });
  await page.getByTestId('navigator').getByRole('button', { name: 'Managers', exact: true }).click();
  const dialog = page.getByTestId('managers-dialog');
  await dialog.getByRole('button', { name: 'Hierarchies', exact: true }).click();
  await dialog.getByRole('button', { name: 'Edit Tree' }).click();
  const editor = dialog.getByTestId('hierarchy-editor');
  const row = (tagId: string) => editor.locator(`.hierarchy-row[data-tag-id="${tagId}"]`);
  await expect(row(d!)).toBeVisible({ timeout: 20_000 });

  const dragTo = async (from: string, target: () => Promise<{ x: number; y: number }>, shot?: string) => {
    const box = (await row(from).boundingBox())!;
    // Grab the row beside its chip, away from the buttons.
    await page.mouse.move(box.x + box.width - 8, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width - 8, box.y + box.height / 2 + 10, { steps: 3 });
    await expect(page.getByTestId('hierarchy-drag-chip')).toBeVisible();
    const to = await target();
    await page.mouse.move(to.x, to.y, { steps: 5 });
    if (shot) await shots(page, info, shot, async () => { await page.mouse.move(to.x + 1, to.y); await page.mouse.move(to.x, to.y); });
    await page.mouse.up();
    await expect(page.getByTestId('hierarchy-drag-chip')).toHaveCount(0);
  };
  const centre = (tagId: string) => async () => { const r = (await row(tagId).boundingBox())!; return { x: r.x + r.width - 8, y: r.y + r.height / 2 }; };
  const gapCentre = (gapId: string) => async () => { const r = (await editor.locator(`[data-drop-id="${gapId}"]`).boundingBox())!; return { x: r.x + 40, y: r.y + r.height / 2 }; };

  // tag-4 onto tag-2: its last child. While dragging, its own row is dimmed.
  await dragTo(d!, centre(b!), 'manager-hierarchy-drag');
  await expect(row(d!)).toHaveCSS('padding-left', '40px');
  // tag-3 into the gap above tag-2: first under tag-1.
  await dragTo(c!, gapCentre(`gap:${a}:top`));
  // tag-1 onto its own grandchild tag-4: refused, nothing moves.
  await dragTo(a!, centre(d!));
  const order = await editor.locator(".hierarchy-row").evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.tagId));
  expect(order).toEqual([a, c, b, d]);
  await axe(page, '[data-testid="managers-dialog"]');
  await editor.getByRole('button', { name: 'Save changes' }).click();
  await expect(toastText(page, 'Hierarchy saved!')).toBeVisible({ timeout: 20_000 });
  const saved = await ipc<{ customMetadata: string }>(backend, 'db_get_one_tag_hierarchy', { id });
  const kept = JSON.parse(saved.customMetadata) as { nodes: Record<string, string | null>; childOrder: Record<string, string[]> };
  expect(kept.nodes).toEqual({ [a!]: null, [b!]: a, [c!]: a, [d!]: b });
  expect(kept.childOrder[a!]).toEqual([c, b]);
  expect(kept.childOrder[b!]).toEqual([d]);
});
