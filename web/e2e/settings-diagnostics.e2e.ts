// The diagnostics section and the missing-files reviews against `lumora --serve`
// (SETTINGS_SHOTS=<dir> keeps the screenshots).
import { rm } from 'node:fs/promises';
import { join } from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { axe } from './axe';
import { clearKeptState, expect, test, type Backend } from './backend';
import { rememberWorkspace, seedWorkspace, type Seeded } from './ipc';
import { openApp } from './localBuild';
import { screenshots } from './screenshots';

test.describe.configure({ mode: 'serial', timeout: 240_000 });

const shots = screenshots('settings-diagnostics', process.env.SETTINGS_SHOTS);

async function openWorkspace(page: Page, backend: Backend, seeded: Seeded): Promise<void> {
  await clearKeptState(backend);
  await rememberWorkspace(page, seeded);
  await openApp(page, backend);
}

async function openDiagnostics(page: Page): Promise<Locator> {
  await page.getByTestId('top-navigator').getByRole('button', { name: 'Settings', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await dialog.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: 'Diagnostics', exact: true }).click();
  await expect(dialog.getByTestId('diagnostics-section')).toBeVisible();
  return dialog;
}

/** Deletes the first `n` generated images of the seeded root from disk. */
async function removeImages(seeded: Seeded, n: number): Promise<string[]> {
  const places = ['', ...seeded.folders];
  const names: string[] = [];
  for (let i = 0; i < n; i += 1) {
    const name = `image-${String(i + 1).padStart(6, '0')}.jpg`;
    await rm(join(seeded.rootPath, places[i % places.length]!, name));
    names.push(name);
  }
  return names;
}

async function resync(page: Page): Promise<void> {
  await page.getByTestId('top-navigator').getByRole('button', { name: 'Sync', exact: true }).click();
  await page.getByRole('menuitem', { name: 'Resync with disk' }).click();
  await expect(page.getByRole('heading', { name: 'Resync with disk?' })).toBeVisible();
  await page.getByRole('button', { name: 'Resync with disk', exact: true }).click();
}

/** Tab and Shift+Tab stay inside the dialog, `presses` times each way. */
async function tabStaysInside(page: Page, dialog: Locator, presses: number): Promise<void> {
  for (const key of ['Tab', 'Shift+Tab']) {
    for (let i = 0; i < presses; i += 1) {
      await page.keyboard.press(key);
      expect(await dialog.evaluate((el) => el.contains(document.activeElement))).toBe(true);
    }
  }
}

test('diagnostics shows the logs folder, system info, the repair reports and the last session', async ({ page, backend, context }, info) => {
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  const seeded = await seedWorkspace(backend, { images: 3, name: 'Diag' });
  await openWorkspace(page, backend, seeded);
  const dialog = await openDiagnostics(page);
  const section = dialog.getByTestId('diagnostics-section');

  await expect(section.getByTestId('diagnostics-log-path')).not.toHaveText('Resolving...');
  const logDir = (await section.getByTestId('diagnostics-log-path').textContent())!;
  expect(logDir).toContain(backend.home.split('/').slice(0, -1).join('/'));
  await expect(section.getByRole('button', { name: 'Open logs folder' })).toBeEnabled();
  await expect(section.getByTestId('diagnostics-version')).toHaveText(/^lumora \d+\.\d+/);
  await expect(section.getByTestId('diagnostics-migrations')).toHaveText(/All migrations applied cleanly\.|applied with a divergent checksum/);
  await expect(section.getByTestId('diagnostics-dedupe')).toHaveText(/No duplicates found|Run state unknown|Removed/);
  await expect(section.getByTestId('diagnostics-group-dedupe')).toHaveText(/V16/);
  await expect(section.getByTestId('diagnostics-backfill')).toHaveText(/^Backfill (complete|pending)\.|^Run state unknown\./);
  await expect(section.getByText(/^(No recent crash detected|Previous session ended unexpectedly)$/)).toBeVisible();

  await section.getByRole('button', { name: 'Copy system info' }).click();
  await expect(page.getByText('System info copied')).toBeVisible();
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  const lines = copied.split('\n');
  expect(lines[0]).toMatch(/^lumora \d+\.\d+/);
  expect(lines[1]).toMatch(/^OS: linux .* \(\w+\)$/);
  expect(lines[2]).toMatch(/^RAM: [\d,]+ \/ [\d,]+ MB used \([\d,]+ MB free\)$/);
  expect(lines[3]).toMatch(/^Workspaces: [1-9]/);
  expect(lines[4]).toMatch(/^Total files: \d/);
  expect(lines[5]).toBe(`Logs: ${logDir}`);

  await section.getByRole('button', { name: 'Repair parent links' }).click();
  await expect(page.getByText('No parent-folder orphans found', { exact: true })).toBeVisible();
  await expect(section.getByTestId('diagnostics-parent-orphans')).toHaveText('No parent-folder orphans found in this workspace.');

  await section.getByRole('button', { name: 'Recover from backup' }).click();
  await expect(page.getByText('No JSON backup found for this workspace')).toBeVisible();
  await expect(section.getByTestId('diagnostics-recovery-text')).toHaveText('Last run: no backup found.');

  await axe(page, '[data-testid="settings-page"]', { themes: ['light', 'dark'] });
  const top = () => dialog.locator('.settings-pane-head').evaluate((el) => el.scrollIntoView({ block: 'start' }));
  await shots(page, info, 'section', top);
  await shots(page, info, 'section-repairs', () => section.getByRole('heading', { name: 'Schema maintenance' }).evaluate((el) => el.scrollIntoView({ block: 'start' })));
  await page.keyboard.press('Escape');
  await expect(page.getByTestId('settings-page')).toHaveCount(0);
});

test('resync lists a few missing files in the short review; Escape keeps them, the move sends them to the trash', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, { images: 8, folders: 1, name: 'Few', thumbnails: false });
  await openWorkspace(page, backend, seeded);
  const gone = await removeImages(seeded, 3);

  await resync(page);
  const review = page.getByRole('dialog', { name: 'Missing files detected' });
  await expect(review).toBeVisible({ timeout: 60_000 });
  await expect(review.getByText('3 items in the workspace no longer exist on disk.', { exact: false })).toBeVisible();
  await expect(review.getByText('3 / 3 selected')).toBeVisible();
  await expect(review.getByTestId('missing-review-row')).toHaveCount(3);
  for (const name of gone) await expect(review.getByText(name, { exact: true })).toBeVisible();
  await expect(review.getByRole('checkbox', { name: 'Deselect all' })).toBeFocused();
  await axe(page, '.overlay-card', { themes: ['light', 'dark'] });
  await shots(page, info, 'short-review');
  await tabStaysInside(page, review, 7);

  // Escape leaves the review and keeps every entry.
  await page.keyboard.press('Escape');
  await expect(review).toHaveCount(0);
  await expect(page.getByText('Kept all missing items')).toBeVisible();

  await resync(page);
  await expect(review).toBeVisible({ timeout: 60_000 });
  // A click on a row toggles it; Enter on the focused move button applies.
  await review.getByText(gone[0]!, { exact: true }).click();
  await expect(review.getByText('2 / 3 selected')).toBeVisible();
  await review.getByRole('button', { name: 'Move 2 to trash' }).focus();
  await page.keyboard.press('Enter');
  await expect(page.getByText('Moved 2 items to trash')).toBeVisible();
  await expect(review).toHaveCount(0);

  // The one kept is still missing; the two moved are not offered again.
  await resync(page);
  await expect(review).toBeVisible({ timeout: 60_000 });
  await expect(review.getByTestId('missing-review-row')).toHaveText([new RegExp(gone[0]!.replace('.', '\\.'))]);
  await review.getByRole('button', { name: 'Keep all' }).click();
  await expect(review).toHaveCount(0);
});

test('resync of 130 missing files opens the long review: filter, select filtered, move', async ({ page, backend }, info) => {
  const seeded = await seedWorkspace(backend, { images: 140, folders: 2, name: 'Many', thumbnails: false });
  await openWorkspace(page, backend, seeded);
  await removeImages(seeded, 130);

  await resync(page);
  const review = page.getByRole('dialog', { name: 'Review missing files' });
  await expect(review).toBeVisible({ timeout: 60_000 });
  await expect(review.getByText(/^130 entries in lumora's database point to files/)).toBeVisible();
  await expect(review.getByText('130 / 130 selected')).toBeVisible();
  const field = review.getByPlaceholder('Filter by name or path...');
  await expect(field).toBeFocused();
  const rows = await review.getByTestId('missing-review-row').count();
  expect(rows).toBeGreaterThan(10);
  expect(rows).toBeLessThan(60);
  await axe(page, '.overlay-card', { themes: ['light', 'dark'] });
  await shots(page, info, 'long-review');
  await tabStaysInside(page, review, 6);

  await review.getByRole('button', { name: 'Deselect all' }).click();
  await expect(review.getByText('0 / 130 selected')).toBeVisible();
  await expect(review.getByTestId('missing-review-move')).toBeDisabled();
  await field.fill('IMAGE-0001');
  // image-000100 … image-000130 match, whatever the case.
  await review.getByRole('button', { name: 'Select filtered (31)' }).click();
  await expect(review.getByText('31 / 130 selected')).toBeVisible();
  await field.fill('no such file');
  await expect(review.getByText('No items match "no such file".')).toBeVisible();
  await review.getByRole('button', { name: 'Move 31 to trash' }).click();
  await expect(page.getByText('Moved 31 items to trash')).toBeVisible();
  await expect(review).toHaveCount(0);

  // The 99 left fit the short review.
  await resync(page);
  const short = page.getByRole('dialog', { name: 'Missing files detected' });
  await expect(short).toBeVisible({ timeout: 60_000 });
  await expect(short.getByText('99 / 99 selected')).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(short).toHaveCount(0);
});
