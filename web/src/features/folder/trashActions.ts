// The trash page's selection actions: restore, and delete from disk for good.
// A selected folder takes its trashed descendants along either way.
import { getEntitiesByIds } from '../../libs/db/operations';
import { joinPath } from '../../libs/db/paths';
import { findEntityAt } from '../../libs/fs';
import { logger } from '../../libs/logger';
import type { Entity } from '../../libs/schema';
import { selectionStore } from '../../stores/selectionStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { openConfirmDialog } from '../../ui/ConfirmDialog';
import { toast } from '../../ui/toast';
import { itemsLabel } from '../../shared/pickers/pickerMoves';
import { deleteForGood, keptMessage } from '../../shared/items/emptyTrash';
import { expandFoldersForTrash, restoreEntities } from '../../shared/items/trash';

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

async function expandedSelection(ids: string[], workspaceId: string): Promise<Entity[]> {
  const unique = [...new Set(ids)];
  const entities = await getEntitiesByIds(unique);
  return expandFoldersForTrash(entities, workspaceId, true);
}

/**
 * Where restored items landed in a folder that is not in the library (still
 * in the Trash, or gone): those folders' paths, so the toast can say where.
 */
export async function foldersNotInLibrary(restored: Entity[], workspaceId: string): Promise<string[]> {
  const restoredFolders = new Set(restored.filter((e) => e.kind === 'directory').map((e) => `${e.rootId || workspaceId}\u0000${joinPath(String(e.path ?? '/'), String(e.name ?? ''))}`));
  const parents = new Map<string, { path: string; rootId: string }>();
  for (const e of restored) {
    const path = typeof e.path === 'string' ? e.path : '/';
    if (path === '/' || path === '') continue;
    const rootId = (typeof e.rootId === 'string' && e.rootId) || workspaceId;
    const key = `${rootId}\u0000${path}`;
    if (!restoredFolders.has(key)) parents.set(key, { path, rootId });
  }
  const missing: string[] = [];
  for (const { path, rootId } of parents.values()) {
    const cut = path.lastIndexOf('/');
    const parent = cut <= 0 ? '/' : path.slice(0, cut);
    const name = path.slice(cut + 1);
    if (!(await findEntityAt(workspaceId, parent, name, { rootId }))) missing.push(path);
  }
  return missing.sort();
}

/** The toast's second line for items restored into folders outside the library. */
export function restoredWhereNote(paths: string[]): string | null {
  if (paths.length === 0) return null;
  const shown = paths.slice(0, 3).map((p) => `"${p}"`).join(', ');
  const more = paths.length > 3 ? ` and ${paths.length - 3} more` : '';
  return `Restored into ${paths.length === 1 ? 'a folder' : 'folders'} not in the library: ${shown}${more}. Restore ${paths.length === 1 ? 'that folder' : 'those folders'} to see ${paths.length === 1 ? 'it' : 'them'} in the navigator.`;
}

export async function restoreSelection(ids: string[]): Promise<void> {
  const ws = workspaceStore.getState().workspace;
  if (!ws || ids.length === 0) return;
  const n = new Set(ids).size;
  try {
    const list = await expandedSelection(ids, ws.id);
    await restoreEntities(list, ws.id);
    selectionStore.getState().clear();
    toast.success(`Restored ${itemsLabel(n)}`);
    const note = restoredWhereNote(await foldersNotInLibrary(list, ws.id).catch(() => []));
    if (note) toast.neutral(note, { duration: 10_000 });
  } catch (error) {
    logger.error('[Trash] Restore failed:', error);
    toast.error(`Couldn't restore: ${errorText(error)}`);
  }
}

/**
 * Asks first; on confirm deletes the files and folders from disk, then the
 * rows of those that are gone. The disk delete logs a file it could not
 * remove and still answers success: such a row stays in the Trash, or the
 * file would come back at the next index as a new item without its tags.
 */
export function deleteSelectionPermanently(ids: string[]): void {
  const ws = workspaceStore.getState().workspace;
  if (!ws || ids.length === 0) return;
  const n = new Set(ids).size;
  openConfirmDialog({
    title: 'Delete permanently?',
    description: `This will permanently delete ${itemsLabel(n)} from your disk. This cannot be undone.`,
    confirmLabel: 'Delete Permanently',
    onConfirm: async () => {
      try {
        const { kept } = await deleteForGood(await expandedSelection(ids, ws.id), ws);
        selectionStore.getState().clear();
        if (kept === 0) toast.success(`Permanently deleted ${itemsLabel(n)}`);
        else toast.error(keptMessage(kept));
      } catch (error) {
        // The confirmation stays open for another try.
        logger.error('[Trash] Permanent delete failed:', error);
        toast.error(`Couldn't delete: ${errorText(error)}`);
        throw error;
      }
    },
  });
}
