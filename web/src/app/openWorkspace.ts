// Opening a workspace: switch the back end, then record it as open.
import { switchWorkspaceNative } from '../libs/db/facade';
import { queryClient, queryKeys } from '../libs/db/queryKeys';
import { logger } from '../libs/logger';
import type { Workspace } from '../libs/schema';
import { STORAGE_KEYS, writeKey } from '../stores/persisted';
import { workspaceStore } from '../stores/workspaceStore';
import { toast } from '../ui/toast';
import { userStore } from '../stores/userStore';
import { PipelineCancelled, resumePipeline } from './pipelineResume';

export type FaultKind = 'data-unavailable' | 'content-offline' | 'db-corrupt';

const FAULT_TEXTS: Array<[FaultKind, string[]]> = [
  ['data-unavailable', ['DATA_FOLDER_UNAVAILABLE']],
  ['content-offline', ['CONTENT_ROOT_OFFLINE']],
  ['db-corrupt', ['failed to open workspace db', 'DB corrupt and no valid backup available', 'DB_INACCESSIBLE']],
];

/** The fault a failed open's error text stands for, if any. */
export function faultKindOf(text: string): FaultKind | null {
  for (const [kind, needles] of FAULT_TEXTS) if (needles.some((n) => text.includes(n))) return kind;
  return null;
}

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
    const user = userStore.getState().user;
    if (user) await resumePipeline(workspace, user.id);
    workspaceStore.getState().setWorkspace(workspace);
    writeKey(STORAGE_KEYS.selectedWorkspace, workspace.id);
    writeKey(STORAGE_KEYS.lastWorkspace, workspace.id);
    void queryClient.invalidateQueries({ queryKey: queryKeys.workspacesByUser(workspace.userId) });
    return true;
  } catch (error) {
    writeKey(STORAGE_KEYS.selectedWorkspace, null);
    if (error instanceof PipelineCancelled) return false;
    const text = error instanceof Error ? error.message : String(error);
    logger.error('[WORKSPACE] Failed to load workspace:', text);
    const kind = faultKindOf(text);
    if (kind) workspaceStore.getState().setWorkspaceFault({ kind, workspace });
    else toast.error(`Failed to open workspace: ${text}`);
    return false;
  } finally {
    workspaceStore.getState().setSwitching(false);
    workspaceStore.getState().setSwitchProgress(null);
    workspaceStore.getState().resetPipelineLocks();
  }
}

export function closeWorkspace(): void {
  writeKey(STORAGE_KEYS.selectedWorkspace, null);
  workspaceStore.getState().setWorkspace(undefined);
}
