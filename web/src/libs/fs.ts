// File operations that change the disk and the database together. Disk
// writes run inside the watcher guard so our own changes do not come back as
// outside changes. When the disk step of a rename or move fails, the rows are
// put back as they were before the error is reported.
import { invoke } from '../platform/invoke';
import type { CommandName } from '../platform/commands.generated';
import { withNavigatorLocked } from '../stores/navigatorLock';
import { workspaceStore } from '../stores/workspaceStore';
import { getDbNative } from './db/facade';
import { getEntitiesByIds } from './db/operations';
import { newId } from './db/client';
import { isSameOrUnder, joinPath, normalizeFsPath, relativeToRoot } from './db/paths';
import { CANVAS_EXTENSION, defaultCanvasDocument } from './canvasFormat/schema';
import { copyTree } from './files/copyTree';
import { logger } from './logger';
import { applyMetadataPreset, applyPresetsToNewEntities } from './metadataPreset';
import { native, type RenameManyAnswer } from './native';
import { contentBaseFor, importTargetOf, parseRoots, type RootEntry } from './roots';
import type { Entity } from './schema';

export const RESUME_DELAY_MS = 1500;
export const IGNORE_PATH_LIFETIME_MS = 15_000;

// One count per content folder: overlapping guards on different folders must
// each resume their own folder.
const guards = new Map<string, { count: number; timer: ReturnType<typeof setTimeout> | null }>();

async function quiet(command: CommandName, args: Record<string, unknown>): Promise<void> {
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

/** The rows directly in `parentPath` (trashed ones left out), by name: one read for many names. */
export async function entitiesIn(workspaceId: string, parentPath: string, rootId: string | null): Promise<Map<string, Entity>> {
  const db = await getDbNative();
  const key = rootId ?? workspaceId;
  const filter: Record<string, unknown> = { workspaceId, path: parentPath };
  if (key !== workspaceId) filter.rootId = key;
  const rows = await db.get.many.any(filter);
  const byName = new Map<string, Entity>();
  for (const r of rows) if (r.path === parentPath && (r.rootId || workspaceId) === key && !byName.has(String(r.name))) byName.set(String(r.name), r);
  return byName;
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

// One check per workspace and id at a time; later callers share it.
const importFolderChecks = new Map<string, Promise<string | null>>();

export function ensureDefaultImportFolder(workspaceId: string, defaultImportId: string | null | undefined, roots: RootEntry[]): Promise<string | null> {
  if (!defaultImportId) return Promise.resolve(null);
  if (importTargetOf(defaultImportId, roots).kind !== 'folder') return Promise.resolve(defaultImportId);
  const key = `${workspaceId}\u0000${defaultImportId}`;
  const running = importFolderChecks.get(key);
  if (running) return running;
  const check = (async () => {
    try {
      const folder = await (await getDbNative()).get.directory(defaultImportId);
      return folder && !folder.deletedAt ? defaultImportId : null;
    } finally {
      importFolderChecks.delete(key);
    }
  })();
  importFolderChecks.set(key, check);
  return check;
}

export type CreatedFile = string | { path: string; width?: number; height?: number; size?: number };

function readCreated(result: unknown): { path: string; width: number; height: number; size: number } {
  if (typeof result === 'string' && result) return { path: result, width: 0, height: 0, size: 0 };
  if (result && typeof result === 'object' && typeof (result as { path?: unknown }).path === 'string') {
    const r = result as { path: string; width?: unknown; height?: unknown; size?: unknown };
    const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
    return { path: r.path, width: num(r.width), height: num(r.height), size: num(r.size) };
  }
  throw new Error('Invalid result from createFn: ' + JSON.stringify(result));
}

function isInside(root: string, absolute: string): boolean {
  const base = normalizeFsPath(root);
  const path = normalizeFsPath(absolute);
  return path !== base && isSameOrUnder(path, base === '/' ? '' : base);
}

/** Runs `producer` (a capture writing a file) and adds the file it wrote to the library. */
export async function createImageWithDb(
  targetPath: string, userId: string, workspaceId: string, contentRoot: string, producer: () => Promise<CreatedFile>,
): Promise<void> {
  await withWatcherPaused(contentRoot, async () => {
    const result = await producer();
    logger.info('[FS] Capture/Create Result:', result);
    const file = readCreated(result);
    // A row for a file outside the content folder would point nowhere.
    if (!isInside(contentRoot, file.path)) throw new Error(`The new file is not inside the content folder: ${file.path}`);
    const { parent, name } = splitPath(relativeToRoot(contentRoot, file.path));
    const db = await getDbNative();
    const id = newId();
    const parentId = await parentIdOf(workspaceId, parent, workspaceId);
    await db.create.image({
      id, name, path: parent, workspaceId, userId, parentId, extension: getExtension(name),
      isDir: false, isSymlink: false, isHidden: false, readonly: false,
      sizeInBytes: file.size, width: file.width, height: file.height,
    });
    if (parentId) await applyPresetsToNewEntities(db, [{ id, parentId }]);
  }, [targetPath]);
}

export async function createCanvasWithDb(
  name: string, parentPath: string, userId: string, workspaceId: string, contentRoot: string, rootId?: string,
): Promise<{ id: string; name: string } | null> {
  const rootKey = rootId ?? workspaceId;
  const fileName = `${name}.${CANVAS_EXTENSION}`;
  const base = contentBaseFor(contentRoot, { rootId: rootId ?? null });
  const filePath = joinPath(base, parentPath, fileName);
  // A trashed canvas keeps its file: never write over it.
  if ((await findEntityAt(workspaceId, parentPath, fileName, { rootId: rootKey })) || (await native().fs.exists(filePath))) {
    throw new Error(`A canvas named "${name}" already exists`);
  }
  const db = await getDbNative();
  const parentId = await parentIdOf(workspaceId, parentPath, rootKey);
  const fields: Record<string, unknown> = {
    id: newId(), name: fileName, path: parentPath, workspaceId, userId, parentId, extension: CANVAS_EXTENSION,
    isDir: false, isSymlink: false, isHidden: false, readonly: false, sizeInBytes: 0,
  };
  if (rootId) fields.rootId = rootId;
  const created = await db.create.canvas(fields);
  if (!created) return null;
  if (parentId) await applyMetadataPreset(db, parentId, [created]);
  try {
    await withWatcherPaused(base, () => native().fs.writeTextFile(filePath, JSON.stringify(defaultCanvasDocument())), [filePath]);
  } catch (error) {
    // No row for a canvas whose file could not be written.
    try {
      await db.delete.hard(created);
    } catch (removeError) {
      logger.error('[FS] Removing the row of an unwritten canvas failed:', removeError);
    }
    throw error;
  }
  return { id: created.id, name: String(created.name) };
}

const BUSY = 'Cannot rename/move folder because it is being used by another program (like File Explorer or a terminal). Please close it and try again.';

export async function renameFolder(source: string, destination: string): Promise<void> {
  if (!(await native().fs.exists(source))) throw new Error(`Source folder does not exist: ${source}`);
  // A rename onto an existing file replaces it: refuse instead.
  if (normalizeFsPath(source) !== normalizeFsPath(destination) && (await native().fs.exists(destination))) {
    throw new Error(`Destination already exists: ${destination}`);
  }
  await renameChecked(source, destination);
}

/** The rename alone, once the caller has checked both ends. */
async function renameChecked(source: string, destination: string): Promise<void> {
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

/**
 * Renames files (not folders) of one content base in one database write and
 * one disk call: the rows first, then the disk, which stops at its first
 * failure; the rows of the files it did not rename are put back and that
 * failure is thrown. Answers how many were renamed before it.
 */
export async function renameFilesWithDb(contentRoot: string, steps: Array<{ entity: Entity; name: string }>): Promise<number> {
  if (steps.length === 0) return 0;
  return withNavigatorLocked(async () => {
    const base = entityContentBase(contentRoot, steps[0]!.entity);
    if (steps.some((s) => s.entity.kind === 'directory' || entityContentBase(contentRoot, s.entity) !== base)) {
      throw new Error('renameFilesWithDb takes files of one content base');
    }
    const pairs = steps.map((s) => {
      const path = String(s.entity.path ?? '/');
      return { from: joinPath(base, path, String(s.entity.name ?? '')), to: joinPath(base, path, s.name) };
    });
    const db = await getDbNative();
    return withWatcherPaused(base, async () => {
      await db.update.many(steps.map((s) => ({ ...s.entity, name: s.name })));
      let answer: RenameManyAnswer;
      try {
        answer = await native().fs.renameMany(pairs);
      } catch (error) {
        answer = { done: 0, failure: { reason: 'failed', text: error instanceof Error ? error.message : String(error) } };
      }
      if (answer.failure === null) return steps.length;
      const { done, failure } = answer;
      try {
        await db.update.many(steps.slice(done).map((s) => s.entity));
      } catch (restoreError) {
        logger.error('[FS] Restoring the rows after a failed disk step failed:', restoreError);
      }
      const at = pairs[done]!;
      if (failure.reason === 'missing') throw new Error(`Source folder does not exist: ${at.from}`);
      if (failure.reason === 'exists') throw new Error(`Destination already exists: ${at.to}`);
      const text = failure.text;
      logger.error('[FS] Failed to rename/move folder:', text);
      if ((text.includes('Access is denied') && text.includes('os error 5')) || (text.includes('Sharing violation') && text.includes('os error 32'))) throw new Error(BUSY);
      throw new Error(text);
    }, pairs.flatMap((p) => [p.from, p.to]));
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
  let acrossRoots = false;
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
    if (sourceKey !== destKey) {
      acrossRoots = true;
      await moveAcrossRoots(contentRoot, current, target, workspaceId, isFolder, sourceKey, destKey);
      return;
    }
    const newParent = joinPath(target.path, target.name);
    const name = String(current.name);
    await refuseClash(workspaceId, newParent, name, sourceKey, current.id, isFolder, target);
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
    if (target.id) await presetAfterMove(db, target.id, [current]);
  } catch (error) {
    // A cross-root move logs its own failures.
    if (!acrossRoots) logger.error(isFolder ? '[FS] Move operation failed:' : '[FS] File move failed:', error);
    throw error;
  }
}

/** The item has moved by now: a preset that cannot be written is logged, never a failed move. */
async function presetAfterMove(db: Awaited<ReturnType<typeof getDbNative>>, folderId: string, moved: Entity[]): Promise<void> {
  try {
    await applyMetadataPreset(db, folderId, moved);
  } catch (error) {
    logger.error('[FS] Applying the folder preset after a move failed:', error);
  }
}

async function refuseClash(
  workspaceId: string, parent: string, name: string, rootKey: string, selfId: string, isFolder: boolean, target: DestinationFolder,
): Promise<void> {
  const clash = await findEntityAt(workspaceId, parent, name, { rootId: rootKey });
  if (clash && clash.id !== selfId) {
    throw new Error(`A ${isFolder ? 'folder' : 'file'} named "${name}" already exists in "${target.name || parent}"`);
  }
}

/** The folder of a root key, or null when the open workspace has no such root. */
function rootBase(contentRoot: string, rootKey: string, workspaceId: string): string | null {
  if (rootKey === workspaceId) return contentRoot;
  const workspace = workspaceStore.getState().workspace;
  if (!workspace) return null;
  return parseRoots(workspace).find((r) => r.id === rootKey)?.path ?? null;
}

const KEEP_RENAME_ERROR = /being used by another program|os error 5\b|os error 32\b/i;

/**
 * Moves on disk first: a rename, or where that cannot work (another drive)
 * a copy. The rows follow; when writing them fails, the disk is put back.
 * The source of a copy is removed only once the rows point at the copy.
 */
async function moveAcrossRoots(
  contentRoot: string, current: Entity, target: DestinationFolder, workspaceId: string, isFolder: boolean, sourceKey: string, destKey: string,
): Promise<void> {
  try {
    const db = await getDbNative();
    const sourceBase = rootBase(contentRoot, sourceKey, workspaceId);
    const destBase = rootBase(contentRoot, destKey, workspaceId);
    if (!destBase || !(await native().fs.exists(destBase))) {
      throw new Error("Can't move here. That root folder isn't reachable right now (is the drive connected?)");
    }
    if (!sourceBase || !(await native().fs.exists(sourceBase))) {
      throw new Error("Can't move this item. Its root folder isn't reachable right now (is the drive connected?)");
    }
    const name = String(current.name);
    const oldParent = String(current.path ?? '/');
    const newParent = joinPath(target.path, target.name);
    await refuseClash(workspaceId, newParent, name, destKey, current.id, isFolder, target);

    const changed: Entity[] = [{ ...current, path: newParent, parentId: target.id ?? null, rootId: destKey }];
    const original: Entity[] = [current];
    if (isFolder) {
      const from = joinPath(oldParent, name);
      const rows = await descendantsOf(workspaceId, sourceKey, from, sourceKey === workspaceId);
      changed.push(...rewritten(rows, from, joinPath(newParent, name)).map((row) => ({ ...row, rootId: destKey })));
      original.push(...rows);
    }
    const source = joinPath(sourceBase, oldParent, name);
    const dest = joinPath(destBase, newParent, name);
    const fs = native().fs;
    await withWatcherPaused(destBase, () => withWatcherPaused(sourceBase, async () => {
      let copied = false;
      try {
        await renameFolder(source, dest);
      } catch (error) {
        const text = error instanceof Error ? error.message : String(error);
        if (KEEP_RENAME_ERROR.test(text) || !(await fs.exists(source)) || (await fs.exists(dest))) throw error;
        logger.info(`[FS] Rename across roots failed (${text}); copying instead`);
        await copyTree(fs, source, dest, isFolder);
        copied = true;
      }
      try {
        await db.update.many(changed);
      } catch (error) {
        // The rows still name the source: put the files back there.
        try {
          if (copied) await fs.remove(dest, { recursive: true });
          else await fs.rename(dest, source);
        } catch (undoError) {
          logger.error('[FS] Putting a cross-root move back failed:', undoError);
        }
        throw error;
      }
      if (copied) {
        try {
          await fs.remove(source, { recursive: true });
        } catch (error) {
          // The library already points at the copy; what is left is extra.
          logger.warn(`[FS] The moved item is still at its old place too: ${source}`, error);
        }
      }
    }, [source, dest]));
    if (target.id) await presetAfterMove(db, target.id, [current]);
  } catch (error) {
    logger.error(isFolder ? '[FS] Cross-root folder move failed:' : '[FS] Cross-root file move failed:', error);
    throw error;
  }
}

/** Where each file of a batch ended: moved (error null) or kept in place with the reason. */
export interface BatchMoveResult { entity: Entity; error: unknown | null }

const BATCH_ROWS = 100;
const PARALLEL_FROM = 50;
const RENAMES_IN_FLIGHT = 8;

/**
 * Moves many files into one folder with what `moveFileWithDb` guarantees for
 * each (the row moves first and is put back when the disk step fails; a
 * name taken in the folder or on disk is refused; the folder's preset is
 * applied), but with the destination, the name clashes, the disk listings and
 * the watcher pause read or taken once for the whole batch. Files of another
 * root, and folders, go through the one-at-a-time move. Once `signal` aborts,
 * the files not yet renamed keep their rows and are left out of the result.
 */
export async function moveFilesWithDb(
  contentRoot: string, entities: Entity[], destination: DestinationFolder, workspaceId: string,
  options: { signal?: AbortSignal; onMoved?: (result: BatchMoveResult) => void } = {},
): Promise<BatchMoveResult[]> {
  const results: BatchMoveResult[] = [];
  const reported = new Set<string>();
  const report = (entity: Entity, error: unknown | null, logged = false) => {
    if (error !== null && !logged) logger.error('[FS] File move failed:', error);
    const result = { entity, error };
    reported.add(entity.id);
    results.push(result);
    options.onMoved?.(result);
  };
  try {
    await moveBatch(contentRoot, entities, destination, workspaceId, options.signal, report);
  } catch (error) {
    // A read before any rename failed: nothing moved that is not reported.
    for (const entity of entities) if (!reported.has(entity.id)) report(entity, error);
  }
  return results;
}

async function moveBatch(
  contentRoot: string, entities: Entity[], destination: DestinationFolder, workspaceId: string,
  signal: AbortSignal | undefined, report: (entity: Entity, error: unknown | null, logged?: boolean) => void,
): Promise<void> {
  if (entities.length === 0) return;
  const db = await getDbNative();
  let target = destination;
  if (destination.id) {
    const found = await db.get.directory(destination.id);
    if (!found) {
      for (const entity of entities) report(entity, new Error(`Destination "${destination.name}" no longer exists`));
      return;
    }
    target = { id: found.id, path: String(found.path), name: String(found.name), rootId: (found.rootId as string | null) ?? null };
  }
  const currentRows = new Map((await getEntitiesByIds(entities.map((e) => e.id))).map((e) => [e.id, e]));
  const newParent = joinPath(target.path, target.name);
  const destKeyFor = (sourceKey: string) => (target.id ? (target.rootId || workspaceId) : (target.rootId || sourceKey));

  const batch: Entity[] = [];
  const alone: Entity[] = [];
  for (const entity of entities) {
    const current = currentRows.get(entity.id);
    if (!current) { report(entity, new Error(`File "${String(entity.name)}" no longer exists`)); continue; }
    const sourceKey = rootKeyOf({ ...current, workspaceId });
    if (current.kind === 'directory' || sourceKey !== destKeyFor(sourceKey)) alone.push(current);
    else batch.push(current);
  }

  if (batch.length > 0) {
    const base = entityContentBase(contentRoot, batch[0]!);
    const sameBase = batch.filter((e) => entityContentBase(contentRoot, e) === base);
    alone.push(...batch.filter((e) => entityContentBase(contentRoot, e) !== base));
    const rootKey = rootKeyOf({ ...sameBase[0]!, workspaceId });
    const fs = native().fs;
    // Names already taken: live rows of the folder, and entries on disk.
    const rowsThere = await db.get.many.any(rootKey === workspaceId ? { workspaceId, path: newParent } : { workspaceId, path: newParent, rootId: rootKey }, ['id', 'name', 'path', 'rootId']);
    const takenRows = new Map(rowsThere.filter((r) => r.path === newParent && (r.rootId || workspaceId) === rootKey).map((r) => [String(r.name), r.id]));
    const listing = async (dir: string): Promise<Set<string> | null> => {
      try {
        return new Set((await fs.readDir(dir)).map((e) => e.name));
      } catch {
        return null;
      }
    };
    const destDir = joinPath(base, newParent);
    const onDiskThere = (await listing(destDir)) ?? new Set<string>();
    const sourceListings = new Map<string, Set<string> | null>();
    for (const parent of new Set(sameBase.map((e) => String(e.path ?? '/')))) sourceListings.set(parent, await listing(joinPath(base, parent)));

    const plan: Array<{ current: Entity; source: string; dest: string }> = [];
    for (const current of sameBase) {
      const name = String(current.name);
      const oldParent = String(current.path ?? '/');
      const source = joinPath(base, oldParent, name);
      const dest = joinPath(base, newParent, name);
      const clashId = takenRows.get(name);
      if (clashId !== undefined && clashId !== current.id) {
        report(current, new Error(`A file named "${name}" already exists in "${target.name || newParent}"`));
      } else if (!sourceListings.get(oldParent)?.has(name)) {
        report(current, new Error(`Source folder does not exist: ${source}`));
      } else if (normalizeFsPath(source) !== normalizeFsPath(dest) && onDiskThere.has(name)) {
        report(current, new Error(`Destination already exists: ${dest}`));
      } else {
        takenRows.set(name, current.id);
        onDiskThere.add(name);
        plan.push({ current, source, dest });
      }
    }

    const moved: Entity[] = [];
    if (plan.length > 0) {
      const ignore = plan.flatMap((p) => [p.source, p.dest]);
      await withWatcherPaused(base, async () => {
        for (let start = 0; start < plan.length && !signal?.aborted; start += BATCH_ROWS) {
          const chunk = plan.slice(start, start + BATCH_ROWS);
          try {
            await db.update.many(chunk.map((p) => ({ ...p.current, path: newParent, parentId: target.id ?? null })));
          } catch (error) {
            for (const p of chunk) report(p.current, error);
            continue;
          }
          // A few renames in flight for a large batch: each is a round trip of
          // its own. Cancel then stops after the renames already under way; a
          // small batch goes one file at a time.
          const putBack: Entity[] = [];
          let next = 0;
          const worker = async () => {
            while (next < chunk.length) {
              const p = chunk[next++]!;
              if (signal?.aborted) { putBack.push(p.current); continue; }
              try {
                await renameChecked(p.source, p.dest);
                moved.push(p.current);
                report(p.current, null);
              } catch (error) {
                putBack.push(p.current);
                report(p.current, error);
              }
            }
          };
          const lanes = plan.length >= PARALLEL_FROM ? RENAMES_IN_FLIGHT : 1;
          await Promise.all(Array.from({ length: Math.min(lanes, chunk.length) }, worker));
          if (putBack.length > 0) {
            try {
              await db.update.many(putBack);
            } catch (restoreError) {
              logger.error('[FS] Restoring the rows after a failed disk step failed:', restoreError);
            }
          }
        }
      }, ignore);
    }
    if (target.id && moved.length > 0) await presetAfterMove(db, target.id, moved);
  }

  for (const current of alone) {
    if (signal?.aborted) break;
    try {
      await moveWithDb(contentRoot, current, target, workspaceId, current.kind === 'directory');
      report(current, null);
    } catch (error) {
      report(current, error, true);
    }
  }
}

export const moveFolderWithDb = (contentRoot: string, entity: Entity, destination: DestinationFolder, workspaceId: string) =>
  moveWithDb(contentRoot, entity, destination, workspaceId, true);
export const moveFileWithDb = (contentRoot: string, entity: Entity, destination: DestinationFolder, workspaceId: string) =>
  moveWithDb(contentRoot, entity, destination, workspaceId, false);

/** Moves a folder on disk only, into `destination` of the same content folder. */
export async function moveFolderTo(contentRoot: string, folder: { path: string; name: string; rootId?: unknown }, destination: { path: string; name: string }): Promise<void> {
  const base = entityContentBase(contentRoot, folder);
  const source = joinPath(base, folder.path, folder.name);
  const dest = joinPath(base, destination.path, destination.name, folder.name);
  try {
    await withWatcherPaused(base, () => renameFolder(source, dest), [source, dest]);
  } catch (error) {
    logger.error('[FS] Failed to move folder:', error);
    throw error;
  }
}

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
