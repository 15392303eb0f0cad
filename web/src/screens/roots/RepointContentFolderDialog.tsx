// "Content folder moved?": points a workspace's primary content folder at
// the place its files are now, after checking they really are there.
import { useState } from 'react';
import { getDbNative } from '../../libs/db/facade';
import { invokeLogged } from '../../libs/db/client';
import { logger } from '../../libs/logger';
import { native } from '../../libs/native';
import { parseRoots } from '../../libs/roots';
import type { Workspace } from '../../libs/schema';
import { overlayStack } from '../../stores/overlayStack';
import { FButton, TextField } from '../../ui/controls';
import { toast } from '../../ui/toast';
import { pickFolder } from '../pickFolder';
import { usePathEndInView } from './pathField';
import { contentRootMatch, errorText, looksDifferent, repointRoot, rereadWorkspace, type Collision } from './rootOps';

export function openRepointContentFolder(workspace: Workspace, onDone: (updated: Workspace) => void): void {
  overlayStack.getState().push(<RepointContentFolderDialog workspace={workspace} onDone={onDone} />);
}

/** The reason the folder can't become the content folder, or null. */
async function refusal(workspace: Workspace, path: string | null): Promise<string | null> {
  if (!path) return 'Choose the folder your files are in.';
  if (!(await native().fs.exists(path))) return "That folder isn't reachable. Pick the folder your files are in.";
  const collision = await invokeLogged<Collision | null>('db_check_repoint_content_root', { workspaceId: workspace.id, newRoot: path });
  if (collision) {
    return collision.candidate === 'dataPath'
      ? "This folder overlaps lumora's data folder for this workspace. Pick the content folder."
      : "This folder overlaps another workspace's folder. Pick a separate location.";
  }
  if (workspace.dataPath) {
    const primary = parseRoots(workspace)[0]!;
    if (looksDifferent(await contentRootMatch(workspace.id, path, primary.id))) {
      return "That folder doesn't hold this workspace's files. If it's a different set of images, create a new workspace instead.";
    }
  } else {
    const peek = await invokeLogged<{ workspaceId?: string | null } | null>('db_peek_workspace_id', { workspaceRoot: path });
    if (peek?.workspaceId !== workspace.id) {
      return "That folder doesn't hold this workspace's library. If it's a different set of images, create a new workspace instead.";
    }
  }
  return null;
}

function RepointContentFolderDialog({ workspace, onDone }: { workspace: Workspace; onDone: (updated: Workspace) => void }) {
  const [path, setPath] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const field = usePathEndInView(path);
  const choose = () => void pickFolder().then((p) => { if (p) setPath(p); });
  const current = parseRoots(workspace)[0]!.path;

  const run = async () => {
    setBusy(true);
    setMessage(null);
    try {
      const refused = await refusal(workspace, path);
      if (refused) return setMessage(refused);
      const fresh = await rereadWorkspace(workspace);
      if (typeof fresh.roots === 'string' && fresh.roots.trim() !== '') {
        await repointRoot(fresh.id, parseRoots(fresh)[0]!.id, path!);
      } else {
        const db = await getDbNative();
        await db.update.any({ ...fresh, rootPath: path! });
      }
      const updated = await rereadWorkspace(workspace);
      overlayStack.getState().pop();
      onDone(updated);
      toast.success('Content folder updated');
    } catch (error) {
      logger.error('[REPOINT-CONTENT] re-point failed:', error);
      setMessage(errorText(error));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="stack dialog" data-testid="repoint-content">
      <h2>Content folder moved?</h2>
      <p className="muted">Choose where this workspace's files are now. lumora keeps all your tags, descriptions, ratings, and canvases; it just updates the location. For a different set of items, create a new workspace instead.</p>
      <span className="section-title">Current content folder</span>
      <span className="mono">{current}</span>
      <TextField ref={field} readOnly title="New location" id="repoint-content-path" value={path ?? ''} placeholder="Choose a folder"
        onClick={choose} onKeyDown={(e) => { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); choose(); } }} />
      {message && <span className="field-error" role="alert">{message}</span>}
      <div className="row dialog-actions">
        <FButton variant="outline" text="Cancel" disabled={busy} onClick={() => overlayStack.getState().pop()} />
        <FButton variant="primary" text={busy ? 'Updating...' : 'Use this folder'} disabled={busy} onClick={() => void run()} />
      </div>
    </div>
  );
}
