// "Resync with disk": a full reconcile of the workspace against its folders.
import { invokeLogged } from '../../libs/db/client';
import { queryClient } from '../../libs/db/queryKeys';
import { logger } from '../../libs/logger';
import { native } from '../../libs/native';
import { askConfirm } from './askConfirm';
import { errorText } from './rootOps';
import { workspaceStore } from '../../stores/workspaceStore';
import { toast } from '../../ui/toast';

export interface MissingCandidate { id: string; name: string; path: string; rootId?: string | null }
interface ReconcileResult { newFiles?: number; updatedFiles?: number; missingCandidates?: MissingCandidate[]; newEntities?: unknown[] }

/** The missing-files review, once the diagnostics screens provide it. */
let missingReview: ((candidates: MissingCandidate[], synced: { added: number; updated: number }) => void) | null = null;
export function registerMissingReview(review: typeof missingReview): void {
  missingReview = review;
}

const RESYNC_TOAST_ID = 'resync-progress';

export const OFFLINE_TEXT = "Your content folder isn't available. Reconnect the drive and try syncing again.";

export function confirmResync(): Promise<boolean> {
  return askConfirm({
    title: 'Resync with disk?',
    body: 'This scans your entire workspace folder and reconciles it with the database. For large workspaces it can take a while, and the workspace will be blocked until it finishes.\n\nIf any differences are found, you\'ll be shown a reconciliation dialog to confirm which missing files to move to trash.',
    action: 'Resync with disk',
  });
}

/** Runs the reconcile; rethrows its failure after the toast so callers can log their own line. */
export async function runReconcile(userId: string, workspaceId: string, workspaceRoot: string): Promise<void> {
  try {
    if (!(await native().fs.exists(workspaceRoot))) {
      logger.warn('[RECONCILE] content folder offline — suppressing reconcile');
      toast.error(OFFLINE_TEXT);
      return;
    }
  } catch (error) {
    logger.warn('[RECONCILE] content-root existence probe failed:', error);
  }
  const release = workspaceStore.getState().acquirePipelineLock();
  // A whole-workspace scan can take a while: say so until its result is told.
  toast.loading('Resyncing with disk...', RESYNC_TOAST_ID);
  try {
    const r = (await invokeLogged<ReconcileResult | null>('db_reconcile_workspace', { workspaceRoot, workspaceId, userId })) ?? {};
    const added = r.newFiles ?? 0;
    const updated = r.updatedFiles ?? 0;
    const missing = r.missingCandidates ?? [];
    logger.info(`[RECONCILE] new=${added} updated=${updated} missing=${missing.length}`);
    if (added > 0 || updated > 0) {
      await invokeLogged('db_refresh_workspace_counts', { workspaceId }).catch(() => undefined);
      queryClient.removeQueries();
    }
    if (missing.length > 0 && missingReview) {
      missingReview(missing, { added, updated });
      return;
    }
    toast.success(added === 0 && updated === 0 ? 'Workspace up to date' : `Workspace synced — ${added} new / ${updated} updated`);
  } catch (error) {
    const text = errorText(error);
    logger.error('[RECONCILE] Failed:', text);
    toast.error(text.includes('CONTENT_ROOT_OFFLINE') ? OFFLINE_TEXT : `Failed to sync workspace: ${text}`);
    throw error;
  } finally {
    toast.dismiss(RESYNC_TOAST_ID);
    release();
  }
}

/** The navigation bar's entry: confirm, then reconcile. */
export async function workspaceReconcile(userId: string, workspaceId: string, workspaceRoot: string): Promise<void> {
  if (!(await confirmResync())) return;
  await runReconcile(userId, workspaceId, workspaceRoot).catch(() => undefined);
}
