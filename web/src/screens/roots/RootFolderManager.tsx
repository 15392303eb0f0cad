// The content folders of a workspace that keeps its data in a separate
// folder: rename, re-point, remove and add, each straight to the back end.
import { useState } from 'react';
import { native } from '../../libs/native';
import { logger } from '../../libs/logger';
import { folderBaseName, parseRoots, rootLabel, type RootEntry } from '../../libs/roots';
import type { Workspace } from '../../libs/schema';
import { FButton, Spinner } from '../../ui/controls';
import { toast } from '../../ui/toast';
import { confirmByTyping } from '../TypeToConfirm';
import { pickFolder } from '../pickFolder';
import { AliasEditor } from './AliasEditor';
import { askConfirm } from './askConfirm';
import { addRoot, contentRootMatch, errorText, isOpenWorkspace, looksDifferent, removeRoot, repointRoot, setRootAlias } from './rootOps';

type Busy = { rootId: string } | { adding: string } | null;

export function RootFolderManager({ workspace, userId }: { workspace: Workspace; userId: string }) {
  const [roots, setRoots] = useState<RootEntry[]>(() => parseRoots(workspace));
  const [busy, setBusy] = useState<Busy>(null);
  const [editing, setEditing] = useState<string | null>(null);
  const open = isOpenWorkspace(workspace.id);

  const guarded = async (next: Busy, work: () => Promise<RootEntry[] | null>, logLine: string, toastPrefix: string) => {
    setBusy(next);
    try {
      const list = await work();
      if (list) setRoots(list);
    } catch (error) {
      logger.error(logLine, error);
      toast.error(`${toastPrefix}: ${errorText(error)}`);
    } finally {
      setBusy(null);
    }
  };

  const commitAlias = (root: RootEntry, alias: string | null) => {
    setEditing(null);
    if ((root.alias ?? null) === alias) return;
    void guarded({ rootId: root.id }, () => setRootAlias(workspace.id, root.id, alias), '[multi-root] alias failed', "Couldn't rename root");
  };

  const repoint = async (root: RootEntry) => {
    const path = await pickFolder();
    if (!path) return;
    await guarded({ rootId: root.id }, async () => {
      if (!(await native().fs.exists(path).catch(() => false))) {
        toast.error("That folder isn't reachable on this machine");
        return null;
      }
      const match = await contentRootMatch(workspace.id, path, root.id);
      if (looksDifferent(match)) {
        const ok = await askConfirm({
          title: 'This folder looks different',
          body: `Only ${match!.matched} of ${match!.sampled} sampled files were found under the new folder. Re-point anyway?`,
          action: 'Re-point',
        });
        if (!ok) return null;
      }
      const list = await repointRoot(workspace.id, root.id, path);
      toast.success(`Root re-pointed to ${path}`);
      return list;
    }, '[multi-root] repoint failed', "Couldn't re-point root");
  };

  const remove = (root: RootEntry) => {
    const label = rootLabel(root, roots);
    confirmByTyping({
      title: `Remove “${label}”?`,
      body: "All indexed content, tags, ratings, canvases, and thumbnails for this folder will be permanently removed from lumora's database. Your files on disk are NOT touched. This can't be undone.",
      word: label,
      prompt: `Type “${label}” to confirm`,
      action: 'Remove root',
      run: () => guarded({ rootId: root.id }, async () => {
        const list = await removeRoot(workspace.id, root.id);
        toast.success(`Root folder “${label}” removed`);
        return list;
      }, '[multi-root] delete failed', "Couldn't remove root"),
    });
  };

  const add = async () => {
    const path = await pickFolder();
    if (!path) return;
    await guarded({ adding: path }, async () => {
      const list = await addRoot(workspace.id, userId, path, roots);
      const added = list[list.length - 1]!;
      toast.success(open ? `Root folder added. Indexed ${rootLabel(added, list)}.` : 'Root folder added. It will be indexed next time you open this workspace.', 3000);
      return list;
    }, '[multi-root] add failed', "Couldn't add root folder");
  };

  return (
    <div className="stack" data-testid="root-manager">
      {roots.map((root) => {
        const rowBusy = busy !== null && 'rootId' in busy && busy.rootId === root.id;
        return (
          <div className="folder-row" key={root.id} data-testid="root-row">
            {editing === root.id ? (
              <AliasEditor initial={root.alias ?? ''} placeholder={folderBaseName(root.path)}
                onCommit={(alias) => commitAlias(root, alias)} onCancel={() => setEditing(null)} />
            ) : (
              <span className="grow"><strong>{rootLabel(root, roots)}</strong> <span className="muted">{root.path}</span></span>
            )}
            {rowBusy ? <Spinner size="sm" /> : (
              <>
                <FButton size="sm" variant="outline" text="Edit alias" disabled={busy !== null} onClick={() => setEditing(root.id)} />
                <FButton size="sm" variant="outline" text="Re-point" disabled={busy !== null} onClick={() => void repoint(root)} />
                {roots.length >= 2 && <FButton size="sm" variant="outline" text="Remove folder" disabled={busy !== null} onClick={() => remove(root)} />}
              </>
            )}
          </div>
        );
      })}
      {busy !== null && 'adding' in busy && (
        <div className="folder-row" data-testid="root-adding">
          <span className="grow muted">{open ? 'Adding and indexing' : 'Adding'} {busy.adding}</span>
          <Spinner size="sm" />
        </div>
      )}
      <FButton size="sm" variant="outline" text="Add another folder" disabled={busy !== null} onClick={() => void add()} />
      {!open && <span className="muted">New folders are indexed the next time you open this workspace.</span>}
    </div>
  );
}
