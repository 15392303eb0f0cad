// "Re-scan metadata": every image of the workspace read again for embedded
// tags and sidecar fields, under the pipeline lock, with its summary toast.
import { create } from 'zustand';
import { invokeLogged } from '../../libs/db/client';
import { invalidateMetadataRescan } from '../../libs/db/invalidate';
import { queryClient } from '../../libs/db/queryKeys';
import { logger } from '../../libs/logger';
import { overlayStack } from '../../stores/overlayStack';
import { workspaceStore } from '../../stores/workspaceStore';
import { toast } from '../../ui/toast';

export interface RescanResult {
  scanned: number; tagsApplied: number; tagsCreated: number; ratingsApplied: number;
  descriptionsApplied: number; creatorsApplied: number; sourcesApplied: number; errors: number;
}

/** Outlives the page: the overlays close while the re-scan runs. */
export const rescanStore = create<{ running: boolean }>(() => ({ running: false }));

const n = (v: number) => (Number.isFinite(v) ? v : 0).toLocaleString('en-US');

export function rescanSummary(r: RescanResult): string {
  const tags = r.tagsCreated > 0 ? `${n(r.tagsApplied)} tags (${n(r.tagsCreated)} new)` : `${n(r.tagsApplied)} tags`;
  const sidecarCount = r.ratingsApplied + r.descriptionsApplied + r.creatorsApplied + r.sourcesApplied;
  const sidecar = sidecarCount > 0 ? ` — ${n(sidecarCount)} sidecar fields` : '';
  const errors = r.errors > 0 ? ` (${n(r.errors)} errors)` : '';
  return `Rescanned ${n(r.scanned)} images — applied ${tags}${sidecar}${errors}`;
}

export async function rescanMetadata(): Promise<void> {
  const workspace = workspaceStore.getState().workspace;
  if (!workspace?.id || !workspace.rootPath) {
    toast.error('No workspace open');
    return;
  }
  if (rescanStore.getState().running) return;
  overlayStack.getState().dismissAll();
  rescanStore.setState({ running: true });
  const release = workspaceStore.getState().acquirePipelineLock();
  try {
    const r = await invokeLogged<Partial<RescanResult>>('db_rescan_metadata', { workspaceRoot: workspace.rootPath, workspaceId: workspace.id });
    const num = (v: unknown) => (typeof v === 'number' ? v : 0);
    toast.successPersistent(rescanSummary({
      scanned: num(r?.scanned), tagsApplied: num(r?.tagsApplied), tagsCreated: num(r?.tagsCreated), ratingsApplied: num(r?.ratingsApplied),
      descriptionsApplied: num(r?.descriptionsApplied), creatorsApplied: num(r?.creatorsApplied), sourcesApplied: num(r?.sourcesApplied), errors: num(r?.errors),
    }), 'metadata-rescan');
    invalidateMetadataRescan(queryClient, workspace.id);
  } catch (error) {
    logger.error('[METADATA] Rescan failed:', error);
    toast.error('Failed to rescan metadata');
  } finally {
    release();
    rescanStore.setState({ running: false });
  }
}
