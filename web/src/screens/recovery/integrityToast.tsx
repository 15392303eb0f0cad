// A damaged workspace database found in the background: a persistent toast
// that offers the repair, and the repair itself (the newest usable backup).
import { logger } from '../../libs/logger';
import type { Workspace } from '../../libs/schema';
import { toast } from '../../ui/toast';
import { errorText } from '../roots/rootOps';
import { loadBackups, recoverWorkspaceFromJson, restoreWorkspaceFromBackup, type SelectWorkspace } from './recoveryFlows';

export const INTEGRITY_TOAST_ID = 'workspace-integrity-corrupt';
export const INTEGRITY_SAFE_BODY = 'Your image files on disk are safe. Repairing restores the metadata (tags, descriptions, ratings) from your most recent backup.';

export function showIntegrityToast(headline: string, body: string, actionLabel: string, action: () => void): void {
  toast.errorPersistent(
    <span className="stack integrity-toast" data-testid="integrity-toast">
      <strong>{headline}</strong>
      <span className="muted">{body}</span>
      <span><button type="button" className="link-button" onClick={() => { toast.dismiss(INTEGRITY_TOAST_ID); action(); }}>{actionLabel}</button></span>
    </span>,
    INTEGRITY_TOAST_ID,
  );
}

/** The open's toast: the named workspace, with its repair. */
export function showIntegrityCorruptToast(workspace: Workspace, select: SelectWorkspace): void {
  showIntegrityToast(`A database integrity issue was detected in "${workspace.name}".`, INTEGRITY_SAFE_BODY, 'Repair from backup...',
    () => void repairWorkspaceFromBackup(workspace, select));
}

/** Restores the newest backup this version can read; without one, offers the archive. */
export async function repairWorkspaceFromBackup(workspace: Workspace, select: SelectWorkspace): Promise<void> {
  try {
    const { backups, schemaVersion } = await loadBackups(workspace);
    const usable = backups
      .filter((b) => b.manifest.schemaVersion <= schemaVersion)
      .sort((a, b) => b.manifest.createdAtMs - a.manifest.createdAtMs)[0];
    if (!usable) {
      showIntegrityToast(`No usable backup found to repair "${workspace.name}".`,
        'Your image files on disk are safe. Only the metadata database is affected. If you have a lumora export archive, you can restore from it.',
        'Recover from JSON archive...', () => void recoverWorkspaceFromJson(workspace, select));
      return;
    }
    await restoreWorkspaceFromBackup(workspace, usable.backupPath, select);
  } catch (error) {
    logger.error('[Recovery] repair from backup failed:', error);
    toast.error(`Repair failed: ${errorText(error)}`);
  }
}
