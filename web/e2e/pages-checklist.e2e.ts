// The getting-started checklist in a newcomer's empty workspace: it ticks
// itself as an image, a second folder, a tag and a canvas appear, hides while
// a dialog or the search is open, collapses, is dismissed, and stays below
// the pop-out windows panel.
import { randomUUID } from 'node:crypto';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { expect, test } from './backend';
import { ownBackend } from './onboardingSupport';
import { axe } from './axe';
import { firstStudio, hoverUntilHeard, injectDrop, uriList } from './intakeSupport';
import { ipc } from './ipc';
import { seededJpeg } from './jpeg';

const own = ownBackend();
const shots = own.shots;

const checklist = (page: Page) => page.getByTestId('checklist');
const step = (page: Page, id: string) => checklist(page).locator(`[data-testid="checklist-step"][data-step="${id}"]`);
const rowHead = (row: Locator) => row.locator('.checklist-step__head');

/** Opens a step's row unless it is open already. */
async function openRow(page: Page, id: string): Promise<Locator> {
  const row = step(page, id);
  const head = rowHead(row);
  if ((await head.getAttribute('aria-expanded')) !== 'true') await head.click();
  await expect(head).toHaveAttribute('aria-expanded', 'true');
  return row;
}

async function boxOf(locator: Locator) {
  const box = await locator.boundingBox();
  expect(box).not.toBeNull();
  return box!;
}

test('the checklist completes itself, hides for dialogs and the search, and collapses', async ({ page }, info) => {
  test.setTimeout(300_000);
  const problems: string[] = [];
  page.on('pageerror', (e) => problems.push(e.message));
  // Store pages are not opened from a test.
  await page.route('**/plugin/opener/open_url', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: 'null' }));
  await page.setViewportSize({ width: 1280, height: 800 });
  const art = join(own.backend().home, 'pictures', 'Art');
  const downloads = join(own.backend().home, 'Downloads');
  await mkdir(art, { recursive: true });
  await mkdir(downloads, { recursive: true });
  const photo = join(downloads, 'study.jpg');
  await writeFile(photo, seededJpeg(3, 320, 240));
  await firstStudio(page, own.backend(), art);

  // An empty library starts expanded, on its first step.
  await expect(checklist(page)).toHaveAttribute('data-state', 'expanded');
  await expect(checklist(page).getByTestId('checklist-count')).toHaveText('00/07');
  await expect(checklist(page).getByTestId('checklist-step')).toHaveCount(7);
  await expect(rowHead(step(page, 'import'))).toHaveAttribute('aria-expanded', 'true');
  await expect(step(page, 'import').getByRole('button', { name: 'Import', exact: true })).toHaveText('Import →');
  expect(await checklist(page).evaluate((e) => [Math.round(e.getBoundingClientRect().width), getComputedStyle(e).zIndex])).toEqual([360, '150000']);
  await axe(page, '[data-testid="checklist"]', { themes: ['light', 'dark'] });
  await shots(page, info, 'checklist-expanded');

  // An image: the import dialog hides the checklist; the import ticks the first step.
  await hoverUntilHeard(page, own.backend());
  await injectDrop(own.backend(), { step: 'drop', data: { 'text/uri-list': uriList([photo]) } });
  await expect(page.getByTestId('staged-tile')).toHaveCount(1);
  await expect(checklist(page)).toHaveCount(0);
  await page.getByTestId('import-button').click();
  await expect(page.getByTestId('import-dialog')).toBeHidden({ timeout: 30_000 });
  await expect(step(page, 'import')).toHaveAttribute('data-done', 'true', { timeout: 30_000 });
  await expect(checklist(page).getByTestId('checklist-count')).toHaveText('01/07');

  // A second folder, from the step's own "Create" at the pointer; the app opens it.
  const folderRow = await openRow(page, 'folder');
  await expect(folderRow.getByRole('button', { name: 'Create', exact: true })).toHaveText('+ Create');
  await folderRow.getByRole('button', { name: 'Create', exact: true }).click();
  const menu = page.getByTestId('context-menu');
  await menu.getByLabel('Folder Name').fill('Moodboards');
  await menu.getByRole('button', { name: 'Create' }).click();
  await expect(page).toHaveURL(/path=%2FMoodboards/, { timeout: 30_000 });
  await expect(step(page, 'folder')).toHaveAttribute('data-done', 'true', { timeout: 30_000 });

  // A tag, made elsewhere: the poll finds it.
  const [workspace] = await ipc<Array<{ id: string }>>(own.backend(), 'db_get_many_workspace', {});
  const at = new Date().toISOString();
  await ipc(own.backend(), 'db_create_one_tag', { entity: { id: randomUUID(), kind: 'tag', workspaceId: workspace!.id, name: 'warm', createdAt: at, updatedAt: at } });
  await expect(step(page, 'tag')).toHaveAttribute('data-done', 'true', { timeout: 30_000 });

  // A canvas, from the step's "Create"; the app opens it.
  const canvasRow = await openRow(page, 'canvas');
  await canvasRow.getByRole('button', { name: 'Create', exact: true }).click();
  await menu.getByLabel('Canvas Name').fill('Board');
  await menu.getByRole('button', { name: 'Create' }).click();
  await expect(page).toHaveURL(/\/canvas\//, { timeout: 30_000 });
  await expect(step(page, 'canvas')).toHaveAttribute('data-done', 'true', { timeout: 30_000 });

  // The search hides it; it comes back as it was, with the step done.
  const colorRow = await openRow(page, 'color');
  await colorRow.getByRole('button', { name: 'Open search', exact: true }).click();
  await expect(page.getByTestId('search-overlay')).toBeVisible();
  await expect(checklist(page)).toHaveCount(0);
  // Escape steps back through the overlay's own layers before it closes.
  await expect(async () => {
    await page.keyboard.press('Escape');
    await expect(page.getByTestId('search-overlay')).toBeHidden({ timeout: 1000 });
  }).toPass();
  await expect(step(page, 'color')).toHaveAttribute('data-done', 'true');
  await expect(checklist(page).getByTestId('checklist-count')).toHaveText('05/07');

  // Rows open with Enter; a skipped step and a store link finish the list.
  const migrate = rowHead(step(page, 'migrate'));
  await migrate.focus();
  await page.keyboard.press('Enter');
  await expect(migrate).toHaveAttribute('aria-expanded', 'true');
  await step(page, 'migrate').getByRole('button', { name: 'Skip' }).click();

  // Collapsed: the pill with its count; expanding shows the same list.
  await checklist(page).getByRole('button', { name: 'Minimize' }).click();
  await expect(checklist(page)).toHaveAttribute('data-state', 'collapsed');
  await expect(checklist(page).getByRole('button')).toContainText('Getting started');
  await expect(checklist(page).getByRole('button')).toContainText('06/07');
  await axe(page, '[data-testid="checklist"]', { themes: ['light', 'dark'] });
  await shots(page, info, 'checklist-collapsed');
  await checklist(page).getByRole('button', { name: /Getting started/ }).click();
  await expect(checklist(page)).toHaveAttribute('data-state', 'expanded');

  const extension = await openRow(page, 'extension');
  await extension.getByRole('button', { name: 'Firefox' }).click();
  await expect(checklist(page).getByText("You're all set")).toBeVisible();
  await expect(checklist(page).getByText('Complete')).toBeVisible();
  await shots(page, info, 'checklist-complete');

  expect(problems).toEqual([]);
});

test('the checklist stays below the pop-out windows panel', async ({ page, context }) => {
  test.setTimeout(180_000);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(`${own.backend().baseURL}/?token=${own.backend().token}`);
  await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 30_000 });
  await expect(checklist(page)).toBeVisible({ timeout: 30_000 });

  await page.getByTestId('nav-root-row').first().locator('.tree-row-main').click();
  const tile = page.locator('[data-testid="grid-tile"][data-kind="image"]').first();
  await expect(tile).toBeVisible({ timeout: 30_000 });
  const opened = context.waitForEvent('page');
  await tile.click({ button: 'right' });
  await page.getByTestId('context-menu').getByRole('menuitem', { name: 'Open in new window', exact: true }).click();
  const popup = await opened;
  await expect(popup.getByTestId('popout-app')).toBeVisible({ timeout: 30_000 });

  const panel = page.getByTestId('popout-panel');
  await expect(panel).toBeVisible();
  for (const state of ['expanded', 'collapsed'] as const) {
    if ((await checklist(page).getAttribute('data-state')) !== state) {
      await checklist(page).getByRole('button', { name: state === 'collapsed' ? 'Minimize' : /All set|Getting started/ }).click();
      await expect(checklist(page)).toHaveAttribute('data-state', state);
    }
    await expect.poll(async () => {
      const list = await boxOf(checklist(page));
      const pop = await boxOf(panel);
      return pop.y + pop.height <= list.y;
    }).toBe(true);
  }
  // The panel's list, opened, still clears the checklist.
  await panel.getByRole('button', { name: /Pop-out windows/ }).click();
  await expect.poll(async () => (await boxOf(panel)).y + (await boxOf(panel)).height <= (await boxOf(checklist(page))).y).toBe(true);
  await popup.close();
});

test('"Dismiss" asks first and then hides the checklist for good', async ({ page }) => {
  await page.goto(`${own.backend().baseURL}/?token=${own.backend().token}`);
  await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 30_000 });
  if ((await checklist(page).getAttribute('data-state')) === 'collapsed') await checklist(page).getByRole('button', { name: /All set|Getting started/ }).click();
  // "Dismiss" in the header asks first; "Keep it" keeps it.
  await checklist(page).locator('.checklist-head').getByRole('button', { name: 'Dismiss' }).click();
  await expect(checklist(page).getByText('Hide Get started?')).toBeVisible();
  await checklist(page).getByRole('button', { name: 'Keep it' }).click();
  await expect(checklist(page).getByText('Set up your library')).toBeVisible();
  await checklist(page).locator('.checklist-head').getByRole('button', { name: 'Dismiss' }).click();
  await checklist(page).getByRole('button', { name: 'Hide for good' }).click();
  await expect(checklist(page)).toHaveCount(0);
  await page.reload();
  await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 30_000 });
  await expect(checklist(page)).toHaveCount(0);
});
