// Moves a workspace's database, thumbnails and backups to another folder
// (or back into its content folder). The old location stays in use until
// the back end has finished; the progress card shows the move meanwhile.
import { useRef, useState } from 'react';
import { invokeLogged } from '../../libs/db/client';
import { normalizeFsPath } from '../../libs/db/paths';
import { queryClient, queryKeys } from '../../libs/db/queryKeys';
import { logger } from '../../libs/logger';
import { parseRoots } from '../../libs/roots';
import type { Workspace } from '../../libs/schema';
import { useAppStore } from '../../stores/appStore';
import { overlayStack } from '../../stores/overlayStack';
import { dataRootOf, workspaceStore } from '../../stores/workspaceStore';
import { FButton, TextField } from '../../ui/controls';
import { toast } from '../../ui/toast';
import { pickFolder } from '../pickFolder';
import { errorText, overlapsRoots, pathCollision, rereadWorkspace } from './rootOps';

const OVERLAP = "The data folder can't be inside one of your content folders. Pick a separate location.";
export const relocateTargetKey = (workspaceId: string): string => `relocateTarget-${workspaceId}`;

// The back end takes a cancel only once the move has passed its checks, so a
// cancel asked for earlier is sent again until the move answers.
const CANCEL_RESEND_MS = 250;

export function openMoveDataFolder(workspace: Workspace, onMoved: (dataPath: string | null) => void): void {
  overlayStack.getState().push(<MoveDataFolderDialog workspace={workspace} onMoved={onMoved} />);
}

export interface MovePlan {
  target: string | null;
  problem: string | null;
  /** The move button stays disabled (overlap, nothing chosen, or no change). */
  blocked: boolean;
}

/** Where the data would go and what stands in the way, if anything. */
export function planMove(workspace: Workspace, sameAsWorkspace: boolean, chosen: string | null): MovePlan {
  if (sameAsWorkspace) {
    if (parseRoots(workspace).length > 1) {
      return { target: workspace.rootPath, problem: "Remove this workspace's other content folders before moving data back into the content folder.", blocked: false };
    }
  } else if (chosen && overlapsRoots(workspace, chosen)) {
    return { target: chosen, problem: OVERLAP, blocked: true };
  }
  const target = sameAsWorkspace ? workspace.rootPath : chosen;
  if (!target || normalizeFsPath(target) === normalizeFsPath(dataRootOf(workspace))) return { target, problem: 'Choose a different data folder first.', blocked: true };
  return { target, problem: null, blocked: false };
}

function MoveDataFolderDialog({ workspace, onMoved }: { workspace: Workspace; onMoved: (dataPath: string | null) => void }) {
  const multiRoot = parseRoots(workspace).length > 1;
  const [same, setSame] = useState(!workspace.dataPath);
  const [chosen, setChosen] = useState<string | null>(null);
  const [copyThumbnails, setCopyThumbnails] = useState(true);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [cancelling, setCancelling] = useState(false);
  const resend = useRef<ReturnType<typeof setInterval> | null>(null);
  const sendCancel = () => void invokeLogged('db_cancel_relocate', {}).catch(() => undefined);
  const cancelMove = () => {
    setCancelling(true);
    sendCancel();
    resend.current ??= setInterval(sendCancel, CANCEL_RESEND_MS);
  };
  const plan = planMove(workspace, same, chosen);
  const overlap = !same && plan.problem === OVERLAP;

  const run = async () => {
    if (plan.problem || !plan.target) return setMessage(plan.problem);
    const target = normalizeFsPath(plan.target);
    setMessage(null);
    try {
      const collision = await pathCollision({ rootPath: workspace.rootPath, dataPath: target, excludeWorkspaceId: workspace.id });
      if (collision) {
        return setMessage(collision.candidate === 'dataPath'
          ? "This data folder overlaps another workspace's folder. Pick a separate location."
          : "This folder overlaps another workspace's content folder. Pick a separate location.");
      }
    } catch (error) {
      logger.error('[RELOCATE] checkWorkspacePathsAvailable failed:', error);
    }
    setBusy(true);
    overlayStack.getState().setCloseGuard(() => false);
    const store = workspaceStore.getState();
    const release = store.acquirePipelineLock();
    store.setFrontendPhase({
      label: 'Moving lumora data to the new folder',
      subLabel: copyThumbnails ? 'Moving the database, thumbnails, and backups.' : 'Moving the database and backups; thumbnails will regenerate.',
      onCancel: cancelMove,
    });
    const app = useAppStore.getState();
    app.setData(relocateTargetKey(workspace.id), target);
    const finish = () => {
      if (resend.current) clearInterval(resend.current);
      resend.current = null;
      setCancelling(false);
      useAppStore.getState().setData(relocateTargetKey(workspace.id), undefined);
      workspaceStore.getState().setFrontendPhase(null);
      release();
      overlayStack.getState().setCloseGuard(null);
    };
    try {
      await invokeLogged('db_relocate_workspace_data', { workspaceId: workspace.id, newDataDir: target, copyThumbnails });
    } catch (error) {
      finish();
      setBusy(false);
      const text = errorText(error);
      if (text === 'cancelled') {
        toast.success('Move cancelled. Your data folder is unchanged.');
      } else {
        logger.error('[RELOCATE] relocate failed:', text);
        toast.error(`Couldn't move the data folder: ${text}`);
        setMessage(`Nothing was moved: ${text}.`);
      }
      return;
    }
    try {
      const fresh = await rereadWorkspace(workspace);
      if (workspaceStore.getState().workspace?.id === workspace.id) workspaceStore.getState().setWorkspace(fresh);
    } catch (error) {
      logger.error('[RELOCATE] post-move workspace refresh failed:', error);
    }
    void queryClient.invalidateQueries({ queryKey: queryKeys.workspaces() });
    onMoved(same ? null : target);
    toast.success('Data folder moved');
    finish();
    overlayStack.getState().pop();
  };

  return (
    <div className="stack dialog" data-testid="move-data-folder">
      <h2>Move data folder</h2>
      <p className="muted">Move lumora's database, thumbnails, and backups to a separate folder, or back into your content folder. Your content folder's original files are left untouched.</p>
      <span className="section-title">Current data folder</span>
      <span className="mono">{dataRootOf(workspace)}</span>
      <label className="row">
        <input type="checkbox" checked={same} disabled={busy || multiRoot} onChange={(e) => setSame(e.target.checked)} />
        Same as workspace folder
      </label>
      {multiRoot && <span className="muted">This workspace has multiple content folders, which keep their data in a separate folder. Remove the other folders first to move data back into your content folder.</span>}
      {!same && (
        <TextField readOnly title="New data folder" id="move-data-path" value={chosen ?? ''} placeholder="Choose a folder for lumora's data"
          error={overlap ? OVERLAP : undefined} disabled={busy}
          onClick={() => void pickFolder().then((p) => { if (p) setChosen(p); })} />
      )}
      <label className="row">
        <input type="checkbox" checked={copyThumbnails} disabled={busy} onChange={(e) => setCopyThumbnails(e.target.checked)} />
        Move thumbnails to the new location
      </label>
      {!copyThumbnails && (
        <span className="muted">Thumbnails will be regenerated in the new folder when the workspace next opened. Your old lumora-thumbnails/ folder stays where it is until you delete it yourself.</span>
      )}
      {busy && <span className="muted" role="status">Moving… Your current data folder stays in use until the move is done.</span>}
      {message && <span className="field-error" role="alert">{message}</span>}
      <div className="row">
        {/* While the move runs this is the way to stop it: the progress card sits under the dialog. */}
        <FButton variant="outline" text={busy ? (cancelling ? 'Cancelling…' : 'Cancel move') : 'Cancel'} disabled={cancelling}
          onClick={() => {
            if (!busy) return overlayStack.getState().pop();
            cancelMove();
          }} />
        <FButton variant="primary" text="Move data folder" disabled={busy || plan.blocked}
          onClick={() => void run()} />
      </div>
    </div>
  );
}
