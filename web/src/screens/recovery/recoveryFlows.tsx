// Rebuilding a workspace's database from a local snapshot or from an
// exported archive. Each flow closes the workspace first and reopens it
// after, through the function that selects the current workspace.
import { invokeLogged } from '../../libs/db/client';
import { logger } from '../../libs/logger';
import { native } from '../../libs/native';
import type { Workspace } from '../../libs/schema';
import * as dialog from '../../platform/dialog';
import { overlayStack } from '../../stores/overlayStack';
import { dataRootOf } from '../../stores/workspaceStore';
import { toast } from '../../ui/toast';
import { errorText, rereadWorkspace } from '../roots/rootOps';
import { ArchiveImportConfirm } from './ArchiveImportConfirm';
import { RestorePicker, type BackupEntry } from './RestorePicker';
import { formatCount } from '../../libs/format';

/** Opens the given workspace, or closes the open one when given nothing. */
export type SelectWorkspace = (workspace?: Workspace) => Promise<unknown> | void;

export type { BackupEntry, BackupManifest } from './RestorePicker';

export async function loadBackups(workspace: Workspace): Promise<{ backups: BackupEntry[]; schemaVersion: number }> {
  const [list, schemaVersion] = await Promise.all([
    invokeLogged<BackupEntry[] | null>('backup_list_workspace_backups', { workspaceRoot: dataRootOf(workspace) }),
    invokeLogged<number>('backup_current_schema_version', {}),
  ]);
  return { backups: Array.isArray(list) ? list : [], schemaVersion };
}

export async function readAppVersion(): Promise<string> {
  const info = await invokeLogged<{ appVersion?: string } | null>('get_system_info', {});
  return info?.appVersion ?? '';
}

/** Opens the workspace again, as stored now (the given one when it cannot be read). */
export async function reopenWorkspace(workspace: Workspace, select: SelectWorkspace): Promise<void> {
  const fresh = await rereadWorkspace(workspace).catch(() => workspace);
  await select(fresh);
}

export async function restoreWorkspaceFromBackup(workspace: Workspace, backupPath: string, select: SelectWorkspace): Promise<void> {
  const [version, appDataDir] = await Promise.all([readAppVersion(), native().appDataDir()]);
  await select();
  const restore = invokeLogged('backup_restore_workspace_db', {
    workspaceRoot: dataRootOf(workspace), backupPath, appDataDir, workspaceId: workspace.id, appVersion: version,
  });
  toast.promise(restore, {
    loading: 'Restoring database from backup...',
    success: 'Database restored. Re-syncing with disk...',
    error: (e) => `Restore failed: ${errorText(e)}`,
  });
  await restore;
  await reopenWorkspace(workspace, select);
}

export async function openRestoreFromBackupPicker(workspace: Workspace, select: SelectWorkspace): Promise<void> {
  let loaded: Awaited<ReturnType<typeof loadBackups>>;
  try {
    loaded = await loadBackups(workspace);
  } catch (error) {
    logger.error('[Recovery] failed to list backups:', error);
    toast.error(`Couldn't load backups: ${errorText(error)}`);
    return;
  }
  if (loaded.backups.length === 0) {
    toast.neutral('No backups found yet — they appear after the first auto-backup (usually within 15 minutes).');
    return;
  }
  overlayStack.getState().push(
    <RestorePicker backups={loaded.backups} schemaVersion={loaded.schemaVersion} onRestore={(entry) => {
      overlayStack.getState().dismissAll();
      void restoreOrReopen(workspace, entry.backupPath, select, '[Recovery] restore from backup failed:', '[Recovery]');
    }} />,
  );
}

/** Restores; when that fails, opens the workspace again as it was, so the user keeps one. */
export async function restoreOrReopen(workspace: Workspace, backupPath: string, select: SelectWorkspace, failed: string, tag: string): Promise<void> {
  try {
    await restoreWorkspaceFromBackup(workspace, backupPath, select);
  } catch (error) {
    logger.error(failed, error);
    try {
      await reopenWorkspace(workspace, select);
    } catch (again) {
      logger.error(`${tag} reopen after failed restore also failed:`, again);
    }
  }
}

/** Trimmed, one "/" for any run of separators, no trailing "/", lower case. */
export function comparableRoot(path: string): string {
  return path.trim().replace(/[\\/]+/g, '/').replace(/\/$/, '').toLowerCase();
}

/** Resolves once the flow is over: cancelled, or imported and reopened. */
export async function recoverWorkspaceFromJson(workspace: Workspace, select: SelectWorkspace): Promise<void> {
  let sourcePath: string | null;
  try {
    sourcePath = await dialog.open({
      title: `Select lumora-export-*.zip for "${workspace.name}"`,
      filters: [{ name: 'lumora export', extensions: ['zip'] }],
      multiple: false,
    });
  } catch (error) {
    logger.warn('[Recovery] open dialog failed:', error);
    toast.error(`Couldn't open the file dialog: ${error instanceof Error ? error.message : String(error)}`);
    return;
  }
  if (!sourcePath) return;
  let origin: string | null = null;
  let addedRoots: string[] = [];
  try {
    // With the workspace id the peek also names the folders the archive would add.
    const peeked = await invokeLogged<{ originRootPath: string | null; addedRoots?: string[] } | string | null>(
      'backup_peek_ndjson_origin_root', { sourcePath, workspaceId: workspace.id });
    const root = peeked !== null && typeof peeked === 'object' ? peeked.originRootPath : peeked;
    if (peeked !== null && typeof peeked === 'object') addedRoots = peeked.addedRoots ?? [];
    if (root && comparableRoot(root) !== comparableRoot(workspace.rootPath)) origin = root;
  } catch (error) {
    logger.warn('[Recovery] peek archive origin root failed:', error);
  }
  const path = sourcePath;
  let confirmed = false;
  let done: () => void = () => undefined;
  const over = new Promise<void>((resolve) => { done = resolve; });
  const id = overlayStack.getState().push(
    <ArchiveImportConfirm workspace={workspace} sourcePath={path} origin={origin} addedRoots={addedRoots} onConfirm={async (confirmedRoots) => {
      if (confirmed) return;
      confirmed = true;
      overlayStack.getState().dismissAll();
      try {
        const appDataDir = await native().appDataDir();
        await select();
        const run = invokeLogged<{ rowCountTotal?: number; durationMs?: number; addedRoots?: string[] }>('backup_import_workspace_ndjson', {
          // Only the folders the user saw and kept come back with the archive.
          workspaceRoot: dataRootOf(workspace), sourcePath: path, appDataDir, workspaceId: workspace.id, confirmedRoots,
        });
        toast.promise(run, {
          loading: 'Importing JSON archive...',
          // Folders the archive brought back are walked by the next index run: say which.
          success: (r) => `Imported ${formatCount(r?.rowCountTotal ?? 0)} rows in ${formatCount(r?.durationMs ?? 0)}ms`
            + (r?.addedRoots?.length ? `. Folders added to this workspace: ${r.addedRoots.join(', ')}` : ''),
          error: (e) => `Import failed: ${errorText(e)}`,
        });
        await run;
      } catch (error) {
        logger.error('[Recovery] import failed:', error);
      }
      // Either way the workspace opens again: restored, or as it was.
      await reopenWorkspace(workspace, select).catch((error: unknown) => logger.error('[Recovery] reopen after import failed:', error));
      done();
    }} />,
  );
  // Closed without confirming (Cancel, Escape, the backdrop): the flow ends here.
  const unsubscribe = overlayStack.subscribe((s) => {
    if (confirmed || s.overlays.some((o) => o.id === id)) return;
    unsubscribe();
    done();
  });
  await over;
  unsubscribe();
}
