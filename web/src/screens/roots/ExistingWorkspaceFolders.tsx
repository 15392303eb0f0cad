// The folder sections of the form for an existing workspace: its content
// folders (the root manager when data lives apart) and where its data lives.
import { useState } from 'react';
import { logger } from '../../libs/logger';
import { folderBaseName, parseRoots, rootLabel, type RootEntry } from '../../libs/roots';
import type { Workspace } from '../../libs/schema';
import { dataRootOf, workspaceStore } from '../../stores/workspaceStore';
import { FButton, Spinner } from '../../ui/controls';
import { toast } from '../../ui/toast';
import { AliasEditor } from './AliasEditor';
import { openMoveDataFolder } from './MoveDataFolderDialog';
import { openRepointContentFolder } from './RepointContentFolderDialog';
import { RootFolderManager } from './RootFolderManager';
import { errorText, setRootAlias } from './rootOps';

/** Whether the data folder may move now: never while this workspace indexes. */
export function canMoveData(workspace: Workspace, openId: string | undefined, pipelineActive: boolean): boolean {
  if (openId === workspace.id && pipelineActive) return false;
  return !workspace.pipelineState || workspace.pipelineState === 'done';
}

function SingleFolder({ workspace, onChange }: { workspace: Workspace; onChange: (w: Workspace) => void }) {
  const [roots, setRoots] = useState<RootEntry[]>(() => parseRoots(workspace));
  const [editing, setEditing] = useState(false);
  const [busy, setBusy] = useState(false);
  const root = roots[0]!;

  const commit = async (alias: string | null) => {
    setEditing(false);
    if ((root.alias ?? null) === alias) return;
    setBusy(true);
    try {
      setRoots(await setRootAlias(workspace.id, workspace.id, alias));
    } catch (error) {
      logger.error('[WORKSPACE] set root alias failed', error);
      toast.error(`Couldn't rename folder: ${errorText(error)}`);
    } finally {
      setBusy(false);
    }
  };

  return (
    <>
      <div className="folder-row" data-testid="primary-folder">
        {editing
          ? <AliasEditor initial={root.alias ?? ''} placeholder={folderBaseName(root.path)} onCommit={(a) => void commit(a)} onCancel={() => setEditing(false)} />
          : <span className="grow"><strong>{rootLabel(root, roots)}</strong> <span className="muted">{root.path}</span></span>}
        {busy ? <Spinner size="sm" /> : (
          <>
            <FButton size="sm" variant="outline" text="Edit alias" onClick={() => setEditing(true)} />
            <FButton size="sm" variant="outline" text="Re-point" onClick={() => openRepointContentFolder(workspace, (w) => { setRoots(parseRoots(w)); onChange(w); })} />
          </>
        )}
      </div>
      <FButton size="sm" variant="outline" text="Add another folder" disabled />
      <span className="muted">Multiple folders need app data in a separate folder. Move it below to unlock.</span>
    </>
  );
}

export function ExistingWorkspaceFolders({ workspace: initial }: { workspace: Workspace }) {
  const [workspace, setWorkspace] = useState(initial);
  const openId = workspaceStore((s) => s.workspace?.id);
  const pipelineActive = workspaceStore((s) => s.pipelineActive);
  const movable = canMoveData(workspace, openId, pipelineActive);
  return (
    <>
      <div className="stack">
        <span className="section-title">Content folders</span>
        <span className="muted">Your files stay in place. lumora indexes them when the workspace opens.</span>
        {workspace.dataPath
          ? <RootFolderManager key={workspace.dataPath} workspace={workspace} userId={workspace.userId} />
          : <SingleFolder key={workspace.rootPath} workspace={workspace} onChange={setWorkspace} />}
      </div>
      <div className="stack">
        <span className="section-title">App data</span>
        <span className="muted">Database, thumbnails, and backups. Your original files stay untouched.</span>
        <div className="folder-row" data-testid="data-folder">
          <span className="grow"><strong>{workspace.dataPath ? 'Separate folder' : 'In your content folder'}</strong> <span className="muted">{dataRootOf(workspace)}</span></span>
          <FButton size="sm" variant="outline" text="Move" disabled={!movable}
            onClick={() => openMoveDataFolder(workspace, (dataPath) => setWorkspace((w) => ({ ...w, dataPath })))} />
        </div>
        {!movable && <span className="muted">Finish indexing before moving the data folder.</span>}
      </div>
    </>
  );
}
