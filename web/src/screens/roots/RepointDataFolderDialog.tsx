// "Point lumora at your data folder": remembers where a moved data folder is
// now. Nothing is copied.
import { useState } from 'react';
import { getDbNative } from '../../libs/db/facade';
import { queryClient, queryKeys } from '../../libs/db/queryKeys';
import { logger } from '../../libs/logger';
import { native } from '../../libs/native';
import type { Workspace } from '../../libs/schema';
import { overlayStack } from '../../stores/overlayStack';
import { dataRootOf } from '../../stores/workspaceStore';
import { FButton, TextField } from '../../ui/controls';
import { toast } from '../../ui/toast';
import { pickFolder } from '../pickFolder';
import { usePathEndInView } from './pathField';
import { errorText, overlapsRoots, pathCollision, rereadWorkspace } from './rootOps';

export function openRepointDataFolder(workspace: Workspace, onDone: (updated: Workspace) => void): void {
  overlayStack.getState().push(<RepointDataFolderDialog workspace={workspace} onDone={onDone} />);
}

/** Why `path` can't be the data folder, or null. */
export async function dataFolderRefusal(workspace: Workspace, path: string | null): Promise<string | null> {
  if (!path) return 'Choose the folder your lumora data is in.';
  if (overlapsRoots(workspace, path)) return "The data folder can't be inside one of your content folders. Pick a separate location.";
  if (!(await native().fs.exists(path))) return "That folder isn't reachable. Pick the folder your data is in.";
  const collision = await pathCollision({ rootPath: workspace.rootPath, dataPath: path, excludeWorkspaceId: workspace.id });
  if (collision) {
    return collision.candidate === 'dataPath'
      ? "This folder overlaps another workspace's folder. Pick a separate location."
      : "This folder overlaps another workspace's content folder.";
  }
  return null;
}

function RepointDataFolderDialog({ workspace, onDone }: { workspace: Workspace; onDone: (updated: Workspace) => void }) {
  const [path, setPath] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const field = usePathEndInView(path);
  const choose = () => void pickFolder().then((p) => { if (p) setPath(p); });

  const run = async () => {
    setBusy(true);
    setMessage(null);
    try {
      const refused = await dataFolderRefusal(workspace, path);
      if (refused) return setMessage(refused);
      const db = await getDbNative();
      const fresh = await rereadWorkspace(workspace);
      await db.update.any({ ...fresh, dataPath: path! });
      void queryClient.invalidateQueries({ queryKey: queryKeys.workspaces() });
      const updated = await rereadWorkspace(workspace);
      overlayStack.getState().pop();
      onDone(updated);
      toast.success('Data folder re-pointed');
    } catch (error) {
      logger.error('[REPOINT] re-point failed:', error);
      setMessage(errorText(error));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="stack dialog" data-testid="repoint-data">
      <h2>Point lumora at your data folder</h2>
      <p className="muted">Choose the folder that holds lumora's database and thumbnails for this workspace. Nothing is copied — lumora just remembers the new location.</p>
      <span className="section-title">Configured (not found)</span>
      <span className="mono">{dataRootOf(workspace)}</span>
      <TextField ref={field} readOnly title="Data folder location" id="repoint-data-path" value={path ?? ''} placeholder="Choose a folder"
        onClick={choose} onKeyDown={(e) => { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); choose(); } }} />
      {message && <span className="field-error" role="alert">{message}</span>}
      <div className="row dialog-actions">
        <FButton variant="outline" text="Cancel" disabled={busy} onClick={() => overlayStack.getState().pop()} />
        <FButton variant="primary" text={busy ? 'Re-pointing...' : 'Use this folder'} disabled={busy} onClick={() => void run()} />
      </div>
    </div>
  );
}
