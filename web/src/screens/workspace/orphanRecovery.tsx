// Rows left under an earlier registration of the workspace: healed or merged
// quietly where nothing is lost, offered to the user one candidate at a time
// where they carry metadata.
import { useEffect, useRef, useState } from 'react';
import { invokeLogged } from '../../libs/db/client';
import { queryClient } from '../../libs/db/queryKeys';
import { logger } from '../../libs/logger';
import { errorText } from '../roots/rootOps';
import { overlayStack } from '../../stores/overlayStack';
import { workspaceStore } from '../../stores/workspaceStore';
import { FButton, Spinner } from '../../ui/controls';
import { toast } from '../../ui/toast';
import { keepEnds } from '../../ui/MiddleTruncatedText';

export interface OrphanSample { name?: string; path?: string }
export interface OrphanCandidate { workspaceId: string; rowCount?: number; count?: number; hasMetadata?: boolean; sample?: OrphanSample[]; sampleRows?: OrphanSample[]; samples?: OrphanSample[] }
interface MergeResult { retagged?: number; kept?: number; dropped?: number; parentOrphanHeal?: { healedCount?: number } | null }

const SAMPLE_CHARS = 48;
const countOf = (c: OrphanCandidate) => c.rowCount ?? c.count ?? 0;
const entries = (n: number) => `${n} ${n === 1 ? 'entry' : 'entries'}`;
const short = (s: string) => (Array.from(s).length > SAMPLE_CHARS ? keepEnds(s, SAMPLE_CHARS - 1) : s);

/** The toast after a merge. */
export function mergeToast(retagged: number, dropped: number, healed: number): string {
  let text = `Merged ${retagged} ${retagged === 1 ? 'entry' : 'entries'}`;
  if (dropped > 0) text += ` (${dropped} duplicate ${dropped === 1 ? 'tag skipped' : 'tags skipped'})`;
  if (healed > 0) text += ` and reattached ${healed} parent ${healed === 1 ? 'link' : 'links'}`;
  return text;
}

let running = false;

function RecoverOrphanDialog({ candidate, index, total, merge, onMerged, onSkip }: {
  candidate: OrphanCandidate; index: number; total: number; merge: () => Promise<boolean>; onMerged: () => void; onSkip: () => void;
}) {
  const [busy, setBusy] = useState(false);
  const n = countOf(candidate);
  // The back end answers `sample`: up to five of the orphan's live file and folder rows.
  const samples = candidate.sample ?? candidate.sampleRows ?? candidate.samples ?? [];
  const run = async () => {
    setBusy(true);
    overlayStack.getState().setCloseGuard(() => false);
    const ok = await merge();
    overlayStack.getState().setCloseGuard(null);
    if (!ok) {
      setBusy(false);
      return;
    }
    // Settle before the pop: the next candidate's dialog is pushed only after this one is gone.
    onMerged();
    overlayStack.getState().pop();
  };
  return (
    <div className="stack dialog" data-testid="orphan-dialog">
      <h2>Recover orphaned workspace data</h2>
      <p>{n === 1 ? `${n} entry is` : `${n} entries are`} sitting in this workspace under a previous registration and currently invisible. Merging will move them onto the active workspace so their tags, ratings, and metadata reappear.</p>
      {total > 1 && <span className="muted">Orphan {index + 1} of {total}</span>}
      {samples.length > 0
        ? <ul className="orphan-samples">{samples.map((r, i) => <li key={i}><strong>{short(r.name ?? '')}</strong> <span className="muted">{short(r.path ?? '')}</span></li>)}</ul>
        : <p className="muted">No file or directory rows in this orphan — likely tag, creator, or tag-group entries that previously belonged to this workspace.</p>}
      <p className="muted">Heads up: this is irreversible from inside the app. If you want a manual safety copy, quit lumora and copy lumora-db.sqlite in the workspace folder before continuing. On a name collision (e.g. two tags with the same name), the active workspace's row wins and the orphan's is dropped — see Settings → Diagnostics for the audit log afterwards.</p>
      <div className="row dialog-actions">
        <FButton variant="outline" text="Skip for now" disabled={busy} onClick={() => { onSkip(); overlayStack.getState().pop(); }} />
        <FButton variant="primary" disabled={busy} autoFocus onClick={() => void run()}>
          {busy ? <><Spinner size="sm" label="Merging" /> Merging...</> : `Merge ${entries(n)}`}
        </FButton>
      </div>
    </div>
  );
}

/** Shows the dialog; resolves true when merged, false when skipped or closed. */
function offer(candidate: OrphanCandidate, index: number, total: number, merge: () => Promise<boolean>): Promise<boolean> {
  return new Promise((resolve) => {
    let settled = false;
    const settle = (v: boolean) => { if (!settled) { settled = true; resolve(v); } };
    const Watch = () => {
      // Closing the dialog by other means counts as Skip.
      useUnmount(() => settle(false));
      return <RecoverOrphanDialog candidate={candidate} index={index} total={total}
        merge={merge} onMerged={() => settle(true)} onSkip={() => settle(false)} />;
    };
    overlayStack.getState().push(<Watch />);
  });
}

function useUnmount(fn: () => void) {
  const ref = useRef(fn);
  ref.current = fn;
  useEffect(() => () => ref.current(), []);
}

export async function detectAndMaybePrompt(o: { workspaceId: string; workspaceRoot: string }): Promise<{ status: 'ran' | 'skipped'; autoMerged: unknown[]; userMerged: string[]; skipped: string[] }> {
  if (running) {
    logger.info('[ORPHAN] detectAndMaybePrompt skipped — already running');
    return { status: 'skipped', autoMerged: [], userMerged: [], skipped: [] };
  }
  running = true;
  const result = { status: 'ran' as const, autoMerged: [] as unknown[], userMerged: [] as string[], skipped: [] as string[] };
  try {
    const release = workspaceStore.getState().acquirePipelineLock();
    try {
      try {
        const heal = await invokeLogged<{ orphanCount?: number; healedCount?: number; unhealableCount?: number } | null>('db_post_v14_run_if_pending', { workspaceRoot: o.workspaceRoot });
        if ((heal?.healedCount ?? 0) > 0) {
          logger.info(`[ORPHAN] V14 heal: orphan=${heal?.orphanCount ?? 0} healed=${heal?.healedCount ?? 0} unhealable=${heal?.unhealableCount ?? 0}`);
          queryClient.removeQueries();
        }
      } catch (error) {
        logger.warn('[ORPHAN] V14 heal failed:', error);
      }
      try {
        const merged = await invokeLogged<{ autoMerged?: unknown[] } | null>('db_post_v13_auto_merge_empty_orphans', { workspaceId: o.workspaceId, workspaceRoot: o.workspaceRoot });
        result.autoMerged = Array.isArray(merged?.autoMerged) ? merged.autoMerged : [];
        if (result.autoMerged.length > 0) {
          logger.info(`[ORPHAN] auto-merged ${result.autoMerged.length} empty orphan(s)`);
          queryClient.removeQueries();
        }
      } catch (error) {
        logger.warn('[ORPHAN] auto-merge step failed:', error);
      }
    } finally {
      release();
    }
    let found: OrphanCandidate[];
    try {
      const answer = await invokeLogged<OrphanCandidate[] | { candidates?: OrphanCandidate[] } | null>('db_find_orphan_workspace_ids', { workspaceId: o.workspaceId });
      found = Array.isArray(answer) ? answer : answer?.candidates ?? [];
    } catch (error) {
      logger.warn('[ORPHAN] find_orphan_workspace_ids failed:', error);
      return result;
    }
    const candidates = found.filter((c) => c.hasMetadata);
    if (candidates.length === 0) return result;
    logger.info(`[ORPHAN] ${candidates.length} orphan workspaceId(s) need user confirmation`);
    for (let i = 0; i < candidates.length; i += 1) {
      const c = candidates[i]!;
      const merge = async (): Promise<boolean> => {
        const lock = workspaceStore.getState().acquirePipelineLock();
        try {
          const r = (await invokeLogged<MergeResult | null>('db_merge_orphan_workspace', { activeWorkspaceId: o.workspaceId, orphanWorkspaceId: c.workspaceId, workspaceRoot: o.workspaceRoot })) ?? {};
          const healed = r.parentOrphanHeal?.healedCount ?? 0;
          logger.info(`[ORPHAN] merged ${c.workspaceId}: retagged=${r.retagged ?? 0} kept=${r.kept ?? 0} dropped=${r.dropped ?? 0} parentHealed=${healed}`);
          queryClient.removeQueries();
          toast.success(mergeToast(r.retagged ?? 0, r.dropped ?? 0, healed));
          return true;
        } catch (error) {
          logger.error('[ORPHAN] merge failed:', error);
          toast.error(`Merge failed: ${errorText(error)}`);
          return false;
        } finally {
          lock();
        }
      };
      if (await offer(c, i, candidates.length, merge)) {
        result.userMerged.push(c.workspaceId);
      } else {
        result.skipped.push(...candidates.slice(i).map((x) => x.workspaceId));
        break;
      }
    }
    return result;
  } finally {
    running = false;
  }
}
