// The bulk editor against `lumora --serve` when the selection changes while a
// call is still out: a tag whose creation answers late lands on the items
// selected when it was typed, and the next selection shows none of the
// previous one's values while its own are read. The calls are held at the
// page's transport until the selection has changed. BULK_SHOTS=<dir> keeps
// the screenshots.
import type { Page, Route } from '@playwright/test';
import { axe } from './axe';
import { expect, test, type Backend } from './backend';
import { ipc, seedWorkspace, type Seeded } from './ipc';
import { openRootGrid } from './localBuild';
import { screenshots } from './screenshots';

test.describe.configure({ mode: 'serial', timeout: 360_000 });

const shots = screenshots('bulk', process.env.BULK_SHOTS);
const imageTile = (page: Page, name: string) =>
  page.locator('[data-testid="grid-tile"][data-kind="image"]').filter({ has: page.getByRole('button', { name, exact: true }) }).first();

interface Row { name: string; contentTags?: string | null; creator?: string | null }
const images = async (backend: Backend, seeded: Seeded) =>
  new Map((await ipc<Row[]>(backend, 'db_get_many_file', { filter: { workspaceId: seeded.workspaceId } })).map((r) => [r.name, r]));

/** Holds the next call of `command` until `release` is called; `held` resolves once it is out. */
async function holdNext(page: Page, command: string): Promise<{ held: Promise<void>; release: () => void }> {
  let out: () => void = () => {};
  let go: () => void = () => {};
  const held = new Promise<void>((r) => { out = r; });
  const gate = new Promise<void>((r) => { go = r; });
  const pattern = `**/ipc/${command}`;
  const handler = async (route: Route) => {
    await page.unroute(pattern, handler);
    out();
    await gate;
    await route.fallback();
  };
  await page.route(pattern, handler);
  return { held, release: go };
}

test('a tag created after the selection changed lands on the first selection; the next one shows only its own values', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, { images: 3, name: 'Race' });
  await openRootGrid(page, backend, seeded);
  const editor = page.getByTestId('bulk-editor');
  const [one, two] = ['image-000001.jpg', 'image-000002.jpg'];
  const creator = editor.getByTestId('bulk-creator');

  await imageTile(page, one).getByRole('checkbox').click();
  await expect(editor.getByTestId('bulk-count')).toHaveText('1');
  await expect(creator).toBeEnabled({ timeout: 20_000 });
  await creator.fill('Ann');
  const creation = await holdNext(page, 'db_create_one_tag');
  const box = editor.getByRole('combobox', { name: 'Tags' });
  await box.click();
  await box.fill('violet');
  await expect(page.getByRole('listbox', { name: 'Tag suggestions' }).locator('.tag-dropdown__create')).toContainText('violet');
  await box.press('Enter');
  await creation.held;

  // Another selection while the tag is still being made, its values held back too.
  const states = await holdNext(page, 'db_get_bulk_field_states');
  await imageTile(page, one).getByRole('checkbox').click();
  await imageTile(page, two).getByRole('checkbox').click();
  await expect(editor.getByTestId('bulk-count')).toHaveText('1');
  await states.held;
  await expect(creator).toHaveValue('');
  await expect(creator).toBeDisabled();
  await expect(editor).toHaveAttribute('aria-busy', 'true');
  await expect(editor.getByRole('status', { name: 'Reading the selected items' })).toBeVisible();
  await axe(page, '[data-testid="bulk-editor"]', { themes: ['light', 'dark'] });
  await shots(page, info, 'editor-reading');
  states.release();
  creation.release();
  await expect(creator).toBeEnabled({ timeout: 20_000 });

  await expect.poll(async () => {
    const rows = await images(backend, seeded);
    const tags = await ipc<Array<{ id: string; name: string }>>(backend, 'db_get_many_tag', { filter: { workspaceId: seeded.workspaceId } });
    const violet = tags.find((t) => t.name === 'violet')?.id;
    return { violet: Boolean(violet), one: rows.get(one)?.contentTags, creator: rows.get(one)?.creator, two: rows.get(two)?.contentTags ?? '[]', twoCreator: rows.get(two)?.creator ?? null, id: violet };
  }, { timeout: 20_000 }).toMatchObject({ violet: true, creator: 'Ann', two: '[]', twoCreator: null });
  const rows = await images(backend, seeded);
  const violet = (await ipc<Array<{ id: string; name: string }>>(backend, 'db_get_many_tag', { filter: { workspaceId: seeded.workspaceId } })).find((t) => t.name === 'violet')!.id;
  expect(JSON.parse(rows.get(one)!.contentTags!)).toEqual([violet]);
  // The editor now shown is the second image's, with nothing typed for the first.
  await expect(creator).toHaveValue('');
  await expect(editor.locator('.tag-editor__chip')).toHaveCount(0);
  await expect(editor.getByTestId('bulk-savebar')).toHaveCount(0);
  await shots(page, info, 'editor-next');
});
