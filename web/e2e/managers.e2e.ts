// The library managers against `lumora --serve` on a seeded workspace: a tag
// created, refused as a duplicate, renamed and deleted; a group made from two
// tags; each manager's page with axe and screenshots (MANAGERS_SHOTS=<dir>
// keeps them).
import type { Page } from '@playwright/test';
import { axe } from './axe';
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
    await shots(page, info, screen);
  }
  await page.keyboard.press('Escape');
  await expect(dialog).toHaveCount(0);
});
