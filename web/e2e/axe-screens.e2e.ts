// The main screens as a newcomer meets them, checked by axe with every rule
// (colour contrast too) in the light and the dark theme, in one page load.
import type { Page } from '@playwright/test';
import { axe } from './axe';
import { expect, test } from './backend';
import { rememberWorkspace, seedWorkspace } from './ipc';
import { loadApp } from './shellSupport';

const THEMES = { themes: ['light', 'dark'] as const };

async function nav(page: Page, link: string): Promise<void> {
  // "Auto Tagger" carries a "New" badge in its name.
  await page.getByTestId('navigator').getByRole('button', { name: new RegExp(`^${link}`) }).first().click();
}

test('the main screens pass axe in both themes', async ({ page, backend }) => {
  test.setTimeout(300_000);
  const seeded = await seedWorkspace(backend, { images: 6, folders: 2, tags: 4, name: 'Axe' });
  await rememberWorkspace(page, seeded);
  await page.setViewportSize({ width: 1280, height: 800 });
  await loadApp(page, backend);
  await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 60_000 });
  const tiles = page.locator('[data-testid="grid-tile"]');

  // Home, All, a folder, Trash, Study, Graph and the Auto Tagger.
  await axe(page, undefined, THEMES);
  await nav(page, 'All');
  await expect(tiles.first()).toBeVisible({ timeout: 30_000 });
  await axe(page, undefined, THEMES);
  await page.getByTestId('navigator').locator('[data-testid="nav-root-row"] .tree-row-main').first().click();
  await expect(tiles.first()).toBeVisible({ timeout: 30_000 });
  await axe(page, undefined, THEMES);
  // The image page, with its tab in the tab bar.
  const image = page.locator('[data-testid="grid-tile"][data-kind="image"]').first();
  await image.click();
  await page.getByRole('button', { name: 'Open full page' }).click();
  await expect(page.locator('.image-page__img')).toBeVisible({ timeout: 30_000 });
  await axe(page, undefined, THEMES);
  await page.keyboard.press('Escape');
  for (const link of ['Trash', 'Study', 'Graph', 'Auto Tagger']) {
    await nav(page, link);
    await page.waitForTimeout(500);
    await axe(page, undefined, THEMES);
  }
  // The Managers dialog with its tag chips, and the settings.
  await nav(page, 'Managers');
  await expect(page.getByRole('dialog')).toBeVisible();
  await axe(page, undefined, THEMES);
  await page.keyboard.press('Escape');
  await page.getByTestId('top-navigator').getByRole('button', { name: 'Settings', exact: true }).click();
  await expect(page.getByTestId('settings-page')).toBeVisible();
  await axe(page, undefined, THEMES);
});
