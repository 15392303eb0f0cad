// The settings page against `lumora --serve`: the overlay from the gear, its
// seven sections, and the rows of each (SETTINGS_SHOTS=<dir> keeps the
// screenshots).
import type { Page } from '@playwright/test';
import { clearKeptState, expect, test, type Backend } from './backend';
import { rememberWorkspace, seedWorkspace, type Seeded } from './ipc';
import { openApp } from './localBuild';
import { screenshots } from './screenshots';

test.describe.configure({ mode: 'serial', timeout: 240_000 });

const shots = screenshots('settings', process.env.SETTINGS_SHOTS);

const SECTIONS = [
  ['general', 'General', 'Customize appearance and behavior.'],
  ['grid', 'Grid', 'Workspace defaults for the grid layout.'],
  ['navigator', 'Navigator', 'Indent, guides, and chevron behavior for folder trees.'],
  ['canvas', 'Canvas', 'Canvas editor preferences.'],
  ['screenshot', 'Screenshot', 'Capture the screen that your mouse is on with a global hotkey and save it directly to your workspace.'],
  ['import', 'Import', 'Default import folder, auto-import behavior, and migration tools.'],
  ['diagnostics', 'Diagnostics', 'Logs, system info, and previous-session details.'],
] as const;

let seeded: Seeded | undefined;

async function open(page: Page, backend: Backend): Promise<void> {
  seeded ??= await seedWorkspace(backend, { images: 2, name: 'Studio' });
  await clearKeptState(backend);
  await rememberWorkspace(page, seeded);
  await openApp(page, backend);
}

async function openSettings(page: Page) {
  await page.getByTestId('top-navigator').getByRole('button', { name: 'Settings', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await expect(dialog.getByTestId('settings-page')).toBeVisible();
  return dialog;
}

test('the gear opens the settings overlay on General; each section shows its title and subtitle; Escape closes it', async ({ page, backend }) => {
  await open(page, backend);
  const dialog = await openSettings(page);
  const nav = dialog.getByRole('navigation', { name: 'Settings sections' });
  await expect(nav.getByRole('button')).toHaveText(SECTIONS.map(([, title]) => title));
  await expect(nav.getByRole('button', { name: 'General' })).toHaveAttribute('aria-current', 'page');
  for (const [key, title, subtitle] of SECTIONS) {
    await nav.getByRole('button', { name: title, exact: true }).click();
    const pane = dialog.locator(`.settings-pane-page[data-section="${key}"]`);
    await expect(pane.getByRole('heading', { name: title, level: 2 })).toBeVisible();
    await expect(pane.getByText(subtitle, { exact: true })).toBeVisible();
  }
  await page.keyboard.press('Escape');
  await expect(page.getByTestId('settings-page')).toHaveCount(0);
});
