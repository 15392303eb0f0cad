// Opening a workspace: switch the back end, then record it as open.
import { switchWorkspaceNative } from '../libs/db/facade';
import { queryClient, queryKeys } from '../libs/db/queryKeys';
import { logger } from '../libs/logger';
import type { Workspace } from '../libs/schema';
import { STORAGE_KEYS, writeKey } from '../stores/persisted';
import { workspaceStore } from '../stores/workspaceStore';
import { toast } from '../ui/toast';

export async function openWorkspace(workspace: Workspace): Promise<boolean> {
  const store = workspaceStore.getState();
  if (store.isSwitching) return false;
  store.setSwitching(true);
  store.setSwitchProgress(null);
  const started = performance.now();
  try {
    await switchWorkspaceNative(workspace.rootPath, workspace.id, (text) => workspaceStore.getState().setSwitchProgress(text));
    logger.info(`[WORKSPACE] switchToWorkspace (${Math.round(performance.now() - started)}ms)`);
    // A switch drops every cached query: they belonged to the other workspace.
    queryClient.removeQueries();
    workspaceStore.getState().setWorkspace(workspace);
    writeKey(STORAGE_KEYS.selectedWorkspace, workspace.id);
    writeKey(STORAGE_KEYS.lastWorkspace, workspace.id);
    void queryClient.invalidateQueries({ queryKey: queryKeys.workspacesByUser(workspace.userId) });
    return true;
  } catch (error) {
    writeKey(STORAGE_KEYS.selectedWorkspace, null);
    const text = error instanceof Error ? error.message : String(error);
    logger.error('[WORKSPACE] open failed:', text);
    toast.error(`Couldn't open workspace: ${text}`);
    return false;
  } finally {
    workspaceStore.getState().setSwitching(false);
    workspaceStore.getState().setSwitchProgress(null);
  }
}

export function closeWorkspace(): void {
  workspaceStore.getState().setWorkspace(undefined);
}
