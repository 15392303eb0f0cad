// Moving items between folders and putting them back, under the navigation
// lock. Each item moves on disk and in the database on its own, so one
// failure never stops the rest and keeps only that item's row.
import { getDbNative } from '../../libs/db/facade';
import { withInvalidationsHeld } from '../../libs/db/invalidate';
import { joinPath } from '../../libs/db/paths';
import { getEntitiesByIds } from '../../libs/db/operations';
import { moveFilesWithDb, moveFileWithDb, moveFolderWithDb, type DestinationFolder } from '../../libs/fs';
import { logger } from '../../libs/logger';
import type { Entity } from '../../libs/schema';
import { withNavigatorLocked } from '../../stores/navigatorLock';

export interface MoveOriginal {
  id: string;
  parentId: string | null;
  parentPath: string;
  name: string;
  kind: string;
  rootId: string | null;
}

export type Progress = (current: number, total: number, noun?: string) => void;
export interface MoveFailure { entity: Entity; error: unknown }
export interface MoveOutcome { succeeded: Entity[]; failed: MoveFailure[] }

/** The destination standing for a root's top level. */
export function rootPseudoDirectory(workspaceId: string, rootId: string | null): DestinationFolder & { workspaceId: string; parentId: null } {
  return { workspaceId, parentId: null, path: '/', name: '', rootId: rootId ?? workspaceId };
}

export function originalOf(entity: Entity): MoveOriginal {
  return {
    id: entity.id,
    parentId: entity.parentId ?? null,
    parentPath: String(entity.path ?? '/'),
    name: String(entity.name ?? ''),
    kind: entity.kind,
    rootId: entity.rootId ?? null,
  };
}

export const errorText = (error: unknown): string =>
  error instanceof Error ? error.message : typeof error === 'string' && error ? error : 'unknown error';

export function folderDestination(folder: Entity): DestinationFolder {
  return { id: folder.id, path: String(folder.path ?? '/'), name: String(folder.name ?? ''), rootId: folder.rootId ?? null };
}

function moveOne(workspacePath: string, entity: Entity, dest: DestinationFolder, workspaceId: string): Promise<void> {
  return entity.kind === 'directory'
    ? moveFolderWithDb(workspacePath, entity, dest, workspaceId)
    : moveFileWithDb(workspacePath, entity, dest, workspaceId);
}

/**
 * Folders move one at a time; the files go into the destination as one batch
 * (checked and paused once, each still moved and put back alone). Results
 * come back in the order given.
 */
async function moveAll(
  workspacePath: string, entities: Entity[], dest: DestinationFolder, workspaceId: string,
  onEach: (entity: Entity, error: unknown | null) => void, signal?: AbortSignal,
): Promise<Array<{ entity: Entity; error: unknown | null }>> {
  const order = new Map(entities.map((e, i) => [e.id, i]));
  const done: Array<{ entity: Entity; error: unknown | null }> = [];
  const note = (entity: Entity, error: unknown | null) => { done.push({ entity, error }); onEach(entity, error); };
  for (const folder of entities.filter((e) => e.kind === 'directory')) {
    if (signal?.aborted) break;
    try {
      await moveOne(workspacePath, folder, dest, workspaceId);
      note(folder, null);
    } catch (error) {
      note(folder, error);
    }
  }
  const files = entities.filter((e) => e.kind !== 'directory');
  if (files.length > 0 && !signal?.aborted) {
    await moveFilesWithDb(workspacePath, files, dest, workspaceId, { signal, onMoved: (r) => note(entities[order.get(r.entity.id)!] ?? r.entity, r.error) });
  }
  return done.sort((a, b) => order.get(a.entity.id)! - order.get(b.entity.id)!);
}

export async function moveEntities(o: {
  entities: Entity[];
  destDir: DestinationFolder;
  destPath: string;
  workspaceId: string;
  workspacePath: string;
  onPathMoved?: (oldPath: string, newPath: string) => void;
  onProgress?: Progress;
  /** Stops before the next item once aborted; what moved stays moved. */
  signal?: AbortSignal;
}): Promise<MoveOutcome> {
  const out: MoveOutcome = { succeeded: [], failed: [] };
  if (o.entities.length === 0) return out;
  return withNavigatorLocked(() => withInvalidationsHeld(async () => {
    const n = o.entities.length;
    let count = 0;
    o.onProgress?.(0, n);
    const done = await moveAll(o.workspacePath, o.entities, o.destDir, o.workspaceId, (entity, error) => {
      const name = String(entity.name ?? '');
      if (error === null) o.onPathMoved?.(joinPath(String(entity.path ?? '/'), name), joinPath(o.destPath, name));
      else logger.error(`[move] Failed to move "${name}":`, error);
      count += 1;
      o.onProgress?.(count, n);
    }, o.signal);
    for (const { entity, error } of done) {
      if (error === null) out.succeeded.push(entity);
      else out.failed.push({ entity, error });
    }
    return out;
  }));
}

export interface UndoOutcome { succeeded: MoveOriginal[]; failed: Array<{ original: MoveOriginal; error: unknown }> }

export async function undoMove(o: {
  originals: MoveOriginal[];
  workspaceId: string;
  workspacePath: string;
  skipIfParentEquals?: string | null;
  onProgress?: Progress;
}): Promise<UndoOutcome> {
  const out: UndoOutcome = { succeeded: [], failed: [] };
  const list = o.skipIfParentEquals === undefined ? o.originals : o.originals.filter((x) => x.parentId !== o.skipIfParentEquals);
  if (list.length === 0) return out;
  return withNavigatorLocked(() => withInvalidationsHeld(async () => {
    const db = await getDbNative();
    const order = new Map(list.map((x, i) => [x.id, i]));
    const results: Array<{ original: MoveOriginal; error: unknown | null }> = [];
    let count = 0;
    const note = (original: MoveOriginal, error: unknown | null) => {
      if (error !== null) logger.error(`[undoMove] Failed to restore "${original.name}":`, error);
      results.push({ original, error });
      count += 1;
      o.onProgress?.(count, list.length);
    };
    o.onProgress?.(0, list.length);
    const current = new Map((await getEntitiesByIds(list.map((x) => x.id))).map((e) => [e.id, e]));
    // Each original parent takes its items back as one batch.
    const byParent = new Map<string, MoveOriginal[]>();
    for (const original of list) {
      if (!current.has(original.id)) { note(original, new Error(`Item "${original.name}" no longer exists`)); continue; }
      const key = `${original.parentId ?? ''}\u0000${original.parentId === null ? original.rootId ?? '' : ''}`;
      const group = byParent.get(key);
      if (group) group.push(original);
      else byParent.set(key, [original]);
    }
    for (const group of byParent.values()) {
      const first = group[0]!;
      let dest: DestinationFolder;
      if (first.parentId === null) {
        dest = rootPseudoDirectory(o.workspaceId, first.rootId);
      } else {
        const parent = await db.get.directory(first.parentId);
        if (!parent || parent.deletedAt) {
          for (const original of group) note(original, new Error(`Original parent for "${original.name}" no longer exists`));
          continue;
        }
        dest = folderDestination(parent);
      }
      const byId = new Map(group.map((x) => [x.id, x]));
      await moveAll(o.workspacePath, group.map((x) => current.get(x.id)!), dest, o.workspaceId, (entity, error) => note(byId.get(entity.id)!, error));
    }
    results.sort((a, b) => order.get(a.original.id)! - order.get(b.original.id)!);
    for (const { original, error } of results) {
      if (error === null) out.succeeded.push(original);
      else out.failed.push({ original, error });
    }
    return out;
  }));
}

/** Throws the Part's text when nothing was restored and something failed. */
export function requireSomeRestored(result: UndoOutcome): void {
  if (result.succeeded.length > 0 || result.failed.length === 0) return;
  const first = result.failed[0]!;
  throw new Error(result.failed.length === 1
    ? `Couldn't restore "${first.original.name}": ${errorText(first.error)}`
    : `Couldn't restore ${result.failed.length} items (first error: ${errorText(first.error)})`);
}

/** Throws when nothing moved and something failed. */
export function requireSomeMoved(result: MoveOutcome): void {
  if (result.succeeded.length > 0 || result.failed.length === 0) return;
  const first = result.failed[0]!;
  throw new Error(result.failed.length === 1
    ? `Couldn't move "${String(first.entity.name ?? '')}": ${errorText(first.error)}`
    : `Couldn't move ${result.failed.length} items (first error: ${errorText(first.error)})`);
}
