// The search overlay and smart folders against `lumora --serve` on a seeded workspace.
import { mkdir } from 'node:fs/promises';
import type { Page } from '@playwright/test';
import { expect, test, type Backend } from './backend';
import { axe, openApp } from './browseSupport';
import { hasCommand, rememberWorkspace, seedWorkspace } from './ipc';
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

/** The panel at 90 % of the window, and every popup inside it. */
async function geometry(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const out: string[] = [];
    const w = innerWidth;
    const h = innerHeight;
    const panel = document.querySelector('.search-overlay__panel')?.getBoundingClientRect();
    if (!panel) return ['no panel'];
    if (Math.abs(panel.width - 0.9 * w) > 2 || Math.abs(panel.height - 0.9 * h) > 2) out.push(`panel ${panel.width}x${panel.height} in ${w}x${h}`);
    for (const el of document.querySelectorAll('.context-menu, .search-guide, .search-completions')) {
      const r = el.getBoundingClientRect();
      if (r.left < 0 || r.top < 0 || r.right > w || r.bottom > h) out.push(`${el.className} out of the window: ${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.right)},${Math.round(r.bottom)}`);
    }
    return out;
  });
}

test('search overlay: keys, typed operators and completions, chips in their popups, colour, errors, and a search with no mouse', async ({ page, backend }, info) => {
  if (SHOTS) await mkdir(SHOTS, { recursive: true });
  test.skip(!(await hasCommand(backend, 'db_search')), 'needs the search issue (`db_search`)');
  const seeded = await seedWorkspace(backend, { images: 24, folders: 2, depth: 1, name: 'Finder' });
  const problems: string[] = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.setViewportSize({ width: 1280, height: 800 });
  await rememberWorkspace(page, seeded);
  await open(page, backend);

  // Ctrl+K opens and closes; the field has the focus.
  await page.keyboard.press(`${mod}+k`);
  await expect(overlay(page)).toBeVisible();
  await expect(field(page)).toBeFocused();
  await expect(page.getByTestId('search-idle')).toHaveText('Search your workspace');
  expect(await geometry(page)).toEqual([]);
  await axe(page, '[data-testid="search-overlay"]');
  await shots(page, info, 'overlay-empty');
  await page.keyboard.press(`${mod}+k`);
  await expect(overlay(page)).toBeHidden();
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

  // Colour search: the chip, the swatch, and the colour-match order.
  await page.getByRole('button', { name: 'Search by Color' }).click();
  const hex = page.getByRole('textbox', { name: 'Hex color' });
  await hex.fill('ff0000');
  await expect(page.getByRole('button', { name: 'Edit filter: Image Color: #ff0000' })).toBeVisible();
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

  // Delete from the keyboard, confirmed.
  await rows.nth(0).getByRole('button', { name: 'Later', exact: true }).focus();
  await page.keyboard.press('Delete');
  await expect(page.getByText('Delete smart folder')).toBeVisible();
  await page.getByRole('button', { name: 'Delete', exact: true }).click();
  await expect(rows).toHaveCount(1);
  expect(problems).toEqual([]);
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
