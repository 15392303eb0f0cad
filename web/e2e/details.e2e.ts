// The right sidebar against `lumora --serve` on seeded workspaces: the bulk
// editor's modes on a selection with mixed values, and the details of a
// folder (its preset and tree-row look) and of an image (a tag typed in the
// editor, saved and shown), with axe and screenshots (DETAILS_SHOTS=<dir>
// keeps them).
import { randomUUID } from 'node:crypto';
import type { Page } from '@playwright/test';
import { axe } from './axe';
import { tabThrough } from './focus';
import { expect, test, type Backend } from './backend';
import { appDataDir, hasCommand, ipc, seedWorkspace, type Seeded } from './ipc';
import { openRootGrid } from './localBuild';
import { screenshots, shotsWanted } from './screenshots';

test.describe.configure({ mode: 'serial', timeout: 360_000 });

const shots = screenshots('curation', process.env.DETAILS_SHOTS);

/** At 800 wide the right sidebar gives way and comes back drawn anew: asked back for a shot, as a user would. */
async function sidebarBack(page: Page): Promise<void> {
  if (!(await page.getByTestId('item-details').isVisible())) await page.getByRole('button', { name: 'Toggle right sidebar' }).click();
}
const imageTile = (page: Page, name: string) =>
  page.locator('[data-testid="grid-tile"][data-kind="image"]').filter({ has: page.getByRole('button', { name, exact: true }) }).first();
const toastText = (page: Page, text: string) => page.locator('[data-sonner-toast]').filter({ hasText: text }).first();

const open = openRootGrid;

interface Row { id: string; name: string; contentTags?: string | null; creator?: string | null }
async function imagesByName(backend: Backend, seeded: Seeded): Promise<Map<string, Row>> {
  const rows = await ipc<Row[]>(backend, 'db_get_many_file', { filter: { workspaceId: seeded.workspaceId } });
  return new Map(rows.map((r) => [r.name, r]));
}
async function tagIds(backend: Backend, seeded: Seeded): Promise<Map<string, string>> {
  const tags = await ipc<Array<{ id: string; name: string }>>(backend, 'db_get_many_tag', { filter: { workspaceId: seeded.workspaceId } });
  return new Map(tags.map((t) => [t.name, t.id]));
}

/** An image's own page, so the sidebar shows its details. */
async function openImagePage(page: Page, name: string): Promise<void> {
  await imageTile(page, name).getByRole('button', { name, exact: true }).click();
  await page.getByTestId('preview-overlay').getByRole('button', { name: 'Open full page' }).click();
  await expect(page.getByTestId('image-page')).toBeVisible({ timeout: 20_000 });
}

async function pickTag(page: Page, box: ReturnType<Page['getByRole']>, name: string): Promise<void> {
  await box.click();
  await box.fill(name);
  await expect(page.getByRole('option', { name: new RegExp(name) }).first()).toBeVisible();
  await box.press('Enter');
}

test('bulk editor: mixed values, tags added, removed and replaced for every selected item in one save each', async ({ page, backend }, info) => {
  test.skip(!(await hasCommand(backend, 'db_bulk_update_metadata')), 'needs `db_bulk_update_metadata`');
  const seeded = await seedWorkspace(backend, { images: 4, tags: 3, name: 'Bulk' });
  await open(page, backend, seeded);
  const editor = page.getByTestId('bulk-editor');
  const names = ['image-000001.jpg', 'image-000002.jpg', 'image-000003.jpg'];
  const select = async (list: string[]) => { for (const n of list) await imageTile(page, n).getByRole('checkbox').click(); };

  // One item gets a creator first, so three read as mixed afterwards.
  await select([names[0]!]);
  await expect(editor.getByTestId('bulk-count')).toHaveText('1');
  await editor.getByTestId('bulk-creator').fill('Ann & "Bo"');
  await editor.getByRole('button', { name: 'Save 1 item' }).click();
  await expect(toastText(page, 'Updated 1 item')).toBeVisible({ timeout: 20_000 });
  await expect(editor).toHaveCount(0);

  await select(names);
  await expect(editor.getByTestId('bulk-count')).toHaveText('3');
  await expect(editor.getByTestId('bulk-creator')).toHaveAttribute('placeholder', 'Multiple values', { timeout: 20_000 });
  await axe(page, '[data-testid="bulk-editor"]');
  // The picture shows the mixed field, not the last save's notification over it.
  await expect(toastText(page, 'Updated 1 item')).toHaveCount(0, { timeout: 20_000 });
  await shots(page, info, 'bulk-editor-mixed', () => editor.getByTestId('bulk-creator').scrollIntoViewIfNeeded());

  const box = editor.getByRole('combobox', { name: 'Tags' });
  const tags = await tagIds(backend, seeded);
  const tagsOf = async () => {
    const rows = await imagesByName(backend, seeded);
    return names.map((n) => JSON.parse(rows.get(n)?.contentTags || '[]') as string[]);
  };
  const run = async (mode: 'Add' | 'Remove' | 'Replace', tag: string) => {
    if (!(await editor.isVisible())) await select(names);
    await editor.getByRole('radio', { name: mode }).click();
    if (mode === 'Replace') {
      // Replacing starts from the list every item shares: Backspace takes its one chip off.
      await expect(editor.locator('.tag-editor__chip')).toHaveCount(1, { timeout: 20_000 });
      await box.click();
      await box.press('Backspace');
      await expect(editor.locator('.tag-editor__chip')).toHaveCount(0);
    }
    await pickTag(page, box, tag);
    await editor.getByRole('button', { name: 'Save 3 items' }).click();
    await expect(toastText(page, 'Updated 3 items')).toBeVisible({ timeout: 20_000 });
    await expect(editor).toHaveCount(0);
  };
  await run('Add', 'tag-1');
  await run('Add', 'tag-2');
  expect(await tagsOf()).toEqual(names.map(() => [tags.get('tag-1'), tags.get('tag-2')]));
  await run('Remove', 'tag-1');
  expect(await tagsOf()).toEqual(names.map(() => [tags.get('tag-2')]));
  await run('Replace', 'tag-3');
  expect(await tagsOf()).toEqual(names.map(() => [tags.get('tag-3')]));
  const rows = await imagesByName(backend, seeded);
  expect(rows.get(names[0]!)?.creator).toBe('Ann & "Bo"');
});

test('bulk rename: three selected images numbered on disk and in the library, a taken name refused', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, { images: 4, name: 'Renames' });
  await open(page, backend, seeded);
  const editor = page.getByTestId('bulk-editor');
  const names = ['image-000001.jpg', 'image-000002.jpg', 'image-000003.jpg'];
  for (const n of names) await imageTile(page, n).getByRole('checkbox').click();
  await editor.getByRole('button', { name: 'Rename 3 items' }).click();
  const dialog = page.getByTestId('bulk-rename');
  const field = dialog.getByLabel('Base name');
  await expect(field).toBeFocused();
  // The preview follows the field; "&" and quotes stay in the name.
  await field.fill('shot & "one"');
  await expect(dialog.getByTestId('bulk-rename-preview')).toContainText('shot & "one"-3.jpg');
  await axe(page, '[data-testid="bulk-rename"]');
  await shots(page, info, 'bulk-rename');
  await dialog.getByRole('button', { name: 'Rename 3 items' }).click();
  await expect(toastText(page, 'Renamed 3 items')).toBeVisible({ timeout: 20_000 });
  await expect(dialog).toHaveCount(0);
  const rows = await imagesByName(backend, seeded);
  expect([1, 2, 3].map((i) => rows.has(`shot & "one"-${i}.jpg`))).toEqual([true, true, true]);
  expect(rows.has('image-000004.jpg')).toBe(true);
  await expect(imageTile(page, 'shot & "one"-2.jpg')).toBeVisible({ timeout: 20_000 });

  // One image: its stem to start with; the fourth image's name is refused.
  if (await editor.isVisible()) await page.getByRole('button', { name: /^Deselect all/ }).click();
  await expect(editor).toHaveCount(0);
  await imageTile(page, 'shot & "one"-1.jpg').getByRole('checkbox').click();
  await expect(editor.getByTestId('bulk-count')).toHaveText('1');
  await editor.getByRole('button', { name: 'Rename', exact: true }).click();
  await expect(dialog.getByLabel('Name')).toHaveValue('shot & "one"-1');
  await dialog.getByLabel('Name').fill('image-000004');
  await dialog.getByRole('button', { name: 'Rename', exact: true }).click();
  await expect(dialog.getByText('"image-000004.jpg" already exists in this folder')).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(dialog).toHaveCount(0);
});

test('details sidebar: a folder\'s sections, preset and look; an image\'s tag typed, saved and shown', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, { images: 4, folders: 1, tags: 2, name: 'Details' });
  await open(page, backend, seeded);
  const details = page.getByTestId('item-details');

  // The folder: open it from its tile; the sidebar shows its sections.
  await page.locator('[data-testid="grid-tile"][data-kind="directory"]').first().getByRole('button', { name: 'Folder 01', exact: true }).dblclick();
  await expect(details).toHaveAttribute('data-kind', 'directory', { timeout: 20_000 });
  await expect(details.getByRole('heading', { name: 'Folder 01' })).toBeVisible();
  await expect(details.locator('[data-section-id]')).toHaveCount(7);
  const grid = await page.locator('.base-page').boundingBox();
  const side = await page.locator('.base-right').boundingBox();
  expect(grid!.x + grid!.width).toBeLessThanOrEqual(side!.x + 0.5);

  await expect(details.getByTestId('preset-summary')).toHaveText('Configure auto-metadata for incoming items');
  await details.getByRole('switch', { name: 'Enable preset' }).click();
  await expect(details.getByTestId('preset-summary')).toHaveText('No properties configured', { timeout: 20_000 });
  const preset = details.getByTestId('preset-editor');
  const editPreset = async () => {
    await details.getByRole('button', { name: 'Edit' }).click();
    await preset.getByPlaceholder('Preset creator...').fill('Ann');
    await preset.getByRole('radio', { name: 'Overwrite' }).click();
  };
  await editPreset();
  await axe(page, '[data-testid="item-details"]');
  // A sidebar that gives way at 800 wide is drawn anew when it comes back, its editor closed.
  await shots(page, info, 'details-folder-preset', async () => {
    await sidebarBack(page);
    if (!(await preset.isVisible())) await editPreset();
  });
  await preset.getByRole('button', { name: 'Save' }).click();
  await expect(toastText(page, 'Preset saved')).toBeVisible({ timeout: 20_000 });
  await expect(details.getByTestId('preset-summary')).toHaveText('Overwrite 1 property', { timeout: 20_000 });

  const icon = details.getByRole('radiogroup', { name: 'Icon' });
  await icon.getByRole('radio', { name: 'Emoji' }).click();
  await details.getByRole('button', { name: 'Change emoji' }).click();
  await expect(details.getByTestId('emoji-picker').locator('em-emoji-picker')).toBeVisible({ timeout: 20_000 });
  // At 800 px the sidebar narrows: the picker, the preset and the icon choice stay inside it.
  const size = page.viewportSize()!;
  await page.setViewportSize({ width: 800, height: 600 });
  // There the right sidebar gives way to the page; its toggle brings it back, the picker opened again.
  const rightToggle = page.getByRole('button', { name: 'Toggle right sidebar' });
  // (Shots taken above asked it back already, and it stays.)
  if (!shotsWanted) await expect(rightToggle).toHaveAttribute('aria-pressed', 'false');
  if ((await rightToggle.getAttribute('aria-pressed')) === 'false') await rightToggle.click();
  await expect(page.locator('.base-right')).toBeVisible();
  if (!(await details.getByTestId('emoji-picker').locator('em-emoji-picker').isVisible())) await details.getByRole('button', { name: 'Change emoji' }).click();
  await expect(details.getByTestId('emoji-picker').locator('em-emoji-picker')).toBeVisible({ timeout: 20_000 });
  const sidebar = (await page.locator('.base-right').boundingBox())!;
  for (const part of [details.getByTestId('emoji-picker').locator('em-emoji-picker'), icon, details.getByTestId('preset-section')]) {
    await expect.poll(async () => { const b = await part.boundingBox(); return b ? b.x + b.width : Infinity; }, { timeout: 10_000 }).toBeLessThanOrEqual(sidebar.x + sidebar.width + 0.5);
  }
  expect(await details.locator('.item-details__body').evaluate((el) => el.scrollWidth <= el.clientWidth)).toBe(true);
  await page.setViewportSize(size);
  await shots(page, info, 'details-folder-appearance');
  await page.keyboard.press('Escape');

  // Back to the top, then an image through its full page.
  await page.getByTestId('nav-root-row').first().locator('.tree-row-main').click();
  await openImagePage(page, 'image-000001.jpg');
  await expect(details).toHaveAttribute('data-kind', 'image', { timeout: 20_000 });
  await expect(details.locator('[data-section-id]')).toHaveCount(6);
  const box = details.getByRole('combobox', { name: 'Tags' });
  await box.click();
  await box.pressSequentially('tag-2');
  await expect(page.getByRole('option', { name: /tag-2/ }).first()).toBeVisible();
  await box.press('Enter');
  await details.getByTestId('details-creator').fill('Cy');
  await expect(details.getByTestId('details-savebar')).toBeVisible();
  await shots(page, info, 'details-image');
  await details.getByTestId('details-savebar').getByRole('button', { name: 'Save' }).click();
  await expect(toastText(page, 'Changes saved')).toBeVisible({ timeout: 20_000 });
  await expect(details.getByTestId('details-savebar')).toHaveCount(0);
  const rows = await imagesByName(backend, seeded);
  const tags = await tagIds(backend, seeded);
  expect(JSON.parse(rows.get('image-000001.jpg')?.contentTags || '[]')).toEqual([tags.get('tag-2')]);

  // F2 renames; the connections tab says there are none yet.
  await page.locator('body').click({ position: { x: 5, y: 5 } }).catch(() => undefined);
  await page.keyboard.press('F2');
  await expect(page.getByTestId('rename-dialog')).toBeVisible();
  await page.keyboard.press('Escape');
  await details.getByRole('radio', { name: 'Connections' }).click();
  await expect(details.getByText('No connections yet. Group, link, or place this item in a canvas to see it here.')).toBeVisible({ timeout: 20_000 });
  await axe(page, '[data-testid="item-details"]');
  await shots(page, info, 'details-connections');
  await details.getByRole('radio', { name: 'Metadata' }).click();
});

// What the Auto Tagger left on an image: one name made searchable, one hidden.
const SUGGESTED = JSON.stringify([{ t: 'sunset', c: 0.91, s: ['tagger'] }, { t: 'beach', c: 0.4, s: ['tagger'] }]);
async function suggest(backend: Backend, rows: Row[]): Promise<void> {
  await ipc(backend, 'db_update_many', { entities: rows.map((r) => ({ ...r, inferredTags: SUGGESTED, inferredTagsText: 'sunset' })) });
}
const REVIEW_SKIP = 'needs the tagging review issue (`ai_save_review`)';
// Seeding leaves the workspace closed; the page opens it later.
async function whileOpen<T>(backend: Backend, seeded: Seeded, task: () => Promise<T>): Promise<T> {
  await ipc(backend, 'db_switch_workspace', { workspaceRoot: seeded.rootPath, appDataDir: appDataDir(backend), workspaceId: seeded.workspaceId });
  try {
    return await task();
  } finally {
    await ipc(backend, 'db_close_workspace', {});
  }
}

test('details sidebar: suggestions promoted, demoted, deleted and applied as a tag; auto tags wiped', async ({ page, backend }, info) => {
  test.skip(!(await hasCommand(backend, 'ai_save_review')), REVIEW_SKIP);
  const seeded = await seedWorkspace(backend, { images: 2, name: 'Suggestions' });
  const image = await whileOpen(backend, seeded, async () => {
    const found = (await imagesByName(backend, seeded)).get('image-000001.jpg')!;
    await suggest(backend, [found]);
    return found;
  });
  await open(page, backend, seeded);
  await openImagePage(page, 'image-000001.jpg');
  const details = page.getByTestId('item-details');
  const panel = details.locator('[data-section-id="suggestions"]');
  await expect(panel.getByText('sunset', { exact: true })).toBeVisible({ timeout: 20_000 });
  await expect(panel.getByTitle('40%')).toHaveText('beach');
  const inferredText = async () => (await ipc<Array<{ id: string; inferredTagsText?: string | null }>>(backend, 'db_get_many_file', { filter: { workspaceId: seeded.workspaceId } }))
    .find((r) => r.id === image.id)?.inferredTagsText ?? '';

  await panel.getByRole('button', { name: 'Edit' }).click();
  await expect(panel.getByText('Click a tag to promote it: hidden becomes searchable, searchable becomes a real tag. Use the arrow to demote, or × to delete a suggestion.')).toBeVisible();
  const hint = panel.getByText('Click a tag to promote it', { exact: false });
  await shots(page, info, 'details-suggestions', async () => {
    await sidebarBack(page);
    if (!(await hint.isVisible())) await panel.getByRole('button', { name: 'Edit' }).click();
    await panel.scrollIntoViewIfNeeded();
  });
  await panel.getByTitle('Make searchable').click();
  await expect.poll(inferredText, { timeout: 20_000 }).toBe('sunset\nbeach');
  await panel.getByRole('button', { name: 'Hide from search' }).first().click();
  await expect.poll(inferredText, { timeout: 20_000 }).toBe('beach');
  // The chip's own delete: the lists re-render once the hidden one moves, so a place in the list is no address.
  await panel.getByRole('listitem').filter({ has: page.getByRole('button', { name: 'sunset', exact: true }) }).getByRole('button', { name: 'Delete suggestion' }).click();
  await expect(panel.getByText('sunset', { exact: true })).toHaveCount(0, { timeout: 20_000 });
  // A searchable chip becomes a real tag, saved at once.
  await panel.getByTitle('Promote to a real tag').click();
  await expect.poll(async () => (await imagesByName(backend, seeded)).get('image-000001.jpg')?.contentTags ?? '[]', { timeout: 20_000 }).not.toBe('[]');
  expect((await tagIds(backend, seeded)).has('beach')).toBe(true);

  await details.locator('[data-section-id="auto-tagger"]').getByRole('button', { name: 'Wipe auto tags' }).click();
  await expect(page.getByRole('alertdialog', { name: 'Wipe auto tags?' })).toBeVisible();
  await shots(page, info, 'details-wipe');
  await page.getByRole('alertdialog').getByRole('button', { name: 'Wipe auto tags' }).click();
  await expect(toastText(page, 'Auto tags wiped')).toBeVisible({ timeout: 20_000 });
  await expect(details.locator('[data-section-id="suggestions"]')).toHaveCount(0);
});

test('bulk editor: auto tags wiped from every selected item', async ({ page, backend }, info) => {
  test.skip(!(await hasCommand(backend, 'ai_save_review')), REVIEW_SKIP);
  const seeded = await seedWorkspace(backend, { images: 3, name: 'Wipe' });
  const names = ['image-000001.jpg', 'image-000002.jpg'];
  await whileOpen(backend, seeded, async () => {
    const rows = await imagesByName(backend, seeded);
    await suggest(backend, names.map((n) => rows.get(n)!));
  });
  await open(page, backend, seeded);
  for (const n of names) await imageTile(page, n).getByRole('checkbox').click();
  const editor = page.getByTestId('bulk-editor');
  await editor.getByRole('button', { name: 'Wipe auto tags' }).click();
  const ask = page.getByRole('alertdialog', { name: 'Wipe auto tags?' });
  await expect(ask).toContainText('for the 2 selected items');
  await shots(page, info, 'bulk-wipe');
  await ask.getByRole('button', { name: 'Wipe auto tags' }).click();
  await expect(toastText(page, 'Auto tags wiped from 2 items')).toBeVisible({ timeout: 20_000 });
  const after = await ipc<Array<{ name: string; inferredTags?: string | null }>>(backend, 'db_get_many_file', { filter: { workspaceId: seeded.workspaceId } });
  for (const r of after.filter((r) => names.includes(r.name))) expect(r.inferredTags ?? '[]').toBe('[]');
});

test('tag editor keys: completion, numbers, recent tags, macros, creation; "#do" in notes by keyboard only', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, { images: 2, tags: 3, name: 'Keys' });
  // More tags and two groups (macros), written while the page is not yet open.
  await ipc(backend, 'db_switch_workspace', { workspaceRoot: seeded.rootPath, appDataDir: appDataDir(backend), workspaceId: seeded.workspaceId });
  const at = new Date().toISOString();
  const made = new Map<string, string>();
  for (const [name, weight] of [['dog', 0], ['do', 1], ['undone', 9]] as const) {
    const id = randomUUID();
    made.set(name, id);
    await ipc(backend, 'db_create_one_tag', { entity: { id, kind: 'tag', workspaceId: seeded.workspaceId, name, weight, createdAt: at, updatedAt: at } });
  }
  const seededTags = await tagIds(backend, seeded);
  for (const [name, members] of [['Pets', ['dog', 'tag-1']], ['Warm', ['tag-2', 'tag-3']]] as const) {
    await ipc(backend, 'db_create_one_tag_group', { entity: { id: randomUUID(), kind: 'tagGroup', workspaceId: seeded.workspaceId, name, customMetadata: JSON.stringify(members.map((m) => seededTags.get(m))), createdAt: at, updatedAt: at } });
  }
  await ipc(backend, 'db_close_workspace', {});
  await open(page, backend, seeded);
  await openImagePage(page, 'image-000001.jpg');
  const details = page.getByTestId('item-details');
  const box = details.getByRole('combobox', { name: 'Tags' });
  const editor = details.locator('.tag-editor').filter({ has: page.getByRole('combobox', { name: 'Tags' }) });
  const chips = async () => (await editor.locator('.tag-editor__chip').allTextContents()).map((t) => t.replace(/^#\s*/, '').trim());
  const list = page.getByRole('listbox', { name: 'Tag suggestions' });
  const group = (name: string) => list.getByRole('group', { name });

  // Completion: prefix matches by length, then the rest by weight; Enter takes the suggestion.
  await box.click();
  await box.pressSequentially('do');
  await expect(group('All Tags (Ctrl+#)').getByRole('option')).toHaveText([/do$/, /dog$/, /undone$/]);
  const field = (await box.boundingBox())!;
  const drop = (await list.boundingBox())!;
  const size = page.viewportSize()!;
  expect(drop.y).toBeGreaterThanOrEqual(field.y + field.height - 1);
  expect(drop.x).toBeGreaterThanOrEqual(0);
  expect(drop.x + drop.width).toBeLessThanOrEqual(size.width);
  expect(drop.y + drop.height).toBeLessThanOrEqual(size.height);
  // A resize may take the focus away: each picture types the query again.
  await shots(page, info, 'tag-editor-open', async () => { await sidebarBack(page); await box.fill('do'); });
  await box.fill('do');
  await expect(list).toBeVisible();
  await box.press('Enter');
  await expect.poll(chips).toEqual(['do']);
  await expect(box).toHaveValue('');
  // Escape closes the list, a second Escape leaves the box.
  await box.press('Escape');
  await expect(list).toHaveCount(0);
  await box.press('Escape');
  await expect(box).not.toBeFocused();

  // Ctrl+<n>: the n-th listed tag.
  await box.click();
  await box.pressSequentially('tag');
  const third = ((await group('All Tags (Ctrl+#)').getByRole('option').nth(2).textContent()) ?? '').replace(/^\d+\.\s*/, '').trim();
  await box.press('Control+3');
  await expect.poll(chips).toEqual(['do', third]);
  // Delete takes the typed letter after the caret, never a chip.
  await box.pressSequentially('tag');
  await box.press('Home');
  await box.press('Delete');
  await expect(box).toHaveValue('ag');
  await expect.poll(chips).toEqual(['do', third]);
  await box.press('Escape');
  await box.press('Escape');

  // Backspace in an empty box takes the last chip off; Alt+1 puts the most recent tag back.
  await box.click();
  await box.press('Backspace');
  await expect.poll(chips).toEqual(['do']);
  await expect(group('Recent (Alt+#)').getByRole('option').first()).toHaveText(new RegExp(`${third}$`));
  await box.press('Alt+1');
  await expect.poll(chips).toEqual(['do', third]);

  // Macros: Ctrl+ArrowDown/Up move the highlight, Enter applies it; Ctrl+Alt+<n> applies the n-th.
  const macros = group('Macros (Ctrl+Alt+#)').locator('.tag-dropdown__macro');
  await expect(macros).toHaveCount(2);
  const labels = await macros.allTextContents();
  const pets = labels.findIndex((l) => l.includes('Pets'));
  const warm = 1 - pets;
  await box.press('Control+ArrowDown');
  await box.press('Control+ArrowDown');
  await box.press('Control+ArrowUp');
  await expect(macros.nth(0)).toHaveClass(/is-active/);
  if (pets === 1) await box.press('Control+ArrowDown');
  await expect(macros.nth(pets)).toHaveClass(/is-active/);
  await box.press('Enter');
  await box.press(`Control+Alt+${warm + 1}`);
  expect(new Set(await chips())).toEqual(new Set(['do', 'dog', 'tag-1', 'tag-2', 'tag-3']));

  // Ctrl+Space creates a tag from the typed name.
  await box.pressSequentially('fresh one');
  await expect(list.locator('.tag-dropdown__create')).toContainText('fresh-one');
  await box.press('Control+Space');
  await expect.poll(chips, { timeout: 20_000 }).toContain('fresh-one');
  // Its notification stands above the save bar, not over its buttons.
  // The toast slides in from below: measure it where it comes to rest.
  const bar = (await details.getByTestId('details-savebar').boundingBox())!;
  await expect.poll(async () => {
    const note = (await toastText(page, 'Tag "fresh-one" created').boundingBox())!;
    return note.y + note.height;
  }, { timeout: 5_000 }).toBeLessThanOrEqual(bar.y + 0.5);
  await box.press('Escape');
  await box.press('Escape');

  // Notes: "#do" and Enter put the tag in, by keyboard only.
  const notes = details.getByRole('textbox', { name: 'Notes' });
  await notes.focus();
  await page.keyboard.type('see #do');
  await expect(list).toBeVisible();
  await page.keyboard.press('Enter');
  await expect(notes.locator(`[data-tag-id="${made.get('do')}"]`)).toHaveText('# do');
  await details.getByTestId('details-savebar').getByRole('button', { name: 'Save' }).click();
  await expect(toastText(page, 'Changes saved')).toBeVisible({ timeout: 20_000 });
  const tags = await tagIds(backend, seeded);
  const row = (await imagesByName(backend, seeded)).get('image-000001.jpg')!;
  expect(new Set(JSON.parse(row.contentTags || '[]') as string[])).toEqual(new Set(['do', 'dog', 'tag-1', 'tag-2', 'tag-3', 'fresh-one'].map((n) => tags.get(n))));
});

test('keyboard: Tab reaches every control of the details sidebar and the bulk editor, each with a focus ring', async ({ page, backend }) => {
  const seeded = await seedWorkspace(backend, { images: 3, tags: 2, name: 'Tabs' });
  await open(page, backend, seeded);
  const check = async (selector: string) => {
    const { stops, missed } = await tabThrough(page, selector);
    expect(stops.length).toBeGreaterThan(5);
    expect(stops.filter((s) => !s.ring).map((s) => s.label)).toEqual([]);
    expect(missed).toEqual([]);
  };
  await imageTile(page, 'image-000001.jpg').getByRole('checkbox').click();
  await imageTile(page, 'image-000002.jpg').getByRole('checkbox').click();
  await expect(page.getByTestId('bulk-editor')).toBeVisible();
  await check('[data-testid="bulk-editor"]');
  await imageTile(page, 'image-000001.jpg').getByRole('checkbox').click();
  await imageTile(page, 'image-000002.jpg').getByRole('checkbox').click();
  await expect(page.getByTestId('bulk-editor')).toHaveCount(0);
  await page.getByTestId('nav-root-row').first().locator('.tree-row-main').click();
  await openImagePage(page, 'image-000003.jpg');
  await expect(page.getByTestId('item-details')).toHaveAttribute('data-kind', 'image', { timeout: 20_000 });
  await check('[data-testid="item-details"]');
});

test('linked panels: a link and a canvas placement show in the Connections tab and lead to the other item', async ({ page, backend }) => {
  test.skip(!(await hasCommand(backend, 'db_delete_links_by_endpoint')), 'needs the links issue (`db_delete_links_by_endpoint`)');
  const seeded = await seedWorkspace(backend, { images: 3, canvases: 1, name: 'Linked' });
  await open(page, backend, seeded);
  const menu = page.getByTestId('context-menu');
  const entry = (name: string) => menu.getByRole('menuitem', { name, exact: true });
  const rightClick = (name: string) => imageTile(page, name).getByRole('button', { name, exact: true }).click({ button: 'right' });

  // Two images linked from the selection's menu.
  for (const n of ['image-000001.jpg', 'image-000002.jpg']) await imageTile(page, n).getByRole('checkbox').click();
  await rightClick('image-000001.jpg');
  await entry('Link 2 items').click();
  await expect(toastText(page, 'Linked 2 items')).toBeVisible({ timeout: 20_000 });
  for (const n of ['image-000001.jpg', 'image-000002.jpg']) {
    const box = imageTile(page, n).getByRole('checkbox');
    if ((await box.getAttribute('aria-checked')) === 'true') await box.click();
  }
  await expect(page.getByTestId('bulk-editor')).toHaveCount(0);

  // The first placed in the canvas through the picker.
  await rightClick('image-000001.jpg');
  await entry('Add to canvas...').click();
  const picker = page.getByTestId('asset-picker');
  const canvasTile = picker.locator('.asset-picker__grid .asset-tile').first();
  await expect(canvasTile).toBeVisible({ timeout: 20_000 });
  // Escape clears a typed search first; Enter confirms the picked canvas.
  const search = picker.getByRole('textbox', { name: 'Search all canvases' });
  await search.fill('Board');
  await search.press('Escape');
  await expect(search).toHaveValue('');
  await expect(picker).toBeVisible();
  await canvasTile.click();
  await search.press('Enter');
  await expect(toastText(page, 'Added 1 image to')).toBeVisible({ timeout: 20_000 });

  await openImagePage(page, 'image-000001.jpg');
  const details = page.getByTestId('item-details');
  await details.getByRole('radio', { name: 'Connections' }).click();
  const linkedTo = details.getByTestId('linked-to');
  await expect(linkedTo.getByRole('button', { name: 'image-000002.jpg' })).toBeVisible({ timeout: 20_000 });
  await expect(details.getByTestId('placed-in-canvases').getByRole('button')).toHaveCount(1);
  await axe(page, '[data-testid="item-details"]');
  // The linked item opens, and its own panel leads back.
  await linkedTo.getByRole('button', { name: 'image-000002.jpg' }).click();
  await expect(details.getByRole('heading', { name: 'image-000002.jpg' })).toBeVisible({ timeout: 20_000 });
  await expect(details.getByTestId('linked-to').getByRole('button', { name: 'image-000001.jpg' })).toBeVisible({ timeout: 20_000 });
  await expect(details.getByTestId('placed-in-canvases')).toHaveCount(0);
  // With nothing typed, Escape closes the picker and adds nothing.
  await details.getByRole('radio', { name: 'Metadata' }).click();
  await details.getByRole('button', { name: 'Add to canvas' }).click();
  await expect(picker).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(picker).toHaveCount(0);
  await details.getByRole('radio', { name: 'Connections' }).click();
  await expect(details.getByTestId('placed-in-canvases')).toHaveCount(0);
});
