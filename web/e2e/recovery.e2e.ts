// The archive import's confirmation: the folders an archive would add to the
// workspace are named before the user confirms, and only those left ticked
// come back with the import.
import { execFileSync } from 'node:child_process';
import { appendFile, mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { expect, test } from './backend';
import { axe } from './axe';
import { appDataDir, hasCommand, ipc, rememberWorkspace, seedWorkspace } from './ipc';
import { screenshots } from './screenshots';
import { loadApp } from './shellSupport';

const shots = screenshots('recovery');

test('the archive confirmation lists the folders the import would add and imports only the kept ones', async ({ page, backend }, info) => {
  test.skip(!(await hasCommand(backend, 'backup_peek_ndjson_origin_root')), 'needs the archive commands');
  const seeded = await seedWorkspace(backend, { images: 2, name: 'Archived', separateData: true });
  const refs = join(backend.home, 'pictures', 'Reference shots from the old studio drive');
  await mkdir(refs, { recursive: true });
  await ipc(backend, 'db_open_profile_db', { appDataDir: appDataDir(backend) });
  const root = await ipc<{ id: string }>(backend, 'db_register_workspace_root', { workspaceId: seeded.workspaceId, path: refs, alias: null });
  const archive = join(backend.home, 'exports', 'lumora-export-archived.zip');
  await mkdir(join(backend.home, 'exports'), { recursive: true });
  await ipc(backend, 'backup_export_workspace_ndjson', {
    workspaceRoot: seeded.dataPath, destinationPath: archive, appDataDir: appDataDir(backend), appVersion: '1.3.1', workspaceId: seeded.workspaceId,
  });
  await ipc(backend, 'db_delete_workspace_root_offline', { workspaceId: seeded.workspaceId, rootId: root.id });

  await rememberWorkspace(page, seeded);
  await loadApp(page, backend);
  await expect(page.getByTestId('app-shell')).toBeVisible({ timeout: 60_000 });
  await page.getByRole('button', { name: /^Switch workspace \(/ }).click();
  const card = page.getByRole('option', { name: /Archived/ });
  await expect(card).toBeVisible();
  await card.hover();
  const openConfirm = async () => {
    await page.getByRole('button', { name: 'Recover workspace' }).click();
    await appendFile(backend.dialogAnswers, JSON.stringify(archive) + '\n');
    await page.getByRole('button', { name: /Recover from a JSON archive/ }).click();
  };
  await openConfirm();
  const added = page.getByTestId('archive-added-roots');
  await expect(added).toBeVisible({ timeout: 30_000 });
  await expect(added).toContainText('This archive adds a folder to this workspace.');
  await expect(added.getByRole('listitem')).toHaveText([refs]);
  await expect(added.getByRole('checkbox', { name: refs })).toBeChecked();
  await shots(page, info, 'archive-added-roots');
  await axe(page, '[data-testid="archive-confirm"]', { themes: ['light', 'dark'] });
  // Nothing is imported until the user confirms.
  await page.getByRole('button', { name: 'Cancel' }).click();
  await expect(page.getByTestId('archive-confirm')).toHaveCount(0);

  // Confirmed with the folder unticked: the rows come back, the folder does
  // not. The switcher stays open after the cancel.
  await card.hover();
  await openConfirm();
  await added.getByRole('checkbox', { name: refs }).uncheck();
  await shots(page, info, 'archive-added-roots-unticked');
  await page.getByRole('button', { name: 'Replace database' }).click();
  await expect(page.getByText(/^Imported \d+ rows in/)).toBeVisible({ timeout: 60_000 });
  const roots = execFileSync('sqlite3', ['-cmd', '.timeout 5000', join(appDataDir(backend), 'save.sqlite'),
    `SELECT COALESCE(roots, '') FROM entities WHERE id = '${seeded.workspaceId}'`]).toString();
  expect(roots).not.toContain(refs);
});
