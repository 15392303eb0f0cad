// The six drops: what each target accepts, what it does, and how it is
// reversed. Each operation records what its undo needs before it acts; the
// undo is offered once, from the success toast.
import { getDbNative } from '../../libs/db/facade';
import { dbApplyMemberOfFolderLocality, dbCreateLinksMany, getEntitiesByIds } from '../../libs/db/operations';
import { joinPath } from '../../libs/db/paths';
import { entityContentBase, type DestinationFolder } from '../../libs/fs';
import { rootOrderKey, withFolderSortOrder } from '../../libs/folderSettings';
import { logger } from '../../libs/logger';
import { parseRoots, rootLabel } from '../../libs/roots';
import type { Entity, Workspace } from '../../libs/schema';
import { readSmartFolders, reorderSmartFolders, saveWorkspace } from '../../libs/useFolderSettings';
import { containerEntryStore, containerFlashStore } from '../../stores/groupStores';
import { workspaceStore } from '../../stores/workspaceStore';
import { addImagesToCanvas, removeElementsFromCanvas } from '../../libs/canvasFormat';
import { pendingCanvasImagesStore } from '../../stores/canvasEditor';
import type { DragPayload, DropTarget, GridItemsPayload } from './dragPayload';
import { ROOT_TOP, SF_TOP } from './dragPayload';
import {
  folderDestination, moveEntities, originalOf, requireSomeMoved, requireSomeRestored, rootPseudoDirectory, undoMove,
  type MoveOriginal, type Progress,
} from './moves';
import { restoreEntities, trashEntities } from './trash';

const itemCount = (n: number): string => `${n} item${n === 1 ? '' : 's'}`;

export interface DropContext {
  workspaceId: string | null;
  isLocked: boolean;
}

export interface ExecuteContext {
  workspaceId: string;
  /** The content folder of the primary root. */
  workspacePath: string;
  clearSelection: () => void;
  onPathMoved?: (oldPath: string, newPath: string) => void;
  onProgress?: Progress;
  /** Where an open canvas lives: this window's page, a pop-out, or neither. */
  canvasOpenIn?: (canvasId: string) => Promise<'page' | 'popout' | null>;
  /** Sends images to a canvas shown in a pop-out window. */
  sendToPopout?: (canvasId: string, images: CanvasImage[]) => Promise<void>;
}

export interface DropResult {
  successMessage: string;
  undo: (onProgress?: Progress) => Promise<void>;
  undoSuccessMessage: string;
  undoable?: boolean;
}

interface CanvasImage { entityId: string; width: number; height: number }

interface Operation {
  eligible: (payload: DragPayload, target: DropTarget, ctx: DropContext) => boolean;
  execute: (payload: DragPayload, target: DropTarget, ctx: ExecuteContext) => Promise<DropResult>;
}

const noUndo = async () => undefined;
const canvasTitle = (name: string) => name.replace(/\.lumora-canvas$/, '');
const rootOf = (id: string | null | undefined, workspaceId: string) => id || workspaceId;

function baseRule(payload: DragPayload, ctx: DropContext, type: DragPayload['type']): boolean {
  return payload.type === type && !ctx.isLocked && Boolean(ctx.workspaceId) && payload.workspaceId === ctx.workspaceId;
}

function underDragged(payload: GridItemsPayload, path: string): boolean {
  return Object.values(payload.directoryPaths).some((p) => path === p || path.startsWith(p + '/'));
}

function currentWorkspace(): Workspace | undefined {
  return workspaceStore.getState().workspace;
}

function rootDisplayName(rootId: string): string {
  const ws = currentWorkspace();
  if (!ws) return 'My library';
  const roots = parseRoots(ws);
  const root = roots.find((r) => r.id === rootId);
  return root ? rootLabel(root, roots) : 'My library';
}

async function fetchDragged(payload: GridItemsPayload): Promise<Entity[]> {
  const found = await getEntitiesByIds(payload.ids);
  const byId = new Map(found.map((e) => [e.id, e]));
  return payload.ids.map((id) => byId.get(id)).filter((e): e is Entity => Boolean(e) && !e!.deletedAt);
}

/** Moves the moved files' groups back into line with their folders; a failure is only a warning. */
export async function enforceFolderLocality(moved: Entity[], where: string): Promise<void> {
  const files = moved.filter((e) => e.kind === 'file').map((e) => e.id);
  if (files.length === 0) return;
  try {
    const result = await dbApplyMemberOfFolderLocality(files);
    if (result.removedLinkCount > 0) {
      for (const id of result.abandonedContainerIds) containerFlashStore.getState().flash(id);
      for (const id of [...result.dissolvedContainerIds, ...result.abandonedContainerIds]) containerEntryStore.getState().clear(id);
    }
  } catch (error) {
    console.warn(`[${where}] folder-locality enforcement failed`, error);
  }
}

// ---- 1. into a folder or a root -------------------------------------------

const moveIntoFolder: Operation = {
  eligible: (payload, target, ctx) => {
    if (!baseRule(payload, ctx, 'grid-items') || payload.type !== 'grid-items') return false;
    if (target.kind !== 'directory' && target.kind !== 'root') return false;
    const ws = ctx.workspaceId!;
    const primary = payload.primary;
    if (target.kind === 'directory') {
      if (payload.ids.includes(target.id)) return false;
      const sameRoot = rootOf(target.rootId, ws) === rootOf(primary.rootId, ws);
      if (sameRoot && underDragged(payload, joinPath(target.path, target.name))) return false;
      if (payload.ids.length === 1 && payload.ids[0] === primary.id && primary.parentId === target.id) return false;
      return true;
    }
    if (payload.ids.length === 1 && payload.ids[0] === primary.id && primary.parentId === null && rootOf(primary.rootId, ws) === rootOf(target.rootId, ws)) return false;
    return true;
  },
  execute: async (payload, target, ctx) => {
    const p = payload as GridItemsPayload;
    const ws = ctx.workspaceId;
    const entities = await fetchDragged(p);
    let destName: string;
    let pending: Entity[];
    let resolve: () => Promise<{ dest: DestinationFolder; destPath: string }>;
    if (target.kind === 'root') {
      destName = rootDisplayName(target.rootId);
      pending = entities.filter((e) => !(e.parentId == null && rootOf(e.rootId, ws) === rootOf(target.rootId, ws)));
      resolve = async () => ({ dest: rootPseudoDirectory(ws, target.rootId), destPath: '/' });
    } else if (target.kind === 'directory') {
      destName = target.name;
      const full = joinPath(target.path, target.name);
      pending = entities.filter((e) => ('parentId' in e && e.parentId !== undefined ? e.parentId !== target.id : e.path !== full));
      resolve = async () => {
        const folder = await (await getDbNative()).get.directory(target.id);
        if (!folder || folder.deletedAt) throw new Error(`Destination "${target.name}" no longer exists`);
        return { dest: folderDestination(folder), destPath: joinPath(String(folder.path ?? '/'), String(folder.name ?? '')) };
      };
    } else {
      throw new Error('moveOperation: target must be a folder or a root');
    }
    if (pending.length === 0) {
      return { successMessage: `Already in "${destName}" — nothing to move`, undo: noUndo, undoSuccessMessage: 'Nothing to undo' };
    }
    const { dest, destPath } = await resolve();
    const originals = new Map(pending.map((e) => [e.id, originalOf(e)]));
    const result = await moveEntities({
      entities: pending, destDir: dest, destPath, workspaceId: ws, workspacePath: ctx.workspacePath,
      ...(ctx.onPathMoved ? { onPathMoved: ctx.onPathMoved } : {}), ...(ctx.onProgress ? { onProgress: ctx.onProgress } : {}),
    });
    requireSomeMoved(result);
    await enforceFolderLocality(result.succeeded, 'moveOperation');
    const m = result.succeeded.length;
    const f = result.failed.length;
    const total = entities.length;
    const message = f > 0
      ? `Moved ${m} of ${m + f} items to "${destName}" (${f} failed)`
      : m < total ? `Moved ${m} of ${total} items to "${destName}" (others were already there)` : `Moved ${itemCount(m)} to "${destName}"`;
    // Only what moved goes back: a failed item never left its place.
    const moved: MoveOriginal[] = result.succeeded.map((e) => originals.get(e.id)!);
    return {
      successMessage: message,
      undoSuccessMessage: `Undid move — ${itemCount(moved.length)} restored`,
      undo: async (onProgress) => {
        requireSomeRestored(await undoMove({ originals: moved, workspaceId: ws, workspacePath: ctx.workspacePath, ...(onProgress ? { onProgress } : {}) }));
      },
    };
  },
};

// ---- 2. onto a canvas -----------------------------------------------------

const addToCanvas: Operation = {
  eligible: (payload, target, ctx) =>
    baseRule(payload, ctx, 'grid-items') && payload.type === 'grid-items' && target.kind === 'canvas' &&
    !payload.ids.includes(target.id) && payload.ids.some((id) => payload.kinds[id] === 'image'),
  execute: async (payload, target, ctx) => {
    if (target.kind !== 'canvas') throw new Error('canvasAddOperation: target must be a canvas');
    const p = payload as GridItemsPayload;
    const entities = await fetchDragged(p);
    const images = entities.filter((e) => e.kind === 'file' && e.fileType === 'image');
    if (images.length === 0) throw new Error('No images in selection');
    const incoming: CanvasImage[] = images.map((e) => ({
      entityId: e.id,
      width: typeof e.width === 'number' && e.width > 0 ? e.width : 400,
      height: typeof e.height === 'number' && e.height > 0 ? e.height : 400,
    }));
    const title = canvasTitle(target.name);
    const skipped = entities.length - images.length;
    const message = skipped > 0
      ? `Added ${images.length} images to "${title}" (${skipped} other items skipped)`
      : `Added ${images.length} images to "${title}"`;
    const openIn = (await ctx.canvasOpenIn?.(target.id)) ?? null;
    if (openIn === 'popout' || openIn === 'page') {
      if (openIn === 'popout') await ctx.sendToPopout?.(target.id, incoming);
      else pendingCanvasImagesStore.getState().push(target.id, incoming);
      return { successMessage: `${message} — undo from within the canvas`, undo: noUndo, undoSuccessMessage: '', undoable: false };
    }
    const canvas = await (await getDbNative()).get.any(target.id);
    if (!canvas) throw new Error(`Couldn't add images to "${title}"`);
    const base = entityContentBase(ctx.workspacePath, canvas);
    const folder = String(canvas.path ?? target.path);
    const file = String(canvas.name ?? target.name);
    const added = await addImagesToCanvas(base, folder, file, incoming, { workspaceId: ctx.workspaceId, canvasFileId: target.id });
    if (!added.success) throw new Error(`Couldn't add images to "${title}"`);
    const newIds = added.newElementIds;
    return {
      successMessage: message,
      undoSuccessMessage: `Undid canvas add — ${newIds.length} images removed`,
      undo: async () => {
        if (!(await removeElementsFromCanvas(base, folder, file, newIds))) throw new Error(`Couldn't remove images from "${title}"`);
      },
    };
  },
};

// ---- 3. onto the trash ----------------------------------------------------

const trashDrop: Operation = {
  eligible: (payload, target, ctx) => baseRule(payload, ctx, 'grid-items') && target.kind === 'trash' && payload.type === 'grid-items' && payload.ids.length > 0,
  execute: async (payload, _target, ctx) => {
    const entities = await fetchDragged(payload as GridItemsPayload);
    if (entities.length === 0) throw new Error('Nothing to trash');
    const list = await trashEntities(entities, ctx.workspaceId);
    return {
      successMessage: `Moved ${itemCount(entities.length)} to Trash`,
      undoSuccessMessage: `Restored ${itemCount(entities.length)} from Trash`,
      undo: () => restoreEntities(list, ctx.workspaceId),
    };
  },
};

// ---- 4. onto a group ------------------------------------------------------

const addToGroup: Operation = {
  eligible: (payload, target, ctx) =>
    baseRule(payload, ctx, 'grid-items') && target.kind === 'group' && payload.type === 'grid-items' &&
    payload.ids.length > 0 && payload.ids.every((id) => payload.kinds[id] === 'image'),
  execute: async (payload, target, ctx) => {
    if (payload.type !== 'grid-items') throw new Error('groupAddOperation: payload must be grid-items');
    if (target.kind !== 'group') throw new Error('groupAddOperation: target must be a group');
    const links = payload.ids.map((id) => ({ workspaceId: ctx.workspaceId, fromId: id, toId: target.id, kind: 'member-of', position: null }));
    try {
      await dbCreateLinksMany({ workspaceId: ctx.workspaceId, links });
    } catch (error) {
      logger.error('[groupAddOperation] dbCreateLinksMany failed', error);
      throw error;
    }
    containerEntryStore.getState().clear(target.id);
    const n = payload.ids.length;
    return { successMessage: n === 1 ? 'Added to group' : `Added ${n} items to group`, undo: noUndo, undoSuccessMessage: '', undoable: false };
  },
};

// ---- 5. between tree rows -------------------------------------------------

/** The new order of one parent's rows with the dragged ids put after the row above the gap. */
export function computeCustomOrder(stored: string[] | undefined, siblingIds: string[], draggedIds: string[], aboveItemId: string): string[] {
  const siblings = new Set(siblingIds);
  const start = (stored ?? siblingIds).filter((id) => siblings.has(id));
  const listed = new Set(start);
  for (const id of siblingIds) if (!listed.has(id)) { start.push(id); listed.add(id); }
  const dragged = new Set(draggedIds);
  const rest = start.filter((id) => !dragged.has(id));
  if (aboveItemId === ROOT_TOP) return [...draggedIds, ...rest];
  const at = rest.indexOf(aboveItemId);
  if (at < 0) return [...rest, ...draggedIds];
  return [...rest.slice(0, at + 1), ...draggedIds, ...rest.slice(at + 1)];
}

function parseOrder(text: unknown): Record<string, string[]> {
  if (typeof text !== 'string' || !text.trim()) return {};
  try {
    const v = JSON.parse(text) as unknown;
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, string[]>) : {};
  } catch {
    return {};
  }
}

async function writeOrderTexts(customFolderOrder: unknown, folderSortOrders: unknown): Promise<void> {
  const ws = currentWorkspace();
  if (!ws) throw new Error('Workspace not available');
  const next = { ...ws } as Record<string, unknown>;
  // Absent values go back to absent, not to empty text.
  if (customFolderOrder === undefined) delete next.customFolderOrder; else next.customFolderOrder = customFolderOrder;
  if (folderSortOrders === undefined) delete next.folderSortOrders; else next.folderSortOrders = folderSortOrders;
  await saveWorkspace(next as unknown as Workspace);
}

const reorderRows: Operation = {
  eligible: (payload, target, ctx) => {
    if (!baseRule(payload, ctx, 'grid-items') || payload.type !== 'grid-items' || target.kind !== 'directory-below') return false;
    if (!payload.ids.every((id) => payload.kinds[id] === 'directory' || payload.kinds[id] === 'canvas')) return false;
    const folders = payload.ids.filter((id) => payload.kinds[id] === 'directory');
    return !folders.includes(target.aboveItemId) && !(target.parentId !== null && folders.includes(target.parentId));
  },
  execute: async (payload, target, ctx) => {
    if (target.kind !== 'directory-below' || payload.type !== 'grid-items') throw new Error('reorderOperation: wrong target');
    const ws = currentWorkspace();
    if (!ws || ws.id !== ctx.workspaceId) throw new Error('Workspace not available');
    const db = await getDbNative();
    const entities = await fetchDragged(payload);
    const parent = target.parentId;
    const root = target.rootId ?? entities[0]?.rootId ?? ws.id;
    const roots = parseRoots(ws);
    const key = parent ?? rootOrderKey(root, roots[0]?.id ?? ws.id);
    const before = { customFolderOrder: (ws as unknown as Record<string, unknown>).customFolderOrder, folderSortOrders: (ws as unknown as Record<string, unknown>).folderSortOrders };
    const pending = entities.filter((e) => (parent === null ? !(e.parentId == null && rootOf(e.rootId, ws.id) === rootOf(root, ws.id)) : e.parentId !== parent));
    let moved: MoveOriginal[] = [];
    let failed = 0;
    if (pending.length > 0) {
      let dest: DestinationFolder;
      let destPath: string;
      if (parent === null) { dest = rootPseudoDirectory(ws.id, root); destPath = '/'; } else {
        const folder = await db.get.directory(parent);
        if (!folder || folder.deletedAt) throw new Error('Destination folder no longer exists');
        dest = folderDestination(folder);
        destPath = joinPath(String(folder.path ?? '/'), String(folder.name ?? ''));
      }
      const originals = new Map(pending.map((e) => [e.id, originalOf(e)]));
      const result = await moveEntities({
        entities: pending, destDir: dest, destPath, workspaceId: ws.id, workspacePath: ctx.workspacePath,
        ...(ctx.onPathMoved ? { onPathMoved: ctx.onPathMoved } : {}), ...(ctx.onProgress ? { onProgress: ctx.onProgress } : {}),
      });
      requireSomeMoved(result);
      moved = result.succeeded.map((e) => originals.get(e.id)!);
      failed = result.failed.length;
    }
    // Siblings: folders and canvases under the parent (on the root at top level).
    const filter: Record<string, unknown> = { workspaceId: ws.id, parentId: parent };
    const [dirs, canvases] = await Promise.all([db.get.many.directory(filter), db.get.many.canvas(filter)]);
    const siblings = [...dirs, ...canvases].filter((e) => parent !== null || rootOf(e.rootId, ws.id) === rootOf(root, ws.id)).map((e) => e.id);
    const fresh = currentWorkspace() ?? ws;
    const map = parseOrder((fresh as unknown as Record<string, unknown>).customFolderOrder);
    const stored = Array.isArray(map[key]) ? map[key] : undefined;
    const ids = computeCustomOrder(stored, siblings, payload.ids, target.aboveItemId);
    await saveWorkspace({ ...fresh, customFolderOrder: JSON.stringify({ ...map, [key]: ids }), folderSortOrders: withFolderSortOrder(fresh, root, 'custom') } as Workspace);

    const n = payload.ids.length;
    const name = payload.primary.kind === 'directory' ? payload.primary.name : canvasTitle(payload.primary.name);
    const m = moved.length;
    const message = m === 0 && failed === 0
      ? (n === 1 ? `Reordered "${name}"` : `Reordered ${n} items`)
      : failed > 0 ? `Moved ${m} of ${m + failed} items (${failed} failed)` : (m === 1 ? `Moved "${name}"` : `Moved ${m} items`);
    const undoMessage = m === 0 ? 'Undid reorder' : m === 1 ? `Undid move — "${moved[0]!.name}" restored` : `Undid move — ${m} items restored`;
    return {
      successMessage: message,
      undoSuccessMessage: undoMessage,
      undo: async (onProgress) => {
        if (moved.length > 0) {
          requireSomeRestored(await undoMove({ originals: moved, workspaceId: ws.id, workspacePath: ctx.workspacePath, ...(onProgress ? { onProgress } : {}) }));
        }
        await writeOrderTexts(before.customFolderOrder, before.folderSortOrders);
      },
    };
  },
};

// ---- 6. between smart folders --------------------------------------------

const reorderSmart: Operation = {
  eligible: (payload, target, ctx) => baseRule(payload, ctx, 'smart-folder-drag') && target.kind === 'smart-folder-below' &&
    payload.type === 'smart-folder-drag' && payload.id !== target.aboveItemId,
  execute: async (payload, target) => {
    if (payload.type !== 'smart-folder-drag' || target.kind !== 'smart-folder-below') throw new Error('smartFolderReorder: wrong payload');
    const ws = currentWorkspace();
    if (!ws) throw new Error('Workspace not available');
    const list = readSmartFolders(ws);
    const from = list.findIndex((f) => f.id === payload.id);
    if (from < 0) throw new Error(`"${payload.name}" is no longer available`);
    let to = 0;
    if (target.aboveItemId !== SF_TOP) {
      const at = list.findIndex((f) => f.id === target.aboveItemId);
      if (at < 0) throw new Error('Reorder target no longer exists');
      to = from < at ? at : at + 1;
    }
    if (to === from) return { successMessage: `"${payload.name}" is already in place`, undo: noUndo, undoSuccessMessage: 'Nothing to undo' };
    await reorderSmartFolders(from, to);
    return {
      successMessage: `Reordered "${payload.name}"`,
      undoSuccessMessage: `Restored "${payload.name}" position`,
      undo: async () => {
        const now = readSmartFolders(currentWorkspace());
        const at = now.findIndex((f) => f.id === payload.id);
        if (at < 0) throw new Error(`"${payload.name}" is no longer available`);
        await reorderSmartFolders(at, Math.min(from, now.length - 1));
      },
    };
  },
};

export const dropOperations: Record<DropTarget['kind'], Operation> = {
  directory: moveIntoFolder,
  root: moveIntoFolder,
  canvas: addToCanvas,
  trash: trashDrop,
  group: addToGroup,
  'directory-below': reorderRows,
  'smart-folder-below': reorderSmart,
};

export function isDropEligible(payload: DragPayload | null, target: DropTarget, ctx: DropContext): boolean {
  if (!payload) return false;
  return dropOperations[target.kind].eligible(payload, target, ctx);
}

export function runDropOperation(payload: DragPayload, target: DropTarget, ctx: ExecuteContext): Promise<DropResult> {
  return dropOperations[target.kind].execute(payload, target, ctx);
}
