// The search overlay and smart folders against `lumora --serve` on a seeded workspace.
import { mkdir } from 'node:fs/promises';
import type { Page } from '@playwright/test';
import { expect, test, type Backend } from './backend';
import { axe, openApp } from './browseSupport';
import { hasCommand, ipc, rememberWorkspace, seedWorkspace, type Seeded } from './ipc';
import { grayJpeg } from './jpeg';
import { screenshots } from './screenshots';

test.describe.configure({ mode: 'serial', timeout: 480_000 });

const SHOTS = process.env.SEARCH_SHOTS ?? '';
const mod = process.platform === 'darwin' ? 'Meta' : 'Control';

async function open(page: Page, backend: Backend): Promise<void> {
  await openApp(page, backend.baseURL, backend.token);
  await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 60_000 });
}

/** search-<screen>-<light|dark>-<1280|800>.png. */
const shots = screenshots('search', SHOTS || undefined);

const overlay = (page: Page) => page.getByTestId('search-overlay');
const field = (page: Page) => page.getByRole('combobox', { name: 'Search' });
const tiles = (page: Page) => overlay(page).getByTestId('grid-tile');

/** Gives the first `n` images (by name) the named tags; the workspace must be open. */
async function tagImages(backend: Backend, seeded: Seeded, plan: Array<{ tag: string; first: number }>): Promise<void> {
  const tags = await ipc<Array<{ id: string; name: string }>>(backend, 'db_get_many_tag', { filter: { workspaceId: seeded.workspaceId } });
  const images = (await ipc<Array<Record<string, unknown> & { id: string; name: string }>>(backend, 'db_get_many_image', { filter: { workspaceId: seeded.workspaceId } }))
    .sort((a, b) => a.name.localeCompare(b.name));
  for (const [i, image] of images.entries()) {
    const ids = plan.filter((p) => i < p.first).map((p) => tags.find((t) => t.name === p.tag)!.id);
    if (ids.length > 0) await ipc(backend, 'db_update_one', { entity: { ...image, contentTags: JSON.stringify(ids) } });
  }
}

/** The panel at 90 % of the window, and every popup inside it. */
async function geometry(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const out: string[] = [];
    const w = innerWidth;
    const h = innerHeight;
    // Layout size: the opening animation scales the panel for 150 ms.
    const el = document.querySelector<HTMLElement>('.search-overlay__panel');
    if (!el) return ['no panel'];
    const panel = { width: el.offsetWidth, height: el.offsetHeight };
    if (Math.abs(panel.width - 0.9 * w) > 2 || Math.abs(panel.height - 0.9 * h) > 2) out.push(`panel ${panel.width}x${panel.height} in ${w}x${h}`);
    for (const el of document.querySelectorAll('.context-menu, .search-guide, .search-completions, .tag-dropdown')) {
      const r = el.getBoundingClientRect();
      if (r.left < 0 || r.top < 0 || r.right > w || r.bottom > h) out.push(`${el.className} out of the window: ${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.right)},${Math.round(r.bottom)}`);
    }
    return out;
  });
}

test('search overlay: keys, typed operators and completions, chips in their popups, colour, errors, and a search with no mouse', async ({ page, backend }, info) => {
  if (SHOTS) await mkdir(SHOTS, { recursive: true });
  test.skip(!(await hasCommand(backend, 'db_search')), 'needs the search issue (`db_search`)');
  const seeded = await seedWorkspace(backend, { images: 24, folders: 2, depth: 1, tags: 3, name: 'Finder' });
  const problems: string[] = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.setViewportSize({ width: 1280, height: 800 });
  await rememberWorkspace(page, seeded);
  await open(page, backend);
  await tagImages(backend, seeded, [{ tag: 'tag-1', first: 5 }, { tag: 'tag-2', first: 3 }]);

  // Ctrl+K opens and closes; the field has the focus, and it goes back where it was.
  const before = page.getByTestId('smart-folders-section').getByRole('button', { name: 'New smart folder' });
  await before.focus();
  await page.keyboard.press(`${mod}+k`);
  await expect(overlay(page)).toBeVisible();
  await expect(field(page)).toBeFocused();
  await expect(page.getByTestId('search-idle')).toHaveText('Search your workspace');
  expect(await geometry(page)).toEqual([]);
  await axe(page, '[data-testid="search-overlay"]');
  await shots(page, info, 'overlay-empty');
  await page.keyboard.press(`${mod}+k`);
  await expect(overlay(page)).toBeHidden();
  await expect(before).toBeFocused();
  await page.keyboard.press(`${mod}+k`);
  await expect(field(page)).toBeFocused();

  // Typing shows tiles; completions are chosen with Enter.
  await field(page).pressSequentially('image');
  await expect(tiles(page).first()).toBeVisible({ timeout: 30_000 });
  const count = page.getByTestId('search-count');
  await expect(count).not.toHaveText('...');
  const n = (await count.textContent())!;
  expect(Number(n)).toBeGreaterThan(0);
  await field(page).pressSequentially(' ty');
  await expect(page.getByRole('listbox', { name: 'Completions' })).toBeVisible();
  await page.keyboard.press('Enter');
  await expect(field(page)).toHaveValue('image type:');
  await page.keyboard.press('Enter');
  await expect(field(page)).toHaveValue('image type:image ');
  await expect(page.getByRole('button', { name: 'Edit filter: Type: image' })).toBeVisible();
  await shots(page, info, 'overlay-results');

  // An invalid operator is marked and the rest still runs.
  await field(page).pressSequentially('rating:9');
  await expect(page.getByTestId('search-invalid')).toContainText('Invalid value for rating:');
  for (let i = 0; i < 'rating:9'.length; i++) await page.keyboard.press('Backspace');
  await expect(page.getByTestId('search-invalid')).toBeHidden();
  await expect(count).toHaveText(n);

  // The guide, opened and closed from the keyboard.
  await page.getByRole('button', { name: 'Search syntax guide' }).click();
  const guide = page.getByTestId('search-guide');
  await expect(guide).toBeVisible();
  await expect(guide).toContainText('added:2026-01-01..2026-03-31');
  expect(await geometry(page)).toEqual([]);
  await page.setViewportSize({ width: 800, height: 600 });
  await expect.poll(() => geometry(page)).toEqual([]);
  await page.setViewportSize({ width: 1280, height: 800 });
  await axe(page, '[data-testid="search-guide"]');
  await shots(page, info, 'guide', async () => { if (!(await guide.isVisible())) await page.getByRole('button', { name: 'Search syntax guide' }).click(); });
  await page.keyboard.press('Escape');
  await expect(guide).toBeHidden();
  await expect(overlay(page)).toBeVisible();

  // A chip edited in its popup: a rating from the add menu, then changed.
  await page.getByRole('button', { name: 'Add filter' }).click();
  await page.getByRole('menuitem', { name: /^Rating/ }).click();
  await page.getByRole('button', { name: '4 stars' }).click();
  await expect(page.getByRole('button', { name: 'Edit filter: Rating >= 4' })).toBeVisible();
  await expect(page.getByText('No results found :c')).toBeVisible();
  await page.getByRole('button', { name: 'Edit filter: Rating >= 4' }).click();
  expect(await geometry(page)).toEqual([]);
  await page.getByRole('radio', { name: '<=' }).click();
  await page.keyboard.press('Escape');
  await expect(page.getByRole('button', { name: 'Edit filter: Rating <= 4' })).toBeVisible();
  await page.getByRole('button', { name: 'Remove filter: Rating <= 4' }).click();
  await expect(count).toHaveText(n);

  // Tags picked in the tag editor of their popup, then edited there: mode, more tags, exclusions.
  await page.getByRole('button', { name: 'Add filter' }).click();
  await page.getByRole('menuitem', { name: /^Tags/ }).click();
  const include = page.getByRole('combobox', { name: 'Include' });
  const exclude = page.getByRole('combobox', { name: 'Exclude' });
  const editorChips = (box: typeof include) => box.locator('xpath=ancestor::div[contains(@class,"tag-editor__box")]').locator('.tag-chip');
  await include.focus();
  await expect(page.getByTestId('tag-dropdown')).toContainText('tag-3');
  await page.keyboard.type('tag-');
  await expect(page.locator('.tag-editor__ghost').first()).toHaveText('1');
  await page.keyboard.press('Enter');
  await expect(editorChips(include)).toHaveText(['# tag-1']);
  await expect(include).toHaveValue('');
  expect(await geometry(page)).toEqual([]);
  await axe(page, '[data-testid="search-popup"]');
  await shots(page, info, 'tags-popup', async () => {
    if (!(await include.isVisible())) {
      await page.getByRole('button', { name: 'Add filter' }).click();
      await page.getByRole('menuitem', { name: /^Tags/ }).click();
    }
    await include.focus();
  });
  await page.setViewportSize({ width: 800, height: 600 });
  await include.focus();
  // The popup moves back inside on the page's resize event, which may come after the resize resolves.
  await expect.poll(() => geometry(page)).toEqual([]);
  await page.setViewportSize({ width: 1280, height: 800 });
  if (!(await include.isVisible())) {
    await page.getByRole('button', { name: 'Add filter' }).click();
    await page.getByRole('menuitem', { name: /^Tags/ }).click();
  }
  if ((await editorChips(include).count()) === 0) { await include.focus(); await page.keyboard.type('tag-1'); await page.keyboard.press('Enter'); }
  await page.getByRole('button', { name: 'Apply' }).click();
  const anyOne = page.getByRole('button', { name: 'Edit filter: Tags: any of 1 tag' });
  await expect(anyOne).toBeVisible();
  await expect(count).toHaveText('5');
  await anyOne.click();
  await expect(editorChips(include)).toHaveText(['# tag-1']);
  await page.getByRole('radio', { name: 'All' }).click();
  await include.focus();
  await page.keyboard.type('tag-');
  await page.keyboard.press('Control+2');
  await expect(editorChips(include)).toHaveText(['# tag-1', '# tag-2']);
  await page.keyboard.press('Escape');
  await expect(page.getByTestId('tag-dropdown')).toBeHidden();
  await expect(page.getByTestId('search-popup')).toBeVisible();
  await page.getByRole('button', { name: 'Apply' }).click();
  const allTwo = page.getByRole('button', { name: 'Edit filter: Tags: all of 2 tags' });
  await expect(allTwo).toBeVisible();
  await expect(count).toHaveText('3');
  await allTwo.click();
  await include.focus();
  await page.keyboard.press('Backspace');
  await expect(editorChips(include)).toHaveText(['# tag-1']);
  await page.getByRole('radio', { name: 'Any' }).click();
  await exclude.focus();
  await page.keyboard.type('tag-2');
  await page.keyboard.press('Tab');
  await expect(editorChips(exclude)).toHaveText(['# tag-2']);
  await page.getByRole('button', { name: 'Apply' }).click();
  const withoutTwo = page.getByRole('button', { name: 'Edit filter: Tags: any of 1 tag, excl. 1' });
  await expect(withoutTwo).toBeVisible();
  await expect(count).toHaveText('2');
  await page.getByRole('button', { name: 'Remove filter: Tags: any of 1 tag, excl. 1' }).click();
  await expect(count).toHaveText(n);

  // Colour search: the chip, the swatch, and the colour-match order.
  const asked = page.waitForRequest((r) => r.url().endsWith('/ipc/db_get_layout_descriptors') && JSON.stringify(r.postDataJSON()).includes('#ff0000'));
  await page.getByRole('button', { name: 'Search by Color' }).click();
  const hex = page.getByRole('textbox', { name: 'Hex color' });
  await hex.fill('ff0000');
  await expect(page.getByRole('button', { name: 'Edit filter: Image Color: #ff0000' })).toBeVisible();
  const colourRequest = (await asked).postDataJSON() as { filters: unknown[]; sort: unknown };
  expect(colourRequest.filters).toContainEqual({ type: 'color', hex: '#ff0000' });
  expect(colourRequest.sort).toEqual({ field: 'colorMatch', direction: 'asc' });
  await expect(page.getByRole('button', { name: 'Search by Color' }).locator('.search-color-swatch')).toHaveCSS('background-color', 'rgb(255, 0, 0)');
  await page.keyboard.press('Escape');
  await expect(tiles(page).first()).toBeVisible();
  await page.getByRole('button', { name: 'Remove filter: Image Color: #ff0000' }).click();

  // A failed search keeps the results and offers a retry.
  let failing = true;
  await page.route('**/ipc/db_get_layout_descriptors', async (route) => {
    if (failing) await route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify('workspace database operation failed') });
    else await route.fallback();
  });
  await field(page).pressSequentially('x');
  await expect(page.getByTestId('search-error')).toContainText('workspace database operation failed');
  await expect(tiles(page).first()).toBeVisible();
  await shots(page, info, 'overlay-errors');
  failing = false;
  await page.getByRole('button', { name: 'Retry' }).click();
  await expect(page.getByTestId('search-error')).toBeHidden();
  await page.unroute('**/ipc/db_get_layout_descriptors');

  // A slow answer leaves the results in place under the loading mark.
  await field(page).fill('image');
  await expect(count).toHaveText(n);
  let release: () => void = () => undefined;
  const held = new Promise<void>((resolve) => { release = resolve; });
  await page.route('**/ipc/db_get_layout_descriptors', async (route) => { await held; await route.fallback(); });
  await field(page).pressSequentially(' tag:tag-1');
  await expect(count).toHaveText('...');
  await expect(tiles(page).first()).toBeVisible();
  await expect(overlay(page).getByTestId('grid-empty')).toBeHidden();
  await expect(overlay(page).getByTestId('grid-skeleton')).toBeHidden();
  release();
  await expect(count).toHaveText('5');
  await page.unroute('**/ipc/db_get_layout_descriptors');

  // Escape in the field leaves it; then selection keys; then Escape closes.
  await field(page).fill('image');
  await expect(count).toHaveText(n);
  await field(page).focus();
  await page.keyboard.press('Escape');
  await expect(overlay(page)).toBeVisible();
  await expect(field(page)).not.toBeFocused();
  await page.keyboard.press(`${mod}+a`);
  await expect(page.getByTestId('search-selection-row')).toContainText(`${n} selected`);
  await page.keyboard.press(`${mod}+d`);
  await expect(page.getByTestId('search-selection-row')).toBeHidden();
  await page.keyboard.press(`${mod}+a`);
  await page.keyboard.press('Escape');
  await expect(page.getByTestId('search-selection-row')).toBeHidden();
  await expect(overlay(page)).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(overlay(page)).toBeHidden();

  // A whole search with no mouse: Ctrl+K, type, Tab to a tile, Enter opens it.
  await page.keyboard.press(`${mod}+k`);
  await field(page).fill('');
  await field(page).pressSequentially('image');
  await expect(tiles(page).first()).toBeVisible({ timeout: 30_000 });
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press('Tab');
    if (await page.evaluate(() => Boolean(document.activeElement?.closest('[data-testid="grid-tile"]')))) break;
  }
  const focusRing = await page.evaluate(() => getComputedStyle(document.activeElement!).outlineStyle + '|' + getComputedStyle(document.activeElement!).boxShadow);
  expect(focusRing).not.toBe('none|none');
  await page.keyboard.press('Enter');
  await expect(overlay(page)).toBeHidden();
  await expect(page).toHaveURL(/[?&]id=/);
  expect(problems).toEqual([]);
});

test('smart folders: created from a search, edited on their page, in the navigator, reordered, deleted', async ({ page, backend }, info) => {
  test.skip(!(await hasCommand(backend, 'db_search')), 'needs the search issue (`db_search`)');
  const seeded = await seedWorkspace(backend, { images: 24, folders: 2, depth: 1, name: 'Keeper' });
  const problems: string[] = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.setViewportSize({ width: 1280, height: 800 });
  await rememberWorkspace(page, seeded);
  await open(page, backend);

  await page.keyboard.press(`${mod}+k`);
  await field(page).pressSequentially('image type:image');
  await expect(overlay(page).getByTestId('grid-tile').first()).toBeVisible({ timeout: 30_000 });
  await page.getByRole('button', { name: 'Options' }).click();
  await page.getByRole('menuitem', { name: 'Save as smart folder' }).click();
  const name = page.getByRole('textbox', { name: 'Smart folder name' });
  await expect(name).toBeFocused();
  await name.press('Escape');
  await expect(name).toBeHidden();
  await expect(overlay(page)).toBeVisible();
  await page.getByRole('button', { name: 'Options' }).click();
  await page.getByRole('menuitem', { name: 'Save as smart folder' }).click();
  await name.fill('Early images');
  await name.press('Enter');
  await expect(page.getByText('Smart folder created')).toBeVisible();
  await page.keyboard.press('Escape');
  await page.keyboard.press('Escape');
  await expect(overlay(page)).toBeHidden();

  const section = page.getByTestId('smart-folders-section');
  const rows = section.getByTestId('smart-folder-row');
  await expect(rows).toHaveCount(1);
  await rows.first().getByRole('button', { name: 'Early images', exact: true }).click();
  const sfPage = page.getByTestId('smart-folder-page');
  await expect(sfPage).toBeVisible();
  await expect(field(page)).toHaveValue('image');
  await expect(page.getByRole('button', { name: 'Edit filter: Type: image' })).toBeVisible();
  await expect(sfPage.getByTestId('grid-tile').first()).toBeVisible({ timeout: 30_000 });
  await axe(page, '[data-testid="smart-folder-page"]');
  await shots(page, info, 'smart-folder-page');

  // Edited on the page: Save appears, and goes once saved.
  await field(page).fill('images');
  await expect(page.getByTestId('smart-folder-dirty')).toBeVisible();
  await page.getByRole('button', { name: 'Save' }).click();
  await expect(page.getByTestId('smart-folder-dirty')).toBeHidden();
  await expect(field(page)).toHaveValue('images');

  // A second one from the navigator, then dragged above the first.
  await section.getByRole('button', { name: 'New smart folder' }).click();
  await page.getByRole('textbox', { name: 'Smart folder name' }).fill('Later');
  await page.getByRole('textbox', { name: 'Smart folder name' }).press('Enter');
  await expect(rows).toHaveCount(2);
  await expect(page.getByTestId('smart-folder-setup')).toContainText('Set up your smart folder');
  const names = () => rows.evaluateAll((els) => els.map((e) => e.textContent?.trim()));
  expect(await names()).toEqual(['Early images', 'Later']);
  const a = await rows.nth(1).boundingBox();
  const b = await rows.nth(0).boundingBox();
  await page.mouse.move(a!.x + 40, a!.y + a!.height / 2);
  await page.mouse.down();
  await page.mouse.move(a!.x + 40, a!.y - 10, { steps: 5 });
  await page.mouse.move(b!.x + 40, b!.y + 2, { steps: 5 });
  await page.mouse.up();
  await expect.poll(names).toEqual(['Later', 'Early images']);

  // Enter on a row opens its page.
  await rows.nth(1).getByRole('button', { name: 'Early images', exact: true }).focus();
  await page.keyboard.press('Enter');
  await expect(page.getByTestId('smart-folder-page')).toHaveAttribute('data-smart-folder-id', (await rows.nth(1).getAttribute('data-id'))!);
  await expect(field(page)).toHaveValue('images');

  // Delete from the keyboard, confirmed.
  await rows.nth(0).getByRole('button', { name: 'Later', exact: true }).focus();
  await page.keyboard.press('Delete');
  await expect(page.getByText('Delete smart folder')).toBeVisible();
  await page.getByRole('button', { name: 'Delete', exact: true }).click();
  await expect(rows).toHaveCount(1);
  expect(problems).toEqual([]);
});

test('a smart folder whose stored rule no longer parses opens with its text and errors, and is not rewritten', async ({ page, backend }) => {
  test.skip(!(await hasCommand(backend, 'db_search')), 'needs the search issue (`db_search`)');
  const seeded = await seedWorkspace(backend, { images: 6, name: 'Stale' });
  const record = {
    id: '6f1c2a4e-0b7d-4c8e-9a1f-2d3e4f5a6b7c', name: 'Old rules', query: 'rating:9 image', filters: [{ type: 'mood', value: 'calm' }],
    sort: { field: 'createdAt', direction: 'desc' }, createdAt: '2026-01-02T00:00:00.000Z', updatedAt: '2026-01-02T00:00:00.000Z',
  };
  const workspace = async () => (await ipc<Array<Record<string, unknown>>>(backend, 'db_get_many_workspace', {})).find((w) => w.id === seeded.workspaceId)!;
  await ipc(backend, 'db_update_one', { entity: { ...(await workspace()), smartFolders: JSON.stringify([record]) } });
  const stored = async () => (await workspace()).smartFolders as string | undefined;
  const text = await stored();
  expect(JSON.parse(text ?? '[]')).toEqual([record]);
  await rememberWorkspace(page, seeded);
  await open(page, backend);

  await page.getByTestId('smart-folder-row').getByRole('button', { name: 'Old rules', exact: true }).click();
  await expect(field(page)).toHaveValue('rating:9 image');
  await expect(page.getByTestId('search-invalid')).toContainText('Invalid value for rating:');
  await expect(page.getByTestId('smart-folder-problem')).toContainText('A stored filter could not be read: {"type":"mood","value":"calm"}');
  // The bad operator is searched as text with the rest, so nothing matches; the page says so.
  await expect(page.getByTestId('smart-folder-page').getByText("No items match this smart folder's rules")).toBeVisible({ timeout: 30_000 });
  await page.waitForTimeout(500);
  expect(await stored()).toBe(text);
  // Mended and saved: only then is the record written.
  await field(page).fill('image');
  await page.getByRole('button', { name: 'Save' }).click();
  await expect(page.getByTestId('smart-folder-dirty')).toBeHidden();
  await expect.poll(async () => JSON.parse((await stored()) ?? '[]')[0]?.query).toBe('image');
  await expect(page.getByTestId('smart-folder-page').getByTestId('grid-tile').first()).toBeVisible({ timeout: 30_000 });
});

/** One picture at any size: the pattern follows the position in the frame, not the pixel. */
const scene = (w: number, h: number, kind: 'sunset' | 'stripes') => grayJpeg(w, h, (bx, by) => {
  const x = (bx * 8) / w;
  const y = (by * 8) / h;
  return kind === 'sunset' ? 40 + 180 * y + 30 * Math.sin(6 * x) : (Math.floor(x * 6) % 2) * 200 + 20;
});

test('similar images: by look with near-duplicates collapsed, in the folder or everywhere; by meaning only with embeddings', async ({ page, backend }, info) => {
  test.skip(!(await hasCommand(backend, 'db_search')), 'needs the search issue (`db_search`)');
  const seeded = await seedWorkspace(backend, {
    images: 6, name: 'Alike',
    extraFiles: {
      'Alike/sunset-small.jpg': scene(96, 64, 'sunset'),
      'Alike/sunset-mid.jpg': scene(144, 96, 'sunset'),
      'Alike/sunset-large.jpg': scene(240, 160, 'sunset'),
      'Alike/stripes.jpg': scene(144, 96, 'stripes'),
    },
  });
  const problems: string[] = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.setViewportSize({ width: 1280, height: 800 });
  await rememberWorkspace(page, seeded);
  await open(page, backend);
  const images = await ipc<Array<{ id: string; name: string; phash?: string | null; visualFeatures?: unknown }>>(backend, 'db_get_many_image', { filter: { workspaceId: seeded.workspaceId } });
  const idOf = (name: string) => images.find((i) => i.name === name)!.id;
  const nameOf = new Map(images.map((i) => [i.id, i.name]));

  await page.evaluate(() => { history.pushState(null, '', '/?path=%2FAlike'); dispatchEvent(new PopStateEvent('popstate')); });
  const tile = page.locator(`[data-testid="grid-tile"][data-id="${idOf('sunset-mid.jpg')}"]`);
  await expect(tile).toBeVisible({ timeout: 30_000 });
  const dialog = page.getByTestId('similar-dialog');
  const results = dialog.getByTestId('grid-tile');
  const shown = async () => (await results.evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.id ?? ''))).map((id) => nameOf.get(id) ?? id).sort();
  // The features come with the thumbnail: reopen until the source has them.
  await expect(async () => {
    if (await dialog.isVisible()) await page.keyboard.press('Escape');
    await tile.click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Show similar' }).click();
    await expect(dialog).toBeVisible();
    await expect(dialog.getByTestId('similar-no-features')).toBeHidden({ timeout: 1_000 });
    await expect(results.first()).toBeVisible({ timeout: 5_000 });
  }).toPass({ timeout: 90_000 });

  // 85 % by 80 % of the window, its controls reachable.
  expect(await dialog.evaluate((el) => {
    const r = { width: (el as HTMLElement).offsetWidth, height: (el as HTMLElement).offsetHeight };
    return Math.abs(r.width - 0.85 * innerWidth) <= 2 && Math.abs(r.height - 0.8 * innerHeight) <= 2 ? 'ok' : `${r.width}x${r.height} in ${innerWidth}x${innerHeight}`;
  })).toBe('ok');

  // Everywhere: the two other copies of the sunset show as one, beside the other pictures.
  await dialog.getByRole('radio', { name: 'All' }).click();
  await expect.poll(async () => (await shown()).filter((n) => n.startsWith('sunset-')).length).toBe(1);
  expect(await shown()).not.toContain('sunset-mid.jpg');
  expect(await shown()).toContain('stripes.jpg');
  const everywhere = (await shown()).length;
  await expect(dialog.getByTestId('similar-count')).toHaveText(`${everywhere} results`);
  expect(everywhere).toBeGreaterThan(2);
  // In the folder: the collapsed sunset and the stripes only.
  await dialog.getByRole('radio', { name: 'Folder' }).click();
  await expect.poll(shown).toHaveLength(2);
  expect((await shown()).filter((n) => n.startsWith('sunset-'))).toHaveLength(1);
  expect(await shown()).toContain('stripes.jpg');

  // Meaning needs indexed images: without them "Visual" stays, "Meaning" is off and says why.
  await expect(dialog.getByRole('radio', { name: 'Visual' })).toHaveAttribute('aria-checked', 'true');
  await expect(dialog.getByRole('radio', { name: 'Meaning' })).toBeDisabled();
  await axe(page, '[data-testid="similar-dialog"]');
  await shots(page, info, 'similar');

  // A result opens its image and closes the dialog.
  const first = (await results.first().getAttribute('data-id'))!;
  await results.first().click();
  await expect(dialog).toBeHidden();
  await expect(page).toHaveURL(new RegExp(`[?&]id=${first}`));
  expect(problems).toEqual([]);
});

test('similar images by meaning', async ({ page, backend }) => {
  test.skip(!(await hasCommand(backend, 'ai_semantic_search')), 'needs the tagging review issue (`ai_semantic_search`)');
  const seeded = await seedWorkspace(backend, { images: 4, name: 'Meant' });
  await rememberWorkspace(page, seeded);
  await open(page, backend);
  const [image] = await ipc<Array<{ id: string }>>(backend, 'db_get_many_image', { filter: { workspaceId: seeded.workspaceId } });
  await page.evaluate(() => { history.pushState(null, '', '/?path=%2F'); dispatchEvent(new PopStateEvent('popstate')); });
  await page.locator(`[data-testid="grid-tile"][data-id="${image!.id}"]`).click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Show similar' }).click();
  const dialog = page.getByTestId('similar-dialog');
  // Nothing is indexed in a fresh workspace: meaning is offered only once images are.
  await expect(dialog.getByRole('radio', { name: 'Meaning' })).toBeDisabled();
  await expect(dialog.getByRole('radio', { name: 'Visual' })).toHaveAttribute('aria-checked', 'true');
});

test('search by meaning is offered only with indexed images', async ({ page, backend }) => {
  test.skip(!(await hasCommand(backend, 'ai_semantic_search')), 'needs the tagging review issue (`ai_semantic_search`)');
  const seeded = await seedWorkspace(backend, { images: 4, name: 'Meaning' });
  await rememberWorkspace(page, seeded);
  await open(page, backend);
  await page.keyboard.press(`${mod}+k`);
  // Nothing is indexed in a fresh workspace: the button says why it is off.
  await expect(page.getByRole('button', { name: 'Run the Auto Tagger to index images before searching by meaning' })).toHaveAttribute('aria-disabled', 'true');
});

test('search as you type: a newer key cancels the older layout call in the page, the older first screen stays until the newer answer; the results are the newer query\'s', async ({ page, backend }) => {
  test.skip(!(await hasCommand(backend, 'db_search')), 'needs the search issue (`db_search`)');
  const seeded = await seedWorkspace(backend, { images: 30, name: 'Typing' });
  await page.setViewportSize({ width: 1280, height: 800 });
  await rememberWorkspace(page, seeded);
  const held: Array<() => Promise<void>> = [];
  const aborted: string[] = [];
  let last: Record<string, unknown> | null = null;
  // The first query's whole call never answers until the next key has gone out; its first screenful does.
  await page.route('**/ipc/db_get_layout_descriptors', async (route) => {
    const args = route.request().postDataJSON() as Record<string, unknown>;
    if (args.query === 'image-0' && !args.limit) { held.push(() => route.continue().catch(() => {})); return; }
    if (!args.limit) last = args;
    await route.continue();
  });
  page.on('requestfailed', (r) => {
    const args = r.postDataJSON() as { query?: string; limit?: number } | null;
    if (r.url().includes('db_get_layout_descriptors') && args && !args.limit) aborted.push(String(args.query));
  });
  await open(page, backend);
  await page.keyboard.press(`${mod}+k`);
  await field(page).pressSequentially('image-0');
  await expect.poll(() => held.length, { timeout: 30_000 }).toBe(1);
  await expect(tiles(page).first()).toBeVisible({ timeout: 30_000 });
  // From here on no frame may be without tiles.
  await page.evaluate(() => {
    const w = window as unknown as { __blank: number; __sampling: boolean };
    w.__blank = 0;
    w.__sampling = true;
    const tick = () => {
      if (document.querySelectorAll('[data-testid="search-overlay"] [data-testid="grid-tile"]').length === 0) w.__blank++;
      if (w.__sampling) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  await field(page).pressSequentially('0');
  await expect.poll(() => aborted.filter((q) => q === 'image-0').length, { timeout: 30_000 }).toBe(1);
  for (const go of held) await go();
  await expect.poll(() => last?.query, { timeout: 30_000 }).toBe('image-00');
  await expect(page.getByTestId('search-count')).not.toHaveText('...', { timeout: 30_000 });
  expect(await page.evaluate(() => { const w = window as unknown as { __blank: number; __sampling: boolean }; w.__sampling = false; return w.__blank; })).toBe(0);
  // The same whole call from outside the page gives the cells the overlay shows.
  const want = await ipc<Array<{ id: string }>>(backend, 'db_get_layout_descriptors', last!);
  expect(want.length).toBeGreaterThan(0);
  await expect(page.getByTestId('search-count')).toHaveText(want.length.toLocaleString('en-US'));
  const shown = await tiles(page).evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.id));
  expect(shown.length).toBeGreaterThan(0);
  expect(shown).toEqual(want.slice(0, shown.length).map((d) => d.id));
});
