// At a workspace open: read the stored pipeline state, correct the states a
// crash or a lost folder leaves behind, and resume the run that is due.
import { invokeLogged } from '../../libs/db/client';
import { joinPath } from '../../libs/db/paths';
import { logger } from '../../libs/logger';
import { native } from '../../libs/native';
import type { Workspace } from '../../libs/schema';
import { CommandNotFoundError } from '../../platform/errors';
import { errorText } from '../roots/rootOps';
import { dataRootOf, workspaceStore } from '../../stores/workspaceStore';
import { refreshWorkspaceCounts } from '../../libs/db/workspaceCounts';

export type StoredPipelineState = 'none' | 'scanning' | 'thumbs' | 'done' | 'reconciling' | 'rescan';
const ACCEPTED = new Set<string>(['none', 'scanning', 'thumbs', 'done', 'reconciling', 'rescan']);

/** Thrown when the progress card's cancel stopped the run: the open ends quietly. */
export class PipelineCancelled extends Error {
  constructor() {
    super('cancelled');
    this.name = 'PipelineCancelled';
  }
}

async function readState(workspaceId: string): Promise<StoredPipelineState> {
  try {
    const state = await invokeLogged<unknown>('db_get_pipeline_state', { workspaceId });
    return typeof state === 'string' && ACCEPTED.has(state) ? (state as StoredPipelineState) : 'none';
  } catch (error) {
    console.warn('[WORKSPACE] db_get_pipeline_state failed:', error);
    return 'none';
  }
}

async function store(workspaceId: string, state: StoredPipelineState): Promise<StoredPipelineState> {
  await invokeLogged('db_set_pipeline_state', { workspaceId, state });
  return state;
}

/** The state to act on after the corrections for crashes and lost folders. */
export async function settledPipelineState(workspace: Workspace): Promise<StoredPipelineState> {
  const id = workspace.id;
  let state = await readState(id);
  logger.info(`[WORKSPACE] pipeline_state = ${state}`);
  if (state === 'rescan') {
    logger.info('[WORKSPACE] pipeline_state=rescan (crashed mid-rescan) — resetting to done');
    return store(id, 'done');
  }
  if (state === 'done' && !(await native().fs.exists(joinPath(dataRootOf(workspace), 'lumora-thumbnails')))) {
    logger.info('[WORKSPACE] lumora-thumbnails folder missing — regenerating');
    state = await store(id, 'thumbs');
  } else if (state === 'done' && !(await invokeLogged<boolean>('db_workspace_has_entities', { workspaceId: id }))) {
    logger.info('[WORKSPACE] DB is empty despite pipeline_state=done — re-indexing');
    state = await store(id, 'none');
  }
  return state;
}

/** Runs the pipeline step that `state` calls for, holding the pipeline lock. */
export async function resumePipeline(workspace: Workspace, userId: string): Promise<void> {
  const state = await settledPipelineState(workspace);
  if (state === 'done') return;
  const release = workspaceStore.getState().acquirePipelineLock();
  const started = performance.now();
  const base = { workspaceRoot: workspace.rootPath, workspaceId: workspace.id };
  try {
    if (state === 'thumbs') await invokeLogged('db_process_thumbnails_streaming', base);
    else if (state === 'reconciling') await invokeLogged('db_reconcile_workspace', { ...base, userId });
    else await invokeLogged('db_index_workspace_streaming', { ...base, userId });
    logger.info(`[WORKSPACE] streaming pipeline (${Math.round(performance.now() - started)}ms)`);
  } catch (error) {
    if (errorText(error).includes('cancelled')) throw new PipelineCancelled();
    // A build without the run commands still opens the workspace, unindexed.
    if (error instanceof CommandNotFoundError) {
      logger.warn(`[WORKSPACE] pipeline run unavailable in this build: ${error.command}`);
      return;
    }
    throw error;
  } finally {
    release();
    void refreshWorkspaceCounts(workspace.id);
  }
}
