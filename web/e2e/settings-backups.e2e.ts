// The backups section against `lumora --serve`: snapshots taken, listed,
// verified and restored, an archive exported and imported, the chip's states,
// and the restore picker and archive confirmation by keyboard alone.
import { appendFile, mkdir, readdir, readFile, rename, rm, stat, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { expect, test, type Backend } from './backend';
import { axe } from './axe';
import { tabThrough } from './focus';
import { appDataDir, hasCommand, ipc, rememberWorkspace, seedWorkspace, type Seeded } from './ipc';
import { openApp } from './localBuild';
import { screenshots } from './screenshots';

test.describe.configure({ mode: 'serial', timeout: 300_000 });

const shots = screenshots('settings-backups', process.env.SETTINGS_SHOTS);

interface Listed { backupPath: string; manifestPath: string; manifest: { createdAtMs: number } }

const listBackups = (backend: Backend, seeded: Seeded) =>
  ipc<Listed[]>(backend, 'backup_list_workspace_backups', { workspaceRoot: seeded.dataPath ?? seeded.rootPath });

/**
 * The section where the diagnostics page shows it; until that page renders
 * it, the section's own overlay (opened by its window event).
 */
async function openSection(page: Page): Promise<Locator> {
  await page.getByTestId('top-navigator').getByRole('button', { name: 'Settings', exact: true }).click();
  const settings = page.getByRole('dialog', { name: 'Settings' });
  await expect(settings.getByTestId('settings-page')).toBeVisible();
  await settings.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: 'Diagnostics', exact: true }).click();
  const pane = settings.locator('.settings-pane-page[data-section="diagnostics"]');
  await expect(pane.getByRole('heading', { name: 'Diagnostics', level: 2 })).toBeVisible();
  const inPage = pane.locator('section.settings-section').filter({ has: page.getByRole('heading', { name: 'Backups & recovery' }) });
  await expect(inPage).toBeVisible();
  return inPage;
}

async function closeOverlays(page: Page): Promise<void> {
  while ((await page.getByRole('dialog').count()) > 0) await page.keyboard.press('Escape');
}

/** Presses Tab until `target` has focus (at most `max` presses). */
async function tabTo(page: Page, target: Locator, max = 40): Promise<void> {
  for (let i = 0; i < max; i += 1) {
    if (await target.evaluate((el) => el === document.activeElement)) return;
    await page.keyboard.press('Tab');
  }
  await expect(target).toBeFocused();
}

async function logText(backend: Backend): Promise<string> {
  const dir = await ipc<string>(backend, 'get_log_dir_path', {});
  let text = '';
  for (const name of await readdir(dir).catch(() => [] as string[])) text += await readFile(join(dir, name), 'utf8').catch(() => '');
  return text;
}

let seeded: Seeded;

test('the section takes, lists, verifies, restores, exports and imports; the chip shows healthy, stale and failed', async ({ page, backend }, info) => {
  test.skip(!(await hasCommand(backend, 'backup_snapshot_workspace')), 'needs the snapshot commands');
  seeded = await seedWorkspace(backend, { images: 3, name: 'Dropbox Refs', separateData: true });
  await rememberWorkspace(page, seeded);
  await openApp(page, backend);

  let section = await openSection(page);
  await expect(section.getByText('This workspace lives in Dropbox.')).toBeVisible();
  const chip = section.getByTestId('backup-chip');
  const button = (name: string) => section.getByRole('button', { name, exact: true });
  await expect(button('Back up now')).toBeEnabled();
  await shots(page, info, 'section');
  await axe(page, '[role="dialog"]', { themes: ['light', 'dark'] });
  // Every enabled button is reached by Tab and shows its ring.
  const reach = await tabThrough(page, '[data-testid="backups-section"]');
  expect(reach.missed).toEqual([]);
  const enabled = await section.getByRole('button').evaluateAll((all) => all.filter((b) => !(b as HTMLButtonElement).disabled).map((b) => `button "${(b.textContent ?? '').trim()}"`));
  expect(enabled.length).toBeGreaterThanOrEqual(4);
  expect(reach.stops.map((s) => s.label)).toEqual(enabled);
  expect(reach.stops.filter((s) => !s.ring)).toEqual([]);

  // Take one.
  const before = (await listBackups(backend, seeded)).length;
  await button('Back up now').click();
  await expect(page.getByText(/^Backed up [\d.,]+ MB in [\d,]+ms$/)).toBeVisible();
  await expect(chip).toHaveText('Healthy');
  await expect.poll(async () => (await listBackups(backend, seeded)).length).toBeGreaterThan(before);
  await expect(section.getByText(/^\d+ backups? on disk\./)).toBeVisible();
  await expect(section.getByTestId('backups-latest')).toContainText(/ MB · /);
  await shots(page, info, 'chip-healthy');

  // Verify.
  await button('Verify integrity').click();
  await expect(page.getByText(/^Database integrity verified \([\d,]+ms\)\.$/)).toBeVisible();
  await expect(button('Verify integrity')).toBeEnabled();

  // Export to the file the save dialog answers.
  const archive = join(backend.home, 'home', 'lumora-export-e2e.zip');
  await appendFile(backend.dialogAnswers, JSON.stringify(archive) + '\n');
  await button('Export as JSON...').click();
  await expect(page.getByText(/^Exported [\d,]+ rows in [\d,]+ms$/)).toBeVisible();
  expect((await stat(archive)).size).toBeGreaterThan(0);
  await expect(button('Export as JSON...')).toBeEnabled();

  // The first periodic snapshot of this open has run: no other one comes while the chip is looked at.
  await expect.poll(() => logText(backend), { timeout: 120_000 }).toContain('[BACKUP] snapshot ok');

  // Stale: every snapshot two hours older.
  for (const b of await listBackups(backend, seeded)) {
    const manifest = JSON.parse(await readFile(b.manifestPath, 'utf8')) as { createdAtMs: number };
    manifest.createdAtMs -= 2 * 3_600_000;
    await writeFile(b.manifestPath, JSON.stringify(manifest));
  }
  // And another device wrote its heartbeat a moment ago.
  const presence = join(seeded.dataPath!, '.lumora-presence');
  await mkdir(presence, { recursive: true });
  const heartbeat = join(presence, 'e2e-other-device.json');
  await writeFile(heartbeat, JSON.stringify({ deviceId: 'e2e-other-device', hostname: 'studio-laptop', pid: 4242, lastSeenMs: Date.now(), appVersion: '1.3.1' }));
  try {
    await closeOverlays(page);
    section = await openSection(page);
    await expect(section.getByTestId('backup-chip')).toHaveText('Stale > 1h');
    await expect(section.getByRole('alert')).toHaveText('Another device is also using this workspace right now.Last seen on studio-laptop within the past minute.');
    await shots(page, info, 'chip-stale');
  } finally {
    // Left there, it would stop the reopen after a restore with its own question.
    await rm(heartbeat, { force: true });
  }

  // Failed: the snapshot folder is a file for a moment.
  const folder = dirname((await listBackups(backend, seeded))[0]!.backupPath);
  await rename(folder, `${folder}.aside`);
  await writeFile(folder, 'not a folder');
  try {
    await section.getByRole('button', { name: 'Back up now', exact: true }).click();
    await expect(page.getByText(/^Backup failed: /)).toBeVisible();
    await expect(section.getByTestId('backup-chip')).toHaveText('Failed just now');
    await expect(section.getByTestId('backups-latest')).toContainText(/^Failed just now — ./);
    await shots(page, info, 'chip-failed');
  } finally {
    await rm(folder, { force: true });
    await rename(`${folder}.aside`, folder);
  }

  // Enough snapshots that the picker's list must scroll.
  const appData = appDataDir(backend);
  for (let i = 0; i < 10; i += 1) {
    await ipc(backend, 'backup_snapshot_workspace', { workspaceRoot: seeded.dataPath, appDataDir: appData, appVersion: 'e2e' });
  }
  const listed = await listBackups(backend, seeded);
  await closeOverlays(page);
  section = await openSection(page);
  await expect(section.getByText(`${listed.length} backups on disk. Snapshots and integrity checks run automatically in the background.`)).toBeVisible();

  // The restore picker by keyboard: Escape closes it, Tab and Enter pick and restore.
  const restoreButton = section.getByRole('button', { name: 'Restore from backup...', exact: true });
  await restoreButton.focus();
  await page.keyboard.press('Enter');
  let picker = page.getByTestId('restore-picker');
  await expect(picker).toBeVisible();
  await expect(picker.getByRole('radio')).toHaveCount(listed.length);
  await expect(picker.getByRole('radio').first()).toBeFocused();
  await expect(picker.getByRole('radio').first()).toContainText('Selected');
  const list = picker.getByRole('radiogroup', { name: 'Backups' });
  const geometry = await list.evaluate((el) => {
    const card = el.closest('[role="dialog"]')!.getBoundingClientRect();
    const footer = el.parentElement!.querySelector('.dialog-actions')!.getBoundingClientRect();
    return { scrolls: el.scrollHeight > el.clientHeight + 1, overflowY: getComputedStyle(el).overflowY, footerInside: footer.bottom <= card.bottom + 0.5 && footer.bottom <= window.innerHeight };
  });
  expect(geometry).toEqual({ scrolls: true, overflowY: 'auto', footerInside: true });
  await shots(page, info, 'restore-picker');
  await axe(page, '[data-testid="restore-picker"]', { themes: ['light', 'dark'] });
  await page.keyboard.press('Escape');
  await expect(picker).toHaveCount(0);
  await expect(restoreButton).toBeVisible();

  await restoreButton.focus();
  await page.keyboard.press('Enter');
  picker = page.getByTestId('restore-picker');
  await expect(picker.getByRole('radio').first()).toBeFocused();
  await page.keyboard.press('Tab');
  await expect(picker.getByRole('radio').nth(1)).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(picker.getByRole('radio').nth(1)).toContainText('Selected');
  await tabTo(page, picker.getByRole('button', { name: 'Restore selected' }));
  await page.keyboard.press('Enter');
  await expect(picker.getByText(/^Restore from .+\? The current database will be moved aside/)).toBeVisible();
  await expect(picker.getByRole('button', { name: 'Back' })).toBeFocused();
  await page.keyboard.press('Tab');
  await expect(picker.getByRole('button', { name: 'Restore', exact: true })).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(page.getByText('Database restored. Re-syncing with disk...')).toBeVisible();
  await expect(page.getByRole('dialog')).toHaveCount(0);
  await expect(page.getByTestId('navigator')).toBeVisible();

  // Import the exported archive: Escape leaves the confirmation, Tab and Enter replace the database.
  section = await openSection(page);
  const importButton = section.getByRole('button', { name: 'Import from JSON...', exact: true });
  await expect(importButton).toBeEnabled();
  await appendFile(backend.dialogAnswers, JSON.stringify(archive) + '\n');
  await importButton.focus();
  await page.keyboard.press('Enter');
  let confirm = page.getByTestId('archive-confirm');
  await expect(confirm).toBeVisible();
  await expect(confirm.getByText('lumora-export-e2e.zip', { exact: true })).toBeVisible();
  await expect(confirm.getByRole('button', { name: 'Cancel' })).toBeFocused();
  await shots(page, info, 'archive-confirm');
  await axe(page, '[data-testid="archive-confirm"]', { themes: ['light', 'dark'] });
  await page.keyboard.press('Escape');
  await expect(confirm).toHaveCount(0);
  await expect(importButton).toBeEnabled();

  await appendFile(backend.dialogAnswers, JSON.stringify(archive) + '\n');
  await importButton.focus();
  await page.keyboard.press('Enter');
  confirm = page.getByTestId('archive-confirm');
  await expect(confirm.getByRole('button', { name: 'Cancel' })).toBeFocused();
  await page.keyboard.press('Tab');
  await expect(confirm.getByRole('button', { name: 'Replace database' })).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(page.getByText(/^Imported [\d,]+ rows in [\d,]+ms/)).toBeVisible();
  await expect(page.getByRole('dialog')).toHaveCount(0);
  await expect(page.getByTestId('navigator')).toBeVisible();
});

test('a failed restore and a failed import show why and reopen the workspace', async ({ page, backend }) => {
  test.skip(!(await hasCommand(backend, 'backup_snapshot_workspace')), 'needs the snapshot commands');
  const own = await seedWorkspace(backend, { images: 2, name: 'Faults', separateData: true });
  const appData = appDataDir(backend);
  for (let i = 0; i < 2; i += 1) await ipc(backend, 'backup_snapshot_workspace', { workspaceRoot: own.dataPath, appDataDir: appData, appVersion: 'e2e' });
  await rememberWorkspace(page, own);
  await openApp(page, backend);

  // The chosen snapshot disappears before the restore runs.
  let section = await openSection(page);
  await section.getByRole('button', { name: 'Restore from backup...', exact: true }).click();
  const picker = page.getByTestId('restore-picker');
  await expect(picker.getByRole('radio').first()).toContainText('Selected');
  await rm((await listBackups(backend, own))[0]!.backupPath, { force: true });
  await picker.getByRole('button', { name: 'Restore selected' }).click();
  await picker.getByRole('button', { name: 'Restore', exact: true }).click();
  await expect(page.getByText(/^Restore failed: ./)).toBeVisible();
  await expect(page.getByTestId('navigator')).toBeVisible();
  await expect(page.getByTestId('navigator')).toContainText('Faults');

  // An archive that is not one.
  const bogus = join(backend.home, 'home', 'lumora-export-bogus.zip');
  await writeFile(bogus, 'not a zip archive');
  section = await openSection(page);
  await appendFile(backend.dialogAnswers, JSON.stringify(bogus) + '\n');
  await section.getByRole('button', { name: 'Import from JSON...', exact: true }).click();
  await page.getByTestId('archive-confirm').getByRole('button', { name: 'Replace database' }).click();
  await expect(page.getByText(/^Import failed: ./)).toBeVisible();
  await expect(page.getByTestId('navigator')).toBeVisible();
  section = await openSection(page);
  await expect(section.getByRole('button', { name: 'Import from JSON...', exact: true })).toBeEnabled();
  await expect(section.getByTestId('backup-chip')).toHaveText(/Healthy|Stale > 1h/);
});
