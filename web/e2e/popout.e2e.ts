// Pop-out viewers as a browser tab shows them: the page opens each in a tab
// of its own (its back end has no windows), bound to the open workspace, with
// its controls; the main window lists it and drives it; closing saves first
// and tells the main window.
import type { BrowserContext, Page } from '@playwright/test';
import { axe } from './axe';
import { expect, test, type Backend } from './backend';
import { tabThrough } from './focus';
import { rememberWorkspace, seedWorkspace, type Seeded } from './ipc';
import { serveLocalBuild } from './localBuild';
import { SIZES, screenshots } from './screenshots';

const shotDir = process.env.POPOUT_SHOTS;

async function openMain(page: Page, context: BrowserContext, backend: Backend, seeded: Seeded): Promise<void> {
  await rememberWorkspace(page, seeded);
  // The pop-out tabs load the interface too: the whole context is routed.
  await serveLocalBuild(context as unknown as Page, backend);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(`${backend.baseURL}/?token=${backend.token}`);
  if (process.env.LUMORA_WEB_DIST) await page.goto(`${backend.baseURL}/`);
  await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 60_000 });
  await page.getByTestId('nav-root-row').first().locator('.tree-row-main').click();
  await expect(page.locator('[data-testid="grid-tile"][data-kind="image"]').first()).toBeVisible({ timeout: 30_000 });
}

const tile = (page: Page, kind: string, name: string) =>
  page.locator(`[data-testid="grid-tile"][data-kind="${kind}"]`).filter({ has: page.getByRole('button', { name, exact: true }) }).first();

async function popOut(page: Page, context: BrowserContext, kind: 'image' | 'canvas', name: string): Promise<Page> {
  const opened = context.waitForEvent('page');
  await tile(page, kind, name).getByRole('button', { name, exact: true }).click({ button: 'right' });
  await page.getByTestId('context-menu').getByRole('menuitem', { name: 'Open in new window', exact: true }).click();
  const popup = await opened;
  await expect(popup.getByTestId('popout-app')).toBeVisible({ timeout: 30_000 });
  return popup;
}

/** The panel's box lies inside the window. */
async function insideWindow(page: Page, testId: string): Promise<void> {
  const box = await page.getByTestId(testId).boundingBox();
  const size = page.viewportSize()!;
  expect(box).not.toBeNull();
  expect(box!.x).toBeGreaterThanOrEqual(0);
  expect(box!.y).toBeGreaterThanOrEqual(0);
  expect(box!.x + box!.width).toBeLessThanOrEqual(size.width);
  expect(box!.y + box!.height).toBeLessThanOrEqual(size.height);
}

const shots = screenshots('intake', shotDir);

test('an image pops out into its own tab, is listed, pinned from either side, follows the theme and closes with its flush', async ({ page, context, backend }, info) => {
  test.setTimeout(300_000);
  const seeded = await seedWorkspace(backend, { images: 3, canvases: 1, name: 'Popouts' });
  await openMain(page, context, backend, seeded);
  const name = 'image-000001.jpg';
  const popup = await popOut(page, context, 'image', name);

  // The tab binds to the open workspace and shows the image page, with the controls while the pointer is over it.
  await expect(popup.getByTestId('image-page')).toBeVisible({ timeout: 30_000 });
  const controls = popup.getByTestId('popout-controls');
  await popup.mouse.move(300, 300);
  await expect(controls).toHaveCSS('opacity', '1');
  // Pop-outs leave out what only the main window offers.
  await expect(popup.getByRole('button', { name: 'Open in new window' })).toHaveCount(0);

  // The main window lists it and follows its controls.
  const panel = page.getByTestId('popout-panel');
  await expect(panel.getByRole('button', { name: /Pop-out windows/ })).toContainText('1 open');
  await popup.getByRole('button', { name: 'Pin on top' }).click();
  await expect(popup.getByRole('button', { name: 'Unpin' })).toBeVisible();
  await panel.getByRole('button', { name: /Pop-out windows/ }).click();
  const row = panel.getByTestId('popout-row');
  await expect(row).toHaveCount(1);
  await expect(row).toContainText(name);
  await expect(row.getByRole('button', { name: 'Unpin' })).toBeAttached();
  // ... and drives them: unpinned from the list, the tab says so.
  await row.hover();
  await row.getByRole('button', { name: 'Unpin' }).click();
  await expect(page.getByText('Unpinned', { exact: true })).toBeVisible();
  await expect(popup.getByRole('button', { name: 'Pin on top' })).toBeVisible();
  await expect(row.getByRole('button', { name: 'Pin on top' })).toBeAttached();

  // The panel: inside the window at both sizes, every control by Tab with a ring, no serious axe finding.
  for (const [w, h] of SIZES) {
    await page.setViewportSize({ width: w, height: h });
    await insideWindow(page, 'popout-panel');
  }
  await page.setViewportSize({ width: 1280, height: 800 });
  const panelTabs = await tabThrough(page, '[data-testid="popout-panel"]');
  expect(panelTabs.stops.map((s) => s.label)).toEqual([
    'button "Collapse"', `button "Focus window: ${name}"`, 'button "Go to page"', 'button "Pin on top"', 'button "Close window"',
  ]);
  expect(panelTabs.stops.filter((s) => !s.ring)).toEqual([]);
  expect(panelTabs.missed).toEqual([]);
  await axe(page, '[data-testid="popout-panel"]', { themes: ['light', 'dark'] });
  await shots(page, info, 'popout-panel', async () => {
    if (await panel.getByTestId('popout-row').count() === 0) await panel.getByRole('button', { name: /Pop-out windows/ }).click();
    await row.hover();
  });
  // Escape folds the list back into its pill.
  if (await row.count() === 0) await panel.getByRole('button', { name: /Pop-out windows/ }).click();
  await row.hover();
  await page.keyboard.press('Escape');
  await expect(row).toHaveCount(0);
  await expect(panel.getByRole('button', { name: /Pop-out windows/ })).toBeVisible();

  // The pop-out's own controls: by Tab with a ring, axe in both themes, pictures.
  await popup.setViewportSize({ width: 760, height: 600 });
  const popupTabs = await tabThrough(popup, '[data-testid="popout-controls"]');
  expect(popupTabs.stops.map((s) => s.label)).toEqual(['button "Pin on top"', 'button "Keyboard shortcuts"', 'button "Close"']);
  expect(popupTabs.stops.filter((s) => !s.ring)).toEqual([]);
  await popup.mouse.move(300, 300);
  await axe(popup, '[data-testid="popout-controls"]', { themes: ['light', 'dark'] });
  await popup.getByRole('button', { name: 'Keyboard shortcuts' }).click();
  const keys = popup.getByTestId('popout-keybinds');
  await expect(keys).toContainText('Ctrl + Shift + drag');
  await expect(keys).not.toContainText('Paste images onto the canvas');
  await axe(popup, '[data-testid="popout-keybinds"]');
  await popup.keyboard.press('Escape');
  await expect(keys).toHaveCount(0);
  await shots(popup, info, 'popout', async () => { await popup.mouse.move(200, 200); await expect(controls).toHaveCSS('opacity', '1'); });

  // Ctrl+Shift + a press starts a window drag instead of reaching the page.
  await popup.keyboard.down('Control');
  await popup.keyboard.down('Shift');
  await expect(popup.locator('html')).toHaveAttribute('data-window-drag', '');
  await popup.keyboard.up('Shift');
  await popup.keyboard.up('Control');
  await expect(popup.locator('html')).not.toHaveAttribute('data-window-drag', '');

  // A theme broadcast reaches the tab.
  await page.evaluate(() => fetch('/emit', {
    method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Lumora-Window': 'main' },
    body: JSON.stringify({ event: 'theme-changed', payload: { theme: 'dark' } }),
  }));
  await expect(popup.locator('html')).toHaveAttribute('data-theme', 'dark');

  // Close: the tab saves, says so, and goes; the main window forgets it.
  const gone = popup.waitForEvent('close');
  await popup.mouse.move(300, 300);
  await popup.getByRole('button', { name: 'Close', exact: true }).click();
  await gone;
  await expect(panel).toHaveCount(0);
});

test('a canvas pop-out asks before it closes; Escape keeps it; Ctrl+Shift+O pops out the page shown', async ({ page, context, backend }) => {
  test.setTimeout(300_000);
  const seeded = await seedWorkspace(backend, { images: 2, canvases: 1, name: 'Boards' });
  await openMain(page, context, backend, seeded);
  const popup = await popOut(page, context, 'canvas', 'Board 1');
  await expect(popup.getByTestId('canvas-editor')).toBeVisible({ timeout: 60_000 });
  await popup.mouse.move(300, 300);
  await popup.getByRole('button', { name: 'Keyboard shortcuts' }).click();
  await expect(popup.getByTestId('popout-keybinds')).toContainText('Paste images onto the canvas');
  await popup.keyboard.press('Escape');

  await popup.mouse.move(300, 300);
  await popup.getByRole('button', { name: 'Close', exact: true }).click();
  const question = popup.getByTestId('popout-close-question');
  await expect(question.getByText('Close this canvas?')).toBeVisible();
  await expect(question.getByText('Your changes have been saved. You can reopen it anytime.')).toBeVisible();
  await axe(popup, '[data-testid="popout-close-question"]');
  await popup.keyboard.press('Escape');
  await expect(question).toHaveCount(0);
  expect(popup.isClosed()).toBe(false);
  await popup.mouse.move(300, 300);
  await popup.getByRole('button', { name: 'Close', exact: true }).click();
  const gone = popup.waitForEvent('close');
  await question.getByRole('button', { name: 'Close', exact: true }).click();
  await gone;
  await expect(page.getByTestId('popout-panel')).toHaveCount(0);

  // The main window's key table: Ctrl+Shift+O on an image's page opens that image.
  const name = 'image-000001.jpg';
  await tile(page, 'image', name).getByRole('button', { name, exact: true }).click();
  await page.getByTestId('preview-overlay').getByRole('button', { name: 'Open full page' }).click();
  await expect(page.getByTestId('image-page')).toBeVisible({ timeout: 20_000 });
  const opened = context.waitForEvent('page');
  await page.keyboard.press('Control+Shift+O');
  const again = await opened;
  await expect(again.getByTestId('image-page')).toBeVisible({ timeout: 30_000 });
  await expect(page.getByTestId('popout-panel')).toContainText('1 open');
  await again.close();
});

test('"Edit here" on the page of an item open in a pop-out closes the pop-out, forgets it and shows the item', async ({ page, context, backend }) => {
  test.setTimeout(300_000);
  const seeded = await seedWorkspace(backend, { images: 2, canvases: 0, name: 'Edits' });
  await openMain(page, context, backend, seeded);
  const name = 'image-000002.jpg';
  const popup = await popOut(page, context, 'image', name);
  await expect(popup.getByTestId('image-page')).toBeVisible({ timeout: 30_000 });
  const panel = page.getByTestId('popout-panel');
  await expect(panel).toContainText('1 open');

  // Its page in the main window says where it is open instead of showing it twice.
  await tile(page, 'image', name).getByRole('button', { name, exact: true }).click();
  await page.getByTestId('preview-overlay').getByRole('button', { name: 'Open full page' }).click();
  const notice = page.getByTestId('separate-window-notice');
  await expect(notice).toBeVisible({ timeout: 20_000 });
  const gone = popup.waitForEvent('close');
  await notice.getByRole('button', { name: 'Edit here' }).click();
  await gone;
  await expect(page.getByTestId('image-page')).toBeVisible({ timeout: 20_000 });
  await expect(notice).toHaveCount(0);
  await expect(panel).toHaveCount(0);
});
