// Moving items between folders and putting them back. Every item goes
// through the disk-and-database move one at a time under the navigation
// lock; one failure never stops the rest.
import { getDbNative } from '../../libs/db/facade';
import { withInvalidationsHeld } from '../../libs/db/invalidate';
import { joinPath } from '../../libs/db/paths';
import { moveFileWithDb, moveFolderWithDb, type DestinationFolder } from '../../libs/fs';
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
    o.onProgress?.(0, n);
    for (const [i, entity] of o.entities.entries()) {
      if (o.signal?.aborted) break;
      const name = String(entity.name ?? '');
      try {
        await moveOne(o.workspacePath, entity, o.destDir, o.workspaceId);
        o.onPathMoved?.(joinPath(String(entity.path ?? '/'), name), joinPath(o.destPath, name));
        out.succeeded.push(entity);
      } catch (error) {
        logger.error(`[move] Failed to move "${name}":`, error);
        out.failed.push({ entity, error });
      }
      o.onProgress?.(i + 1, n);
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
    o.onProgress?.(0, list.length);
    for (const [i, original] of list.entries()) {
      try {
        const current = await db.get.any(original.id);
        if (!current) throw new Error(`Item "${original.name}" no longer exists`);
        let dest: DestinationFolder;
        if (original.parentId === null) {
          dest = rootPseudoDirectory(o.workspaceId, original.rootId);
        } else {
          const parent = await db.get.directory(original.parentId);
          if (!parent || parent.deletedAt) throw new Error(`Original parent for "${original.name}" no longer exists`);
          dest = folderDestination(parent);
        }
        await moveOne(o.workspacePath, current, dest, o.workspaceId);
        out.succeeded.push(original);
      } catch (error) {
        logger.error(`[undoMove] Failed to restore "${original.name}":`, error);
        out.failed.push({ original, error });
      }
      o.onProgress?.(i + 1, list.length);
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
