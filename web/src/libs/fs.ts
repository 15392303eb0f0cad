// File operations that change the disk and the database together. Disk
// writes run inside the watcher guard so our own changes do not come back as
// outside changes. When the disk step of a rename or move fails, the rows are
// put back as they were before the error is reported.
import { invoke } from '../platform/invoke';
import { withNavigatorLocked } from '../stores/navigatorLock';
import { getDbNative } from './db/facade';
import { newId } from './db/client';
import { joinPath, normalizeFsPath, relativeToRoot } from './db/paths';
import { logger } from './logger';
import { applyMetadataPreset, applyPresetsToNewEntities } from './metadataPreset';
import { native } from './native';
import { contentBaseFor } from './roots';
import type { Entity } from './schema';

export const RESUME_DELAY_MS = 1500;
export const IGNORE_PATH_LIFETIME_MS = 15_000;

// One count per content folder: overlapping guards on different folders must
// each resume their own folder.
const guards = new Map<string, { count: number; timer: ReturnType<typeof setTimeout> | null }>();

async function quiet(command: string, args: Record<string, unknown>): Promise<void> {
  try {
    await invoke(command, args);
  } catch {
    // watcher upkeep never fails an operation
  }
}

async function acquire(folder: string): Promise<void> {
  const guard = guards.get(folder) ?? { count: 0, timer: null };
  guards.set(folder, guard);
  if (guard.timer) clearTimeout(guard.timer);
  guard.timer = null;
  guard.count += 1;
  if (guard.count === 1) {
    logger.debug(`[FS][GUARD] Pausing watcher (refCount=${guard.count})`);
    await quiet('pause_watching', { path: folder });
  } else {
    logger.debug(`[FS][GUARD] Nested acquire (refCount=${guard.count})`);
  }
}

function release(folder: string): void {
  const guard = guards.get(folder);
  if (!guard) return;
  guard.count = Math.max(0, guard.count - 1);
  if (guard.count > 0) {
    logger.debug(`[FS][GUARD] Release (refCount=${guard.count}), not resuming yet`);
    return;
  }
  logger.debug(`[FS][GUARD] Scheduling resume in ${RESUME_DELAY_MS}ms`);
  guard.timer = setTimeout(() => {
    guards.delete(folder);
    logger.debug('[FS][GUARD] Resuming watcher now');
    void quiet('resume_watching', { path: folder });
  }, RESUME_DELAY_MS);
}

export async function withWatcherPaused<T>(folder: string, task: () => Promise<T>, ignorePaths?: string[]): Promise<T> {
  const key = normalizeFsPath(folder);
  await acquire(key);
  const ignoring = ignorePaths && ignorePaths.length > 0 ? ignorePaths : null;
  try {
    if (ignoring) await quiet('add_import_ignore_paths', { paths: ignoring });
    return await task();
  } finally {
    release(key);
    if (ignoring) setTimeout(() => void quiet('remove_import_ignore_paths', { paths: ignoring }), IGNORE_PATH_LIFETIME_MS);
  }
}

export function splitPath(path: string): { parent: string; name: string } {
  const p = path.replace(/\\/g, '/');
  const cut = p.lastIndexOf('/');
  if (cut < 0) return { parent: '/', name: p };
  return { parent: cut === 0 ? '/' : p.slice(0, cut), name: p.slice(cut + 1) };
}

export function getExtension(name: string): string | null {
  if (!name) return null;
  const dot = name.lastIndexOf('.');
  return (dot < 0 ? name : name.slice(dot + 1)).toLowerCase();
}

export function entityContentBase(contentRoot: string, entity: { rootId?: unknown }): string {
  return contentBaseFor(contentRoot, entity);
}

/** Root key of an entity: its root id, or the workspace id for the primary root. */
function rootKeyOf(entity: { rootId?: unknown; workspaceId?: unknown }): string {
  return (typeof entity.rootId === 'string' && entity.rootId) || String(entity.workspaceId ?? '');
}

export async function findEntityAt(
  workspaceId: string, parentPath: string, name: string, options: { rootId?: string | null; includeDeleted?: boolean } = {},
): Promise<Entity | null> {
  const db = await getDbNative();
  const filter: Record<string, unknown> = { workspaceId, path: parentPath, name };
  // Rows of the primary root may carry no root id at all: match those by the
  // workspace id here rather than by an equality filter that would miss them.
  const key = options.rootId === undefined ? undefined : options.rootId ?? workspaceId;
  if (key !== undefined && key !== workspaceId) filter.rootId = key;
  if (options.includeDeleted) filter.includeDeleted = true;
  const rows = await db.get.many.any(filter);
  return rows.find((r) => r.path === parentPath && r.name === name && (key === undefined || (r.rootId || workspaceId) === key)) ?? null;
}

async function parentIdOf(workspaceId: string, parentPath: string, rootId?: string | null): Promise<string | null> {
  if (parentPath === '/' || parentPath === '') return null;
  const { parent, name } = splitPath(parentPath);
  const folder = await findEntityAt(workspaceId, parent, name, rootId === undefined ? {} : { rootId });
  return folder?.id ?? null;
}

function splitName(name: string): { base: string; ext: string } {
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return { base: name, ext: '' };
  return { base: name.slice(0, dot), ext: name.slice(dot) };
}

export async function findUniqueName(workspaceId: string, parentPath: string, name: string, diskBase: string, rootId?: string | null): Promise<string> {
  const rootFilter = rootId === undefined ? {} : { rootId: rootId ?? workspaceId };
  const free = async (candidate: string) =>
    !(await findEntityAt(workspaceId, parentPath, candidate, { ...rootFilter, includeDeleted: true })) &&
    !(await native().fs.exists(joinPath(diskBase, parentPath, candidate)));
  if (await free(name)) return name;
  const { base, ext } = splitName(name);
  for (let i = 2; i <= 999; i += 1) {
    const candidate = `${base} (${i})${ext}`;
    if (await free(candidate)) return candidate;
  }
  throw new Error(`Could not find a unique name for "${name}" after 1000 attempts`);
}

export async function ensureDirectoryExists(path: string): Promise<boolean> {
  try {
    if (await native().fs.exists(path)) {
      logger.info(`[FS] Folder already exists: ${path}`);
      return false;
    }
    logger.info(`[FS] Creating missing folder: ${path}`);
    await native().fs.mkdir(path, { recursive: true });
    return true;
  } catch (error) {
    logger.error(`[FS] Error ensuring directory ${path}:`, error);
    throw error;
  }
}

export async function createFolderWithDb(
  absolutePath: string, userId: string, workspaceId: string, contentRoot: string, rootId?: string,
): Promise<{ id: string; name: string }> {
  const rootKey = rootId ?? workspaceId;
  const { parent, name } = splitPath(relativeToRoot(contentRoot, absolutePath));
  if (!(await native().fs.exists(contentRoot))) throw new Error("This folder's root is offline. Reconnect the drive and try again.");
  const existing = await findEntityAt(workspaceId, parent, name, { rootId: rootKey, includeDeleted: true });
  if (existing?.deletedAt) throw new Error(`A folder named "${name}" exists in the trash. Restore or permanently delete it first.`);
  if (existing) throw new Error(`A folder named "${name}" already exists`);
  const db = await getDbNative();
  const id = newId();
  const fields: Record<string, unknown> = { id, name, path: parent, workspaceId, userId, parentId: await parentIdOf(workspaceId, parent, rootKey) };
  if (rootId) fields.rootId = rootId;
  await db.create.directory(fields);
  await withWatcherPaused(contentRoot, () => native().fs.mkdir(absolutePath, { recursive: true }), [absolutePath]);
  return { id, name };
}

const BUSY = 'Cannot rename/move folder because it is being used by another program (like File Explorer or a terminal). Please close it and try again.';

export async function renameFolder(source: string, destination: string): Promise<void> {
  if (!(await native().fs.exists(source))) throw new Error(`Source folder does not exist: ${source}`);
  try {
    await native().fs.rename(source, destination);
    logger.debug(`[FS] Renamed/Moved ${source} -> ${destination}`);
  } catch (error) {
    const text = error instanceof Error ? error.message : String(error);
    if ((text.includes('Access is denied') && text.includes('os error 5')) || (text.includes('Sharing violation') && text.includes('os error 32'))) {
      throw new Error(BUSY);
    }
    logger.error('[FS] Failed to rename/move folder:', error);
    throw error;
  }
}

/** Rows of the same root at or below `prefix`, trashed ones included. */
async function descendantsOf(workspaceId: string, rootKey: string, prefix: string, isPrimary: boolean): Promise<Entity[]> {
  const db = await getDbNative();
  const rootFilter = isPrimary ? {} : { rootId: rootKey };
  const [exact, below] = await Promise.all([
    db.get.many.any({ workspaceId, path: prefix, includeDeleted: true, ...rootFilter }),
    db.get.many.any({ workspaceId, path: { $prefix: prefix + '/' }, includeDeleted: true, ...rootFilter }),
  ]);
  // The prefix filter is a pattern on the back end; keep only true descendants, same root.
  const sameRoot = (e: Entity) => (e.rootId || workspaceId) === rootKey;
  return [...exact.filter((e) => e.path === prefix), ...below.filter((e) => typeof e.path === 'string' && e.path.startsWith(prefix + '/'))].filter(sameRoot);
}

function rewritten(rows: Entity[], from: string, to: string): Entity[] {
  return rows.map((row) => ({ ...row, path: to + String(row.path).slice(from.length) }));
}

/**
 * Writes `changed` to the database, then runs the disk step; when the disk
 * step fails, writes `original` back and rethrows the disk error.
 */
async function dbThenDisk(changed: Entity[], original: Entity[], disk: () => Promise<void>): Promise<void> {
  const db = await getDbNative();
  await db.update.many(changed);
  try {
    await disk();
  } catch (error) {
    try {
      await db.update.many(original);
    } catch (restoreError) {
      logger.error('[FS] Restoring the rows after a failed disk step failed:', restoreError);
    }
    throw error;
  }
}

export async function renameEntityWithDb(contentRoot: string, entity: Entity, newName: string, workspaceId: string): Promise<void> {
  await withNavigatorLocked(async () => {
    const base = entityContentBase(contentRoot, entity);
    const path = String(entity.path ?? '/');
    const oldName = String(entity.name ?? '');
    const changed: Entity[] = [{ ...entity, name: newName }];
    const original: Entity[] = [entity];
    if (entity.kind === 'directory') {
      const rootKey = rootKeyOf({ ...entity, workspaceId });
      const from = joinPath(path, oldName);
      const rows = await descendantsOf(workspaceId, rootKey, from, rootKey === workspaceId);
      changed.push(...rewritten(rows, from, joinPath(path, newName)));
      original.push(...rows);
    }
    const source = joinPath(base, path, oldName);
    const destination = joinPath(base, path, newName);
    await dbThenDisk(changed, original, () => withWatcherPaused(base, () => renameFolder(source, destination), [source, destination]));
  });
}

export interface DestinationFolder {
  id?: string;
  path: string;
  name: string;
  rootId?: string | null;
}

async function moveWithDb(contentRoot: string, entity: Entity, destination: DestinationFolder, workspaceId: string, isFolder: boolean): Promise<void> {
  const db = await getDbNative();
  const what = isFolder ? 'Folder' : 'File';
  try {
    const current = isFolder ? await db.get.directory(entity.id) : await db.get.any(entity.id);
    if (!current) throw new Error(`${what} "${String(entity.name)}" no longer exists`);
    let target = destination;
    if (destination.id) {
      const found = await db.get.directory(destination.id);
      if (!found) throw new Error(`Destination "${destination.name}" no longer exists`);
      target = { id: found.id, path: String(found.path), name: String(found.name), rootId: (found.rootId as string | null) ?? null };
    }
    const sourceKey = rootKeyOf({ ...current, workspaceId });
    const destKey = target.id ? (target.rootId || workspaceId) : (target.rootId || sourceKey);
    if (sourceKey !== destKey) throw new Error("Moving between content folders isn't available yet.");
    const newParent = joinPath(target.path, target.name);
    const name = String(current.name);
    const clash = await findEntityAt(workspaceId, newParent, name, sourceKey === workspaceId ? {} : { rootId: sourceKey });
    if (clash && clash.id !== current.id) {
      throw new Error(`A ${isFolder ? 'folder' : 'file'} named "${name}" already exists in "${target.name || newParent}"`);
    }
    const oldParent = String(current.path ?? '/');
    const changed: Entity[] = [{ ...current, path: newParent, parentId: target.id ?? null }];
    const original: Entity[] = [current];
    if (isFolder) {
      const from = joinPath(oldParent, name);
      const rows = await descendantsOf(workspaceId, sourceKey, from, sourceKey === workspaceId);
      changed.push(...rewritten(rows, from, joinPath(newParent, name)));
      original.push(...rows);
    }
    const base = entityContentBase(contentRoot, current);
    const source = joinPath(base, oldParent, name);
    const dest = joinPath(base, newParent, name);
    await dbThenDisk(changed, original, () => withWatcherPaused(base, () => renameFolder(source, dest), [source, dest]));
    if (target.id) await applyMetadataPreset(db, target.id, [current]);
  } catch (error) {
    logger.error(isFolder ? '[FS] Move operation failed:' : '[FS] File move failed:', error);
    throw error;
  }
}

export const moveFolderWithDb = (contentRoot: string, entity: Entity, destination: DestinationFolder, workspaceId: string) =>
  moveWithDb(contentRoot, entity, destination, workspaceId, true);
export const moveFileWithDb = (contentRoot: string, entity: Entity, destination: DestinationFolder, workspaceId: string) =>
  moveWithDb(contentRoot, entity, destination, workspaceId, false);

export async function deleteFolderWithDb(absolutePath: string, workspaceId: string, contentRoot: string, hard = false): Promise<void> {
  const db = await getDbNative();
  const { parent, name } = splitPath(relativeToRoot(contentRoot, absolutePath));
  const entity = await findEntityAt(workspaceId, parent, name);
  if (!entity) {
    logger.warn(`[FS] Entity not found in DB for path: ${absolutePath}`);
    return;
  }
  if (hard) await db.delete.hard(entity);
  else await db.delete.soft(entity);
  if (entity.kind === 'directory') {
    const rootKey = rootKeyOf({ ...entity, workspaceId });
    const rows = (await descendantsOf(workspaceId, rootKey, joinPath(parent, name), rootKey === workspaceId)).filter((r) => !r.deletedAt);
    if (rows.length > 0) {
      if (hard) await db.delete.hardMany(rows.map((r) => r.id));
      else await db.delete.softMany(rows);
    }
  }
  if (hard) await withWatcherPaused(contentRoot, () => native().fs.remove(absolutePath, { recursive: true }), [absolutePath]);
}

export async function hardDeleteEntitiesFromDisk(entities: Entity[], contentRoot: string, thumbBase: string): Promise<void> {
  const items = entities
    .filter((e) => typeof e.path === 'string' && typeof e.name === 'string')
    .map((e) => ({ path: joinPath(entityContentBase(contentRoot, e), e.path as string, e.name as string), isDir: e.kind === 'directory', entityId: e.id }));
  if (items.length === 0) return;
  await withWatcherPaused(contentRoot, () => invoke('hard_delete_files_from_disk', { items, thumbBase }), items.map((i) => i.path));
}

export { applyPresetsToNewEntities };
