// Moving the selected items through the folder picker.
import { getEntitiesByIds } from '../../libs/db/operations';
import type { DestinationFolder } from '../../libs/fs';
import { logger } from '../../libs/logger';
import { parseRoots, rootLabel } from '../../libs/roots';
import type { Entity } from '../../libs/schema';
import { withNavigatorLocked } from '../../stores/navigatorLock';
import { selectionStore } from '../../stores/selectionStore';
import { tabStateOf, updateTabHistoryItem } from '../../stores/tabHistory';
import { useAppStore } from '../../stores/appStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { enforceFolderLocality } from '../items/dropOperations';
import { moveEntities, requireSomeMoved } from '../items/moves';
import { withProgressModal } from '../items/progress';
import { openFolderPicker } from './FolderPicker';

const WORKSPACE_ROOT = '__workspace_root__';

export const itemsLabel = (n: number): string => `${n} item${n === 1 ? '' : 's'}`;

/** What the picker offers: moved folders hidden, a shared parent (or root) disabled and preselected. */
export function bulkMovePickerOptions(entities: Entity[], primaryRootId: string): { excludeIds: string[]; disabledIds: string[]; initialSelectedId: string | null } {
  const excludeIds = entities.filter((e) => e.kind === 'directory').map((e) => e.id);
  const parents = new Set(entities.map((e) => (e.parentId as string | null | undefined) ?? null));
  const disabledIds: string[] = [];
  let initialSelectedId: string | null = null;
  if (parents.size === 1) {
    const parent = [...parents][0]!;
    if (parent) {
      disabledIds.push(parent);
      initialSelectedId = parent;
    } else {
      const rootsOf = new Set(entities.map((e) => (e.rootId as string | null | undefined) || primaryRootId));
      if (rootsOf.size === 1) {
        const root = [...rootsOf][0]!;
        disabledIds.push(root === primaryRootId ? WORKSPACE_ROOT : root);
      }
    }
  }
  return { excludeIds, disabledIds, initialSelectedId };
}

/** Opens the picker for the selected ids and moves them to the chosen folder or root. */
export async function bulkMoveWithPicker(ids: string[]): Promise<void> {
  const workspace = workspaceStore.getState().workspace;
  if (!workspace || ids.length === 0) return;
  const entities = await getEntitiesByIds([...new Set(ids)]);
  if (entities.length === 0) return;
  const roots = parseRoots(workspace);
  const primary = roots[0]?.id ?? workspace.id;
  const n = entities.length;
  openFolderPicker({
    title: `Move ${itemsLabel(n)}`,
    ...bulkMovePickerOptions(entities, primary),
    onSelect: (folder, rootId) => {
      const root = roots.find((r) => r.id === rootId);
      const destination: DestinationFolder = folder
        ? { id: folder.id, path: String(folder.path ?? '/'), name: String(folder.name ?? ''), rootId: (folder.rootId as string | null) ?? null }
        : { path: '/', name: '', rootId: rootId === primary ? null : rootId };
      const shown = folder ? String(folder.name) : root ? rootLabel(root, roots) : 'the root folder';
      // After the picker has closed: the progress modal goes on the same stack.
      queueMicrotask(() => void moveAll(entities, destination, shown, workspace.id, workspace.rootPath));
    },
  });
}

async function moveAll(entities: Entity[], destination: DestinationFolder, shown: string, workspaceId: string, contentRoot: string): Promise<void> {
  const n = entities.length;
  const destPath = destination.path === '/' && !destination.name ? '/' : `${destination.path === '/' ? '' : destination.path}/${destination.name}`;
  await withProgressModal(async ({ report, signal }) => {
    const result = await withNavigatorLocked(async () => {
      selectionStore.getState().setLocked(true);
      try {
        return await moveEntities({ entities, destDir: destination, destPath, workspaceId, workspacePath: contentRoot, onProgress: report, signal });
      } finally {
        selectionStore.getState().setLocked(false);
      }
    });
    requireSomeMoved(result);
    // Open tabs of moved items follow them.
    const tabs = tabStateOf(useAppStore.getState().data, workspaceId);
    for (const e of result.succeeded) {
      if (tabs.tabs.some((t) => t.id === e.id)) updateTabHistoryItem(workspaceId, e.id, { path: destPath, rootId: destination.rootId ?? null });
    }
    await enforceFolderLocality(result.succeeded, 'bulkMoveEntitiesWithPicker');
    selectionStore.getState().clear();
    return { moved: result.succeeded.length, failed: result.failed.length, cancelled: signal.aborted && result.succeeded.length + result.failed.length < n };
  }, {
    title: `Moving ${itemsLabel(n)}`,
    description: `Moving to "${shown}"...`,
    success: (r) => r.failed > 0 ? `Moved ${r.moved} of ${n} items to "${shown}" (${r.failed} failed)`
      : r.cancelled ? `Moved ${r.moved} of ${n} items to "${shown}" (cancelled)`
        : `Moved ${itemsLabel(r.moved)} to "${shown}"`,
    error: (e) => {
      logger.error('[bulkMove] move failed:', e);
      return (e instanceof Error && e.message) || 'Failed to move items';
    },
  });
}
