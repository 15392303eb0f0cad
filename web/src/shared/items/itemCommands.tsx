// What the item menus do: rename, move, trash with undo, favourite, copy the
// path or the picture, reveal, open in a window, folder cover. Every action
// re-reads its item first; a vanished item gives the unavailable toast and
// writes nothing.
import { getDbNative } from '../../libs/db/facade';
import { invokeLogged } from '../../libs/db/client';
import { getEntitiesByIds } from '../../libs/db/operations';
import { joinPath } from '../../libs/db/paths';
import { queryClient, queryKeys } from '../../libs/db/queryKeys';
import { entityContentBase, renameEntityWithDb } from '../../libs/fs';
import { logger } from '../../libs/logger';
import { native } from '../../libs/native';
import { isHeicName, isRawName, parseRoots, rootLabel, thumbnailPath } from '../../libs/roots';
import type { Entity } from '../../libs/schema';
import { openSourceUrl } from '../../libs/sourceUrl';
import { openPopout } from '../popout/registry';
import { overlayStack } from '../../stores/overlayStack';
import { selectionStore } from '../../stores/selectionStore';
import { updateTabHistoryItem } from '../../stores/tabHistory';
import { dataRootOf, workspaceStore } from '../../stores/workspaceStore';
import { toast, UNDO_WINDOW_MS } from '../../ui/toast';
import { openFolderPicker } from '../pickers/FolderPicker';
import { confirmDialog, RenameDialog } from './dialogs';
import { DROP_UNDO_MS } from './executeDrop';
import { errorText, folderDestination, moveEntities, originalOf, rootPseudoDirectory, undoMove } from './moves';
import { restoreEntities, trashEntities } from './trash';

export type ItemKind = 'image' | 'directory' | 'canvas';

// ---- where the page is --------------------------------------------------

export interface PageLocation { pathname: string; search: string }
interface Navigator { location: () => PageLocation; go: (to: string, replace?: boolean) => void }
let nav: Navigator | null = null;
/** The frame hands over its router once; item commands follow the page with it. */
export function setItemNavigator(next: Navigator | null): void { nav = next; }
export const itemPageLocation = (): PageLocation | null => nav?.location() ?? null;
export const itemGo = (to: string): void => nav?.go(to);

const fullPathOf = (e: { path?: unknown; name?: unknown }) => joinPath(String(e.path ?? '/'), String(e.name ?? ''));
export const displayName = (e: { name?: unknown }) => String(e.name ?? '').replace(/\.lumora-canvas$/, '');

/** Whether the page shows this item (for folders: it or anything inside it). */
export function pageShows(location: PageLocation, entity: Entity): boolean {
  if (location.pathname === `/canvas/${encodeURIComponent(entity.id)}`) return true;
  if (location.pathname !== '/') return false;
  const q = new URLSearchParams(location.search);
  if (q.get('id') === entity.id) return true;
  const path = q.get('path');
  if (!path) return false;
  const root = q.get('root');
  const ws = workspaceStore.getState().workspace;
  const sameRoot = (root || ws?.id) === (entity.rootId || ws?.id);
  const full = fullPathOf(entity);
  if (!sameRoot) return false;
  return path === full || (entity.kind === 'directory' && path.startsWith(full + '/'));
}

/** The file browser's location of an item (the root named unless it is the workspace's own). */
export function fileQuery(parentPath: string, name: string, id: string, kind: string, rootId: string | null | undefined): string {
  const q = new URLSearchParams();
  q.set('path', joinPath(parentPath, name));
  q.set('id', id);
  q.set('kind', kind);
  const ws = workspaceStore.getState().workspace;
  if (rootId && rootId !== ws?.id) q.set('root', rootId);
  return '/?' + q.toString();
}

function followItem(entity: Entity, parentPath: string, name: string, oldFull: string): void {
  if (!nav) return;
  const loc = nav.location();
  const q = new URLSearchParams(loc.search);
  const path = q.get('path');
  if (entity.kind === 'directory' && path && path !== oldFull && path.startsWith(oldFull + '/')) {
    q.set('path', joinPath(parentPath, name) + path.slice(oldFull.length));
    nav.go('/?' + q.toString(), true);
    return;
  }
  const kind = entity.kind === 'directory' ? 'directory' : entity.fileType === 'canvas' ? 'canvas' : 'file';
  if (kind === 'canvas') return; // the canvas route is by id
  nav.go(fileQuery(parentPath, name, entity.id, kind, entity.rootId), true);
}

function unavailable(kind: ItemKind): string {
  return kind === 'image' ? 'Image is unavailable' : kind === 'directory' ? 'Folder is unavailable' : 'Canvas is unavailable';
}

function matchesKind(e: Entity | null, kind: ItemKind): e is Entity {
  if (!e || e.deletedAt) return false;
  if (kind === 'directory') return e.kind === 'directory';
  if (kind === 'canvas') return e.kind === 'file' && e.fileType === 'canvas';
  return e.kind === 'file' && e.fileType !== 'canvas';
}

/** The item read fresh by id, or null after the unavailable toast. */
export async function reread(id: string, kind: ItemKind): Promise<Entity | null> {
  const e = await (await getDbNative()).get.any(id);
  if (matchesKind(e, kind)) return e;
  toast.error(unavailable(kind));
  return null;
}

function invalidateEntity(e: Entity): void {
  void queryClient.invalidateQueries({ queryKey: e.kind === 'directory' ? queryKeys.directoryById(e.id) : queryKeys.fileById(e.id) });
}

function workspaceOrThrow() {
  const ws = workspaceStore.getState().workspace;
  if (!ws) throw new Error('Workspace not available');
  return ws;
}

export function absolutePathOf(e: Entity): string {
  const ws = workspaceOrThrow();
  return joinPath(entityContentBase(ws.rootPath, e), String(e.path ?? '/'), String(e.name ?? ''));
}

// ---- rename ---------------------------------------------------------------

export async function renameItem(id: string, kind: ItemKind): Promise<void> {
  try {
    const entity = await reread(id, kind);
    if (!entity) return;
    const ws = workspaceOrThrow();
    const oldFull = fullPathOf(entity);
    const close = () => overlayStack.getState().pop();
    overlayStack.getState().push(
      <RenameDialog name={String(entity.name ?? '')} isDirectory={kind === 'directory'} workspaceId={ws.id} path={String(entity.path ?? '/')}
        entityId={entity.id} rootId={entity.rootId ?? null} onCancel={close}
        onRename={async (newName) => {
          const fresh = await reread(id, kind);
          if (!fresh) throw new Error(unavailable(kind));
          await renameEntityWithDb(ws.rootPath, fresh, newName, ws.id);
          invalidateEntity(fresh);
          updateTabHistoryItem(ws.id, fresh.id, { name: newName });
          overlayStack.getState().setCloseGuard(null);
          close();
          if (nav && pageShows(nav.location(), fresh)) followItem(fresh, String(fresh.path ?? '/'), newName, oldFull);
          toast.success(`Renamed to "${kind === 'canvas' ? displayName({ name: newName }) : newName}"`);
        }} />,
    );
  } catch (error) {
    logger.error('Failed to open rename dialog:', error);
  }
}

// ---- move -----------------------------------------------------------------

function pickDestination(entity: Entity, title: string): Promise<{ dest: ReturnType<typeof folderDestination> | ReturnType<typeof rootPseudoDirectory>; name: string; path: string } | null> {
  const ws = workspaceOrThrow();
  const roots = parseRoots(ws);
  return new Promise((resolve) => {
    let done = false;
    const before = overlayStack.getState().overlays.length;
    openFolderPicker({
      title,
      allowRoot: true,
      excludeIds: entity.kind === 'directory' ? [entity.id] : [],
      disabledIds: [entity.parentId ?? (entity.rootId || ws.id)],
      initialSelectedId: entity.parentId ?? null,
      onSelect: (folder, rootId) => {
        done = true;
        if (folder) resolve({ dest: folderDestination(folder), name: String(folder.name ?? ''), path: fullPathOf(folder) });
        else {
          const root = roots.find((r) => r.id === rootId);
          resolve({ dest: rootPseudoDirectory(ws.id, rootId), name: root ? rootLabel(root, roots) : 'the root folder', path: '/' });
        }
      },
    });
    const stop = overlayStack.subscribe((s) => {
      if (s.overlays.length <= before) { stop(); if (!done) resolve(null); }
    });
  });
}

/** The picker move with one Undo, from the item menus. */
export async function moveItemUndoable(id: string, kind: ItemKind, onMoved?: (newParentPath: string) => void): Promise<void> {
  let entity: Entity | null;
  try {
    entity = await reread(id, kind);
    if (!entity) return;
  } catch (error) {
    logger.error('Failed to open move picker:', error);
    return;
  }
  const name = kind === 'canvas' ? displayName(entity) : String(entity.name ?? '');
  const choice = await pickDestination(entity, `Move "${name}"`);
  if (!choice) return;
  const ws = workspaceOrThrow();
  const oldFull = fullPathOf(entity);
  const original = originalOf(entity);
  const followed = nav ? pageShows(nav.location(), entity) : false;
  toast.loading(`Moving "${name}"...`, 'move-item');
  try {
    const result = await moveEntities({ entities: [entity], destDir: choice.dest, destPath: choice.path, workspaceId: ws.id, workspacePath: ws.rootPath });
    toast.dismiss('move-item');
    if (result.failed.length > 0) { toast.error(`Couldn't move "${name}": ${errorText(result.failed[0]!.error)}`); return; }
    onMoved?.(choice.path);
    updateTabHistoryItem(ws.id, entity.id, { path: choice.path });
    if (followed) followItem(entity, choice.path, String(entity.name ?? ''), oldFull);
    selectionStore.getState().clear();
    toast.action(`Moved "${name}" to "${choice.name}"`, 'Undo', () => {
      toast.loading('Undoing move...', 'move-item-undo');
      void undoMove({ originals: [original], workspaceId: ws.id, workspacePath: ws.rootPath }).then((r) => {
        toast.dismiss('move-item-undo');
        if (r.failed.length > 0) { toast.error(`Couldn't undo: ${errorText(r.failed[0]!.error)}`); return; }
        onMoved?.(original.parentPath);
        updateTabHistoryItem(ws.id, entity!.id, { path: original.parentPath });
        toast.success(`Restored "${name}"`);
      }, (error: unknown) => { toast.dismiss('move-item-undo'); toast.error(`Couldn't undo: ${errorText(error)}`); });
    }, `move-item-done-${entity.id}`, DROP_UNDO_MS);
  } catch (error) {
    toast.dismiss('move-item');
    toast.error(error instanceof Error && error.message ? error.message : 'Failed to move item');
  }
}

// ---- trash ----------------------------------------------------------------

export async function trashItem(id: string, kind: ItemKind, onTrashed?: () => void): Promise<void> {
  let entity: Entity | null;
  try {
    entity = await reread(id, kind);
    if (!entity) return;
  } catch (error) {
    logger.error('Failed to open delete dialog:', error);
    return;
  }
  const name = kind === 'canvas' ? displayName(entity) : String(entity.name ?? '');
  const ok = await confirmDialog({ title: 'Move to Trash?', text: `"${name}" will be moved to the trash bin. You can restore it later.`, confirmLabel: 'Move to Trash' });
  if (!ok) return;
  const ws = workspaceOrThrow();
  try {
    const showing = nav ? pageShows(nav.location(), entity) : false;
    const list = await trashEntities([entity], ws.id);
    onTrashed?.();
    if (showing) nav?.go('/');
    toast.action(`Moved "${name}" to trash`, 'Undo', () => {
      void restoreEntities(list, ws.id).catch((error: unknown) => toast.error(`Couldn't undo: ${errorText(error)}`));
    }, 'undo-soft-delete', UNDO_WINDOW_MS);
  } catch (error) {
    logger.error('[trash] Failed to move to trash:', error);
    toast.error(error instanceof Error && error.message ? error.message : 'Failed to move to trash');
  }
}

// What the trash, its Undo and the page check read: a large selection stays a small answer.
const TRASH_FIELDS = ['id', 'kind', 'fileType', 'workspaceId', 'rootId', 'parentId', 'path', 'name', 'deletedAt'];

/** The Delete key: the selected items (and what their folders hold) go to the trash, with one Undo. */
export async function trashSelection(ids: string[]): Promise<void> {
  const ws = workspaceStore.getState().workspace;
  if (!ws || ids.length === 0) return;
  try {
    // One read for the whole selection; ids that no longer resolve drop out.
    const found = (await getEntitiesByIds(ids, TRASH_FIELDS)).filter((e) => !e.deletedAt);
    if (found.length === 0) return;
    const showing = nav ? found.some((e) => pageShows(nav!.location(), e)) : false;
    const list = await trashEntities(found, ws.id);
    selectionStore.getState().clear();
    if (showing) nav?.go('/');
    const n = found.length;
    toast.action(`Moved ${n} item${n > 1 ? 's' : ''} to trash`, 'Undo', () => {
      void restoreEntities(list, ws.id).catch((error: unknown) => toast.error(`Couldn't undo: ${errorText(error)}`));
    }, 'undo-bulk-soft-delete', DROP_UNDO_MS);
  } catch (error) {
    logger.error('[trash] Failed to move to trash:', error);
    toast.error(error instanceof Error && error.message ? error.message : 'Failed to move to trash');
  }
}

// ---- small actions --------------------------------------------------------

export async function toggleFavourite(id: string, kind: ItemKind): Promise<void> {
  const entity = await reread(id, kind);
  if (!entity) return;
  try {
    await (await getDbNative()).update.any({ ...entity, favourite: entity.favourite === true ? null : true } as Entity);
    invalidateEntity(entity);
  } catch (error) {
    logger.error('Failed to toggle favourite:', error);
    toast.error('Failed to update favourite');
  }
}

export async function copyPath(id: string, kind: ItemKind): Promise<void> {
  const entity = await reread(id, kind);
  if (!entity) return;
  try {
    await navigator.clipboard.writeText(absolutePathOf(entity));
    toast.success('Path copied to clipboard');
  } catch (error) {
    logger.error('Failed to copy path:', error);
    toast.error('Failed to copy path');
  }
}

export async function revealInFileExplorer(id: string, kind: ItemKind): Promise<void> {
  const entity = await reread(id, kind);
  if (!entity) return;
  try {
    await native().revealItemInDir(absolutePathOf(entity));
  } catch (error) {
    logger.error('Failed to reveal in file explorer:', error);
  }
}

/** The source page of an item in the system browser: http and https only. */
export async function openSource(url: string): Promise<void> {
  try {
    await openSourceUrl(url);
  } catch (error) {
    logger.error('Failed to open source URL:', error);
    toast.error('Failed to open source URL');
  }
}

/** The file the clipboard copy reads: the JPEG proxy for HEIC and RAW, else the original. */
export function clipboardSourcePath(rootPath: string, dataFolder: string, path: string, name: string, id: string): string {
  if (isHeicName(name) || isRawName(name)) {
    if (id.length < 4) return joinPath(dataFolder, 'lumora-thumbnails', 'xx', 'xx', `${id}_hq.jpg`);
    return thumbnailPath(dataFolder, id, `${id}_hq.jpg`);
  }
  return joinPath(rootPath, path, name);
}

export async function copyImageToClipboard(rootPath: string, dataFolder: string, path: string, name: string, id: string): Promise<void> {
  const work = invokeLogged('copy_image_to_clipboard', { path: clipboardSourcePath(rootPath, dataFolder, path, name, id) });
  toast.promise(work, { loading: 'Copying image...', success: 'Image copied to clipboard', error: 'Failed to copy image' });
  try {
    await work;
  } catch (error) {
    logger.error('[Clipboard] Failed to copy image:', error);
  }
}

export async function copyEntityToClipboard(id: string): Promise<void> {
  const entity = await reread(id, 'image');
  if (!entity) return;
  const ws = workspaceOrThrow();
  await copyImageToClipboard(entityContentBase(ws.rootPath, entity), dataRootOf(ws), String(entity.path ?? '/'), String(entity.name ?? ''), entity.id);
}

export async function setFolderImage(folderId: string, imageId: string, field: 'coverImageId' | 'backgroundImageId'): Promise<void> {
  const what = field === 'coverImageId' ? 'cover' : 'background';
  const folder = await (await getDbNative()).get.any(folderId);
  if (!folder || folder.deletedAt || folder.kind !== 'directory') { toast.error('Folder no longer exists'); return; }
  try {
    await (await getDbNative()).update.any({ ...folder, [field]: imageId } as Entity);
    invalidateEntity(folder);
    toast.success(`Set as ${what} of ${String(folder.name ?? '')}`);
  } catch (error) {
    logger.error(`Failed to set directory ${field}:`, error);
    toast.error(`Failed to set ${what}`);
  }
}

export async function openInNewWindow(entity: { id: string; kind: 'image' | 'canvas'; path: string; name: string }): Promise<void> {
  const ws = workspaceStore.getState().workspace;
  if (!ws) return;
  await openPopout({ kind: entity.kind, id: entity.id, path: entity.path, workspaceId: ws.id, title: displayName(entity) || 'lumora' });
}
