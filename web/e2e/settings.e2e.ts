// The settings page against `lumora --serve`: the overlay from the gear, its
// seven sections, and the rows of each (SETTINGS_SHOTS=<dir> keeps the
// screenshots).
import { access, mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { axe } from './axe';
import { clearKeptState, expect, start, test, type Backend } from './backend';
import { tabThrough } from './focus';
import { ipc, rememberWorkspace, seedWorkspace, type Seeded } from './ipc';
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

const section = (dialog: Locator, key: string) => dialog.locator(`.settings-pane-page[data-section="${key}"]`);

async function showSection(dialog: Locator, key: string, title: string): Promise<Locator> {
  await dialog.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: title, exact: true }).click();
  const pane = section(dialog, key);
  await expect(pane.getByRole('heading', { name: title, level: 2 })).toBeVisible();
  return pane;
}

async function storedPreferences(backend: Backend): Promise<Record<string, unknown>> {
  const users = await ipc<Array<{ preferences: unknown }>>(backend, 'db_get_many_user', {});
  const p = users[0]?.preferences;
  return (typeof p === 'string' ? JSON.parse(p) : p) as Record<string, unknown>;
}

// Rows whose content reaches past the row's own box.
function overflowingRows(pane: Locator): Promise<string[]> {
  return pane.locator('.settings-row').evaluateAll((rows) => rows.filter((row) => {
    const box = row.getBoundingClientRect();
    if (row.scrollWidth > row.clientWidth + 1) return true;
    return [...row.querySelectorAll('*')].some((el) => {
      const b = el.getBoundingClientRect();
      return b.width > 0 && (b.right > box.right + 1 || b.left < box.left - 1);
    });
  }).map((row) => (row.textContent ?? '').trim().slice(0, 50)));
}

test('every section: Tab reaches each control with a ring, no serious axe finding, rows fit at 800×600', async ({ page, backend }, info) => {
  await open(page, backend);
  const dialog = await openSettings(page);
  for (const [key, title] of SECTIONS) {
    const pane = await showSection(dialog, key, title);
    const { stops, missed } = await tabThrough(page, '[data-testid="settings-page"]', 120);
    expect(missed, `${key}: controls Tab never reached`).toEqual([]);
    expect(stops.filter((s) => !s.ring).map((s) => s.label), `${key}: stops without a focus ring`).toEqual([]);
    // Tab walks through the hotkey field without setting one.
    await axe(page, '[data-testid="settings-page"]', { themes: ['light', 'dark'] });
    await page.setViewportSize({ width: 800, height: 600 });
    await expect.poll(() => overflowingRows(pane), { message: `${key} at 800×600` }).toEqual([]);
    await page.setViewportSize({ width: 1280, height: 800 });
    // Shots from the top of the section, without a focus ring.
    await page.evaluate(() => {
      (document.activeElement as HTMLElement | null)?.blur();
      document.querySelectorAll('[data-testid="settings-pane"] [data-overlayscrollbars-viewport]').forEach((v) => { v.scrollTop = 0; });
    });
    await shots(page, info, key);
  }
  expect((await storedPreferences(backend)).screenshotHotkey ?? null).toBeNull();
});

test('theme applies at once and is stored; close to tray reaches the back end; Boot on Startup writes and removes its entry', async ({ page, backend }) => {
  await open(page, backend);
  const dialog = await openSettings(page);
  const pane = section(dialog, 'general');
  const theme = pane.getByRole('radiogroup', { name: 'Theme' });
  await theme.getByRole('radio', { name: 'Dark' }).click();
  await expect(page.locator('html')).toHaveAttribute('data-theme', 'dark');
  await expect(theme.getByRole('radio', { name: 'Dark' })).toHaveAttribute('aria-checked', 'true');
  await expect.poll(async () => (await storedPreferences(backend)).theme).toBe('dark');
  await theme.getByRole('radio', { name: 'Light' }).click();
  await expect(page.locator('html')).toHaveAttribute('data-theme', 'light');
  await expect.poll(async () => (await storedPreferences(backend)).theme).toBe('light');

  const tray = pane.getByRole('switch', { name: 'Close to Tray' });
  await expect(tray).toHaveAttribute('aria-checked', 'false');
  const mirrored = page.waitForRequest((r) => r.url().endsWith('/ipc/set_close_to_tray') && JSON.parse(r.postData() ?? '{}').enabled === true);
  await tray.click();
  await mirrored;
  await expect(tray).toHaveAttribute('aria-checked', 'true');
  await expect.poll(async () => (await storedPreferences(backend)).closeToTray).toBe(true);
  const back = page.waitForRequest((r) => r.url().endsWith('/ipc/set_close_to_tray') && JSON.parse(r.postData() ?? '{}').enabled === false);
  await tray.click();
  await back;
  await expect.poll(async () => (await storedPreferences(backend)).closeToTray).toBe(false);

  const entry = join(backend.home, 'config', 'autostart', 'lumora.desktop');
  const boot = pane.getByRole('switch', { name: 'Boot on Startup' });
  await expect(boot).toBeEnabled();
  await expect(boot).toHaveAttribute('aria-checked', 'false');
  await boot.click();
  await expect(boot).toHaveAttribute('aria-checked', 'true');
  await expect.poll(() => readFile(entry, 'utf8').catch(() => '')).toContain('X-Lumora-Autostart=true');
  const bin = resolve(process.env.LUMORA_BIN ?? '../build/debug/lumora');
  expect(await readFile(entry, 'utf8')).toMatch(new RegExp(`^Exec=.*${bin.split('/').pop()}`, 'm'));
  // The switch reads the entry back when the page opens again.
  await page.keyboard.press('Escape');
  const again = await openSettings(page);
  await expect(section(again, 'general').getByRole('switch', { name: 'Boot on Startup' })).toHaveAttribute('aria-checked', 'true');
  await section(again, 'general').getByRole('switch', { name: 'Boot on Startup' }).click();
  await expect(section(again, 'general').getByRole('switch', { name: 'Boot on Startup' })).toHaveAttribute('aria-checked', 'false');
  await expect.poll(() => access(entry).then(() => true, () => false)).toBe(false);
});

test('zoom follows Ctrl+= / Ctrl+- / Ctrl+0 and the list; "Reset" shows while it is not 100%', async ({ page, backend }) => {
  await open(page, backend);
  const dialog = await openSettings(page);
  const pane = section(dialog, 'general');
  const zoom = pane.getByRole('button', { name: 'Zoom', exact: true });
  const reset = pane.getByRole('button', { name: 'Reset', exact: true });
  await expect(zoom).toHaveText(/100%/);
  await expect(reset).toHaveCount(0);
  await page.keyboard.press('Control+=');
  await expect(zoom).toHaveText(/110%/);
  await expect(reset).toBeVisible();
  await page.keyboard.press('Control+-');
  await page.keyboard.press('Control+-');
  await expect(zoom).toHaveText(/90%/);
  await page.keyboard.press('Control+0');
  await expect(zoom).toHaveText(/100%/);
  await expect(reset).toHaveCount(0);
  await zoom.click();
  await page.getByRole('option', { name: '150%' }).click();
  await expect(zoom).toHaveText(/150%/);
  await expect.poll(() => page.evaluate(() => localStorage.getItem('lumora-zoom-level'))).toBe('1.5');
  await reset.click();
  await expect(zoom).toHaveText(/100%/);
  await expect(page.getByTestId('settings-page')).toBeVisible();
});

test('hotkey capture: Shift alone shows "Shift + ..." and stores nothing; Ctrl+Shift+S is stored; Clear stores none', async ({ page, backend }) => {
  await open(page, backend);
  const dialog = await openSettings(page);
  const pane = await showSection(dialog, 'screenshot', 'Screenshot');
  const field = pane.getByRole('textbox', { name: 'Global Hotkey' });
  await expect(field).toHaveAttribute('placeholder', 'Click to set hotkey');
  await field.click();
  await expect(field).toHaveAttribute('placeholder', 'Press keys...');
  await page.keyboard.down('Shift');
  await expect(field).toHaveValue('Shift + ...');
  await page.keyboard.up('Shift');
  await page.keyboard.press('Control+Shift+S');
  await expect(field).toHaveValue('Ctrl+Shift+S');
  await expect.poll(async () => (await storedPreferences(backend)).screenshotHotkey).toBe('Ctrl+Shift+S');
  // Escape leaves capture without closing the page; the stored key stays.
  await field.click();
  await page.keyboard.press('Escape');
  await expect(page.getByTestId('settings-page')).toBeVisible();
  await expect(field).toHaveValue('Ctrl+Shift+S');
  await pane.getByRole('button', { name: 'Clear' }).click();
  await expect(field).toHaveValue('');
  await expect.poll(async () => (await storedPreferences(backend)).screenshotHotkey ?? null).toBeNull();
});

test('import: metadata switches gate "Re-scan"; its confirmation cancels with Escape and runs with Enter', async ({ page, backend }) => {
  await open(page, backend);
  const dialog = await openSettings(page);
  const pane = await showSection(dialog, 'import', 'Import');
  await expect(pane.getByTestId('default-import-folder')).toContainText('Library root');
  const rescan = pane.getByRole('button', { name: 'Re-scan' });
  const tags = pane.getByRole('switch', { name: 'Auto-import tags from file metadata' });
  const sidecar = pane.getByRole('switch', { name: 'Auto-import rating / description / creator' });
  await tags.click();
  await sidecar.click();
  await expect(rescan).toBeDisabled();
  await tags.click();
  await expect(rescan).toBeEnabled();
  await expect.poll(async () => { const p = await storedPreferences(backend); return [p.metadataAutoImport, p.metadataAutoImportSidecar]; }).toEqual([true, false]);
  await sidecar.click();

  await rescan.click();
  const confirm = page.getByTestId('confirm-dialog');
  await expect(confirm.getByRole('heading', { name: 'Re-scan metadata for all images?' })).toBeVisible();
  await expect(confirm).toContainText('Existing fields (rating, description, creator) will NOT be overwritten.');
  await page.keyboard.press('Escape');
  await expect(confirm).toHaveCount(0);
  await expect(page.getByTestId('settings-page')).toBeVisible();
  await rescan.click();
  await expect(confirm.getByRole('button', { name: 'Re-scan' })).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(page.getByTestId('settings-page')).toHaveCount(0);
  await expect(page.locator('[data-sonner-toast]').filter({ hasText: /^Rescanned 2 images — applied 0 tags/ })).toBeVisible({ timeout: 60_000 });
});

// Two back ends in turn on one home: what the first stored, the second shows.
test('preferences persist across a restart of the back end', async ({ page }) => {
  const home = await mkdtemp(join(tmpdir(), 'lumora-settings-'));
  const dirs = { HOME: 'home', XDG_DATA_HOME: 'data', XDG_CONFIG_HOME: 'config', XDG_CACHE_HOME: 'cache' };
  const prepare = async () => Object.fromEntries(Object.entries(dirs).map(([k, v]) => [k, join(home, v)]));
  try {
    const { mkdir } = await import('node:fs/promises');
    for (const v of Object.values(dirs)) await mkdir(join(home, v), { recursive: true, mode: 0o700 });
    let run = await start({ prepare });
    let workspace: Seeded;
    try {
      // The pictures live in the kept home too: each run removes its own.
      workspace = await seedWorkspace({ ...run.backend, home }, { images: 2, name: 'Kept' });
      await rememberWorkspace(page, workspace);
      await openApp(page, run.backend);
      const dialog = await openSettings(page);
      const general = section(dialog, 'general');
      await general.getByRole('radiogroup', { name: 'Theme' }).getByRole('radio', { name: 'Dark' }).click();
      await general.getByRole('switch', { name: 'Quick Preview' }).click();
      await general.getByRole('radiogroup', { name: 'Tab Behavior' }).getByRole('radio', { name: 'New tab' }).click();
      const nav = await showSection(dialog, 'navigator', 'Navigator');
      await nav.getByRole('switch', { name: 'Show indent guides' }).click();
      const grid = await showSection(dialog, 'grid', 'Grid');
      await grid.getByRole('radiogroup', { name: 'Layout' }).getByRole('radio', { name: 'Justified' }).click();
      await expect.poll(async () => {
        const p = await storedPreferences(run.backend);
        return [p.theme, p.quickPreview, p.tabBehavior, p.treeIndentGuides];
      }).toEqual(['dark', false, 'new', true]);
      await expect.poll(async () => {
        const ws = await ipc<Array<{ id: string; gridSettings?: string | null }>>(run.backend, 'db_get_many_workspace', {});
        return JSON.parse(ws.find((w) => w.id === workspace.workspaceId)?.gridSettings ?? '{}').layoutMode;
      }).toBe('justified');
    } finally {
      await page.goto('about:blank');
      await run.stop();
    }
    run = await start({ prepare });
    try {
      await rememberWorkspace(page, workspace);
      await openApp(page, run.backend);
      await expect(page.locator('html')).toHaveAttribute('data-theme', 'dark');
      const dialog = await openSettings(page);
      const general = section(dialog, 'general');
      await expect(general.getByRole('radiogroup', { name: 'Theme' }).getByRole('radio', { name: 'Dark' })).toHaveAttribute('aria-checked', 'true');
      await expect(general.getByRole('switch', { name: 'Quick Preview' })).toHaveAttribute('aria-checked', 'false');
      await expect(general.getByRole('radiogroup', { name: 'Tab Behavior' }).getByRole('radio', { name: 'New tab' })).toHaveAttribute('aria-checked', 'true');
      const nav = await showSection(dialog, 'navigator', 'Navigator');
      await expect(nav.getByRole('switch', { name: 'Show indent guides' })).toHaveAttribute('aria-checked', 'true');
      const grid = await showSection(dialog, 'grid', 'Grid');
      await expect(grid.getByRole('radiogroup', { name: 'Layout' }).getByRole('radio', { name: 'Justified' })).toHaveAttribute('aria-checked', 'true');
    } finally {
      await page.goto('about:blank');
      await run.stop();
    }
  } finally {
    await rm(home, { recursive: true, force: true });
  }
});
