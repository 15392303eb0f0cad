// An 800 × 600 window: the getting-started pill leaves the folder tree's last
// row clear, the preview's tools all sit inside the page and uncovered, and a
// long breadcrumb stops short of the top bar's icons. SMALL_SHOTS=<dir> keeps
// the screenshots.
import type { Locator, Page } from '@playwright/test';
import { expect, test } from './backend';
import { seedWorkspace } from './ipc';
import { openRootGrid } from './localBuild';
import { screenshots } from './screenshots';

test.describe.configure({ mode: 'serial', timeout: 360_000 });
const shots = screenshots('small', process.env.SMALL_SHOTS);

/** What the pointer would hit at the middle of `el` is `el` itself (or inside it). */
const uncovered = (el: Locator) => el.evaluate((e) => {
  const r = e.getBoundingClientRect();
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return Boolean(hit && e.contains(hit)) && r.left >= 0 && r.top >= 0 && r.right <= window.innerWidth && r.bottom <= window.innerHeight;
});

async function shownPill(page: Page, userId: string): Promise<void> {
  // A user with the checklist collapsed to its pill, as a library with files starts.
  await page.addInitScript((id) => {
    localStorage.setItem('lumora-tutorial-storage', JSON.stringify({ state: { byUser: { [id]: { completed: [], dismissed: false, collapsed: true } } }, version: 0 }));
  }, userId);
}

test('800 × 600: the tree\'s last row clear of the pill, every preview tool reachable, the breadcrumb clear of the icons', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, { images: 24, folders: 14, depth: 3, name: 'A workspace with a rather long name' });
  await shownPill(page, seeded.userId);
  await openRootGrid(page, backend, seeded);
  await page.setViewportSize({ width: 800, height: 600 });
  const pill = page.getByTestId('checklist');
  await expect(pill).toHaveAttribute('data-state', 'collapsed', { timeout: 20_000 });

  // The tree scrolled to its end: its last row is not under the pill.
  const rows = page.getByTestId('navigator').getByTestId('tree-row');
  await expect(rows.nth(10)).toBeVisible({ timeout: 20_000 });
  const last = rows.last();
  await last.scrollIntoViewIfNeeded();
  await page.getByTestId('navigator').getByText("That's all").scrollIntoViewIfNeeded();
  await expect.poll(() => uncovered(last.locator('.tree-row-main'))).toBe(true);
  await shots(page, info, 'tree-end');

  // Deep in a folder: the breadcrumb ends before the top bar's icons.
  await rows.first().locator('.tree-row-main').click();
  await page.locator('[data-testid="grid-tile"][data-kind="directory"]').first().dblclick();
  await page.locator('[data-testid="grid-tile"][data-kind="directory"]').first().dblclick();
  const crumbs = page.getByTestId('breadcrumb');
  await expect(crumbs).toContainText('Level 3', { timeout: 20_000 });
  const icons = page.getByTestId('top-navigator').getByRole('button', { name: /search/i }).first();
  const [crumbBox, iconBox] = [(await crumbs.boundingBox())!, (await icons.boundingBox())!];
  expect(crumbBox.x + crumbBox.width).toBeLessThanOrEqual(iconBox.x + 0.5);

  // The preview of a picture there: every tool inside the window and uncovered.
  await page.locator('[data-testid="grid-tile"][data-kind="image"]').first().getByRole('button').first().click();
  const tools = page.getByRole('toolbar', { name: 'Preview tools' }).getByRole('button');
  await expect(tools.first()).toBeVisible({ timeout: 20_000 });
  expect(await tools.count()).toBeGreaterThan(3);
  for (const tool of await tools.all()) expect(await uncovered(tool), await tool.getAttribute('aria-label') ?? '').toBe(true);
  await shots(page, info, 'preview');
});
