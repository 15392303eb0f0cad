// "Recover workspace" from a workspace card: restore a snapshot or import an archive.
import type { Workspace } from '../../libs/schema';
import { overlayStack } from '../../stores/overlayStack';
import { FButton } from '../../ui/controls';
import { openRestoreFromBackupPicker, recoverWorkspaceFromJson, type SelectWorkspace } from './recoveryFlows';

export function openRecoverWorkspace(workspace: Workspace, select: SelectWorkspace): void {
  const choose = (run: () => Promise<void>) => {
    overlayStack.getState().pop();
    void run();
  };
  overlayStack.getState().push(
    <div className="stack dialog" data-testid="recover-workspace">
      <h2>Recover workspace</h2>
      <p className="muted">Rebuild the metadata database for {workspace.name}. Your image files on disk aren't affected.</p>
      <button type="button" className="choice" onClick={() => choose(() => openRestoreFromBackupPicker(workspace, select))}>
        <strong>Restore from a backup</strong>
        <span className="muted">Roll back to one of lumora's automatic local snapshots. Best if the database was lost or corrupted.</span>
      </button>
      <button type="button" className="choice" onClick={() => choose(() => recoverWorkspaceFromJson(workspace, select))}>
        <strong>Recover from a JSON archive</strong>
        <span className="muted">Import a lumora-export-*.zip you saved earlier. Use this when you don't have a usable backup.</span>
      </button>
      <div className="row"><FButton variant="outline" text="Cancel" onClick={() => overlayStack.getState().pop()} /></div>
    </div>,
  );
}
