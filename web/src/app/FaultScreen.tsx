// What the gate shows when a workspace could not be opened: why, where, and
// the ways out (retry, point at the moved folder, restore, go back).
import { useEffect, useState } from 'react';
import { logger } from '../libs/logger';
import { native } from '../libs/native';
import type { Workspace } from '../libs/schema';
import { invokeLogged } from '../libs/db/client';
import { getDbNative } from '../libs/db/facade';
import { queryClient, queryKeys } from '../libs/db/queryKeys';
import { parseRoots } from '../libs/roots';
import { confirmByTyping } from '../screens/TypeToConfirm';
import { openRepointContentFolder } from '../screens/roots/RepointContentFolderDialog';
import { openRepointDataFolder } from '../screens/roots/RepointDataFolderDialog';
import { errorText, rereadWorkspace } from '../screens/roots/rootOps';
import { toast } from '../ui/toast';
import { loadBackups, openRestoreFromBackupPicker, recoverWorkspaceFromJson, type SelectWorkspace } from '../screens/recovery/recoveryFlows';
import { dataRootOf, workspaceStore, type WorkspaceFault } from '../stores/workspaceStore';
import { FButton, Tooltip } from '../ui/controls';
import { closeWorkspace, openWorkspace, pathExists } from '../screens/workspace/openWorkspace';

const messageOf = (error: unknown) => errorText(error);

/** Stores pipeline state `none` and a fresh record, then opens the workspace again. */
async function reopenFresh(workspace: Workspace, change: Partial<Workspace>): Promise<void> {
  const db = await getDbNative();
  const fresh = await rereadWorkspace(workspace);
  await db.update.any({ ...fresh, ...change, pipelineState: 'none' });
  await queryClient.invalidateQueries({ queryKey: queryKeys.workspaces() });
  const updated = await rereadWorkspace(workspace);
  workspaceStore.getState().setWorkspaceFault(null);
  await openWorkspace(updated);
}

function resetFromContent(workspace: Workspace): void {
  if (parseRoots(workspace).length > 1) {
    toast.error("This workspace has multiple root folders, so its data folder can't move back into a content folder. Reconnect the data folder, restore from a backup, or remove the extra roots first.");
    return;
  }
  confirmByTyping({
    title: 'Reset this workspace?',
    body: "This rebuilds the workspace index from your content folder and moves lumora's data folder back into it. Your image files are safe, but the existing metadata database (tags, descriptions, ratings) for the unreachable data folder is discarded. Only do this if you can't reconnect the data folder and don't have a backup.",
    word: workspace.name,
    prompt: `Type "${workspace.name}" to confirm`,
    action: 'Reset workspace',
    run: async () => {
      try {
        await reopenFresh(workspace, { dataPath: null });
        toast.success('Workspace reset. Rebuilding from your content folder.');
      } catch (error) {
        logger.error('[FAULT] reset failed:', error);
        toast.error(`Reset failed: ${messageOf(error)}`);
      }
    },
  });
}

function rebuildFromFiles(workspace: Workspace): void {
  confirmByTyping({
    title: 'Rebuild this workspace from your files?',
    body: "This discards the corrupt metadata database (tags, descriptions, ratings) and rebuilds the index from your content folder. Your image files are safe. Only do this if you can't restore from a backup.",
    word: workspace.name,
    prompt: `Type "${workspace.name}" to confirm`,
    action: 'Rebuild from files',
    run: async () => {
      try {
        await invokeLogged('backup_discard_corrupt_workspace_db', { workspaceRoot: dataRootOf(workspace) });
        toast.neutral('Rebuilding workspace from your files...');
        await reopenFresh(workspace, {});
      } catch (error) {
        logger.error('[FAULT] rebuild from content failed:', error);
        toast.error(`Rebuild failed: ${messageOf(error)}`);
      }
    },
  });
}

const select: SelectWorkspace = (w) => (w ? openWorkspace(w) : closeWorkspace());

function useRestorableCount(workspace: Workspace, enabled: boolean): number | null {
  const [count, setCount] = useState<number | null>(null);
  useEffect(() => {
    if (!enabled) return;
    let live = true;
    loadBackups(workspace).then(
      ({ backups, schemaVersion }) => live && setCount(backups.filter((b) => b.manifest.schemaVersion <= schemaVersion).length),
      (error: unknown) => { logger.error('[FAULT] backup probe failed:', error); if (live) setCount(0); },
    );
    return () => { live = false; };
  }, [workspace, enabled]);
  return count;
}

export function FaultScreen({ fault }: { fault: WorkspaceFault }) {
  const { kind, workspace } = fault;
  const [retrying, setRetrying] = useState(false);
  const [contentThere, setContentThere] = useState<boolean | null>(null);
  const backups = useRestorableCount(workspace, kind === 'db-corrupt');
  const dataRoot = dataRootOf(workspace);

  useEffect(() => {
    let live = true;
    pathExists(workspace.rootPath).then((there) => live && setContentThere(there), () => live && setContentThere(false));
    return () => { live = false; };
  }, [workspace.rootPath]);

  const back = () => workspaceStore.getState().setWorkspaceFault(null);
  const retry = async () => {
    setRetrying(true);
    try {
      workspaceStore.getState().setWorkspaceFault(null);
      await openWorkspace(workspace);
    } catch (error) {
      logger.error('[FAULT] retry failed:', error);
    } finally {
      setRetrying(false);
    }
  };
  const retryButton = <FButton variant="primary" text={retrying ? 'Checking...' : 'Retry'} disabled={retrying} onClick={() => void retry()} />;

  let title: string;
  let text: string;
  let label: string;
  let path: string;
  let actions: React.ReactNode;
  let footer: React.ReactNode = null;
  if (kind === 'content-offline') {
    title = 'Your content folder is offline';
    text = workspace.dataPath
      ? `lumora can't reach the content folder for ${workspace.name}. Your thumbnails and metadata are safe in their own data folder, but the original files aren't reachable. Reconnect the drive and retry, or point lumora at the new location if the folder moved.`
      : `lumora can't reach the folder for ${workspace.name}, which holds its files and lumora's data. If you moved it, point lumora at the new location to restore everything; otherwise reconnect the drive and retry.`;
    label = 'Content folder';
    path = workspace.rootPath;
    actions = (
      <>
        {retryButton}
        <FButton variant="outline" text="Point to folder" onClick={() => openRepointContentFolder(workspace, (updated) => { back(); void openWorkspace(updated); })} />
      </>
    );
  } else if (kind === 'data-unavailable') {
    title = "Lumora's data folder isn't available";
    text = "lumora keeps this workspace's database, thumbnails, and backups in a separate data folder, and it can't be reached. Your image files are safe. Reconnect the drive and retry, point lumora at the folder if it moved, or restore from a backup.";
    label = 'Data folder';
    path = dataRoot;
    actions = (
      <>
        {retryButton}
        <FButton variant="outline" text="Point to folder" onClick={() => openRepointDataFolder(workspace, (updated) => { back(); void openWorkspace(updated); })} />
        <FButton variant="outline" text="Import from backup..." onClick={() => void recoverWorkspaceFromJson(workspace, select)} />
      </>
    );
    if (contentThere === false) footer = <span className="muted">Your content folder is also offline. Reconnect it to rebuild this workspace from your files.</span>;
    else if (contentThere) footer = <div className="row fault-footer"><span className="muted">Can't reconnect and have no backup?</span><FButton size="sm" variant="danger" text="Reset from content..." onClick={() => resetFromContent(workspace)} /></div>;
  } else {
    title = "This workspace's database couldn't be opened";
    text = `lumora couldn't open the metadata database for ${workspace.name}. Your image files on disk are safe — only the database (tags, descriptions, ratings) is affected. This usually happens when the workspace's data folder lives in a cloud-synced folder (Google Drive, Dropbox, OneDrive), which can corrupt the database file mid-sync. Restoring from a backup fixes it; afterwards, consider keeping the data folder out of the synced location.`;
    label = 'Data folder';
    path = dataRoot;
    const restore = (
      <FButton variant="primary" text={backups === null ? 'Checking backups...' : backups === 0 ? 'No backup found' : 'Restore from backup'}
        disabled={!backups} onClick={() => void openRestoreFromBackupPicker(workspace, select)} />
    );
    actions = (
      <>
        {backups === 0 ? <Tooltip content="No restorable backup found for this workspace."><span>{restore}</span></Tooltip> : restore}
        {retryButton}
        <FButton variant="outline" text="Open data folder" onClick={() => void native().openPath(dataRoot).catch(() => undefined)} />
        <FButton variant="outline" text="Import from JSON archive..." onClick={() => void recoverWorkspaceFromJson(workspace, select)} />
      </>
    );
    footer = <div className="row fault-footer"><span className="muted">No backup to restore?</span><FButton size="sm" variant="danger" text="Rebuild from files..." onClick={() => rebuildFromFiles(workspace)} /></div>;
  }

  return (
    <div className="screen fade-in fault-screen" data-testid="fault-screen">
      <div className="centered">
        <div className="stack dialog" role="alert">
          <h2>{title}</h2>
          <p>{text}</p>
          <span className="section-title">{label}</span>
          <span className="mono">{path}</span>
          <div className="row">{actions}</div>
          {footer}
          <FButton variant="ghost" text="Back to workspaces" onClick={back} />
        </div>
      </div>
    </div>
  );
}
