// The folder and file totals the selector's cards show are stored on the
// workspace row; they are recounted from the workspace's own database when an
// index run ends and when the selector is shown again.
import { invokeLogged } from './client';
import { invalidateKind } from './invalidate';
import { queryClient } from './queryKeys';
import { logger } from '../logger';

/** Recounts one workspace (it must be the back end's open one) and refreshes the cards. */
export async function refreshWorkspaceCounts(workspaceId: string): Promise<void> {
  try {
    await invokeLogged('db_refresh_workspace_counts', { workspaceId });
  } catch (error) {
    // No workspace open, or another one: the stored totals stay as they are.
    logger.info('[WORKSPACE] counts not refreshed:', error);
  }
  invalidateKind(queryClient, 'workspace');
}
