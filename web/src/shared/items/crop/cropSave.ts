// The two ways a crop is saved: a new image beside the source, linked to it
// as derived from it and placed in its groups; or the source overwritten
// after a backup copy, undoable for ten seconds.
import { invokeLogged, newId } from '../../../libs/db/client';
import { getDbNative } from '../../../libs/db/facade';
import { invalidateKind } from '../../../libs/db/invalidate';
import { dbCreateLink, dbCreateLinksMany, dbGetLinksForEntity } from '../../../libs/db/operations';
import { joinPath } from '../../../libs/db/paths';
import { queryClient, queryKeys } from '../../../libs/db/queryKeys';
import { applyPresetsToNewEntities, findUniqueName, withWatcherPaused } from '../../../libs/fs';
import { logger } from '../../../libs/logger';
import { native } from '../../../libs/native';
import { parseRoots } from '../../../libs/roots';
import type { Entity, Workspace } from '../../../libs/schema';
import { withNavigatorLocked } from '../../../stores/navigatorLock';
import { userStore } from '../../../stores/userStore';
import { toast } from '../../../ui/toast';
import { cropFormatHint, croppedName, extensionOf, type CropRect } from './cropModel';

export const REPLACE_UNDO_MS = 10_000;
export const BACKUP_PURGE_MS = 11_000;

export const METADATA_FIELDS = [
  'description', 'notes', 'contentTags', 'favourite', 'isNSFW', 'rating', 'colorLabel', 'sourceName', 'sourceUrl', 'creator', 'customMetadata',
] as const;

export function entityRootPath(workspace: Pick<Workspace, 'id' | 'rootPath' | 'roots'>, entity: { rootId?: unknown }): string {
  const rootId = typeof entity.rootId === 'string' ? entity.rootId : null;
  if (!rootId || rootId === workspace.id) return workspace.rootPath;
  return parseRoots(workspace).find((r) => r.id === rootId)?.path ?? workspace.rootPath;
}

interface CropResult { sizeInBytes: number; width: number; height: number }

function invalidateFile(workspaceId: string, entity: Entity): void {
  invalidateKind(queryClient, 'file', { workspaceId, parentId: entity.parentId ?? null, id: entity.id });
}

async function regenerate(workspaceId: string, entityId: string, warning: string): Promise<void> {
  try {
    await invokeLogged('db_regenerate_thumbnail', { workspaceId, entityId, force: true });
  } catch (error) {
    logger.warn(warning, error);
  }
}

export async function saveCropAsNew(o: { source: Entity; workspace: Workspace; rect: CropRect; transferMetadata: boolean }): Promise<{ newId: string; newName: string }> {
  const { source, workspace, rect } = o;
  const ext = extensionOf(source);
  const formatHint = cropFormatHint(ext);
  const root = entityRootPath(workspace, source);
  const folder = String(source.path ?? '/');
  const sourcePath = joinPath(root, folder, String(source.name ?? ''));
  const rootKey = source.rootId ?? workspace.id;
  const newName = await findUniqueName(workspace.id, folder, croppedName(String(source.name ?? '')), root, rootKey);
  const output = joinPath(root, folder, newName);
  if (await native().fs.exists(output)) throw new Error('A file with that name was created moments ago. Please retry.');
  const id = newId();
  const db = await getDbNative();
  await withNavigatorLocked(() => withWatcherPaused(root, async () => {
    const made = await invokeLogged<CropResult>('crop_image', {
      sourceAbsolutePath: sourcePath, outputAbsolutePath: output, xPct: rect.xPct, yPct: rect.yPct, wPct: rect.wPct, hPct: rect.hPct, formatHint,
    });
    const fields: Record<string, unknown> = {
      id, name: newName, path: folder, workspaceId: workspace.id, rootId: source.rootId ?? null, userId: userStore.getState().user?.id ?? source.userId,
      parentId: source.parentId ?? null, extension: source.extension ?? ext, isDir: false, isSymlink: false, isHidden: false, readonly: false,
      sizeInBytes: made.sizeInBytes, width: made.width, height: made.height,
    };
    if (o.transferMetadata) for (const f of METADATA_FIELDS) if (source[f] !== undefined && source[f] !== null) fields[f] = source[f];
    await db.create.image(fields);
    if (source.parentId) await applyPresetsToNewEntities(db, [{ id, parentId: source.parentId }]);
  }, [output]));
  try {
    await dbCreateLink({ workspaceId: workspace.id, fromId: id, toId: source.id, kind: 'derived-from' });
  } catch (error) {
    logger.warn('[CROP] derived-from link write failed', error);
  }
  try {
    const groups = (await dbGetLinksForEntity({ entityId: source.id, kind: 'member-of', direction: 'from', endpointAlive: true })) as Array<{ toId?: string }>;
    const links = groups.filter((l) => typeof l.toId === 'string').map((l) => ({ workspaceId: workspace.id, fromId: id, toId: l.toId!, kind: 'member-of', position: null }));
    if (links.length > 0) await dbCreateLinksMany({ workspaceId: workspace.id, links });
  } catch (error) {
    logger.warn('[CROP] member-of inheritance failed', error);
  }
  await regenerate(workspace.id, id, '[CROP] thumbnail regen failed for new entity');
  invalidateFile(workspace.id, { ...source, id });
  return { newId: id, newName };
}

// ---- replacement and its backup ----------------------------------------------

/** The backup of the latest replacement, per entity. */
const backups = new Map<string, string>();
/** Purges scheduled after a replacement, by backup path. */
const purgeTimers = new Map<string, ReturnType<typeof setTimeout>>();
/** Backups being read by an undo right now: a purge never removes these. */
const restoring = new Set<string>();

export function rememberedBackup(entityId: string): string | undefined {
  return backups.get(entityId);
}

async function purge(backupPath: string, warning: string): Promise<void> {
  const timer = purgeTimers.get(backupPath);
  if (timer) { clearTimeout(timer); purgeTimers.delete(backupPath); }
  if (restoring.has(backupPath)) return;
  try {
    await invokeLogged('crop_backup_purge', { backupAbsolutePath: backupPath });
  } catch (error) {
    logger.warn(warning, error);
  }
}

function invalidateReplaced(workspaceId: string, entity: Entity): void {
  invalidateFile(workspaceId, entity);
  for (const key of [queryKeys.fileById(entity.id), queryKeys.coverImageExt(entity.id), queryKeys.bgImageExt(entity.id)]) {
    void queryClient.invalidateQueries({ queryKey: key });
  }
}

export async function replaceWithCrop(o: { source: Entity; workspace: Workspace; rect: CropRect; keepMetadata: boolean }): Promise<{ undoBackupPath: string }> {
  const { source, workspace, rect } = o;
  const formatHint = cropFormatHint(extensionOf(source));
  const root = entityRootPath(workspace, source);
  const sourcePath = joinPath(root, String(source.path ?? '/'), String(source.name ?? ''));
  const previous = backups.get(source.id);
  if (previous) {
    backups.delete(source.id);
    await purge(previous, '[CROP] purge prev backup failed');
  }
  const backupPath = await invokeLogged<string>('crop_backup_create', { entityId: source.id, sourceAbsolutePath: sourcePath });
  backups.set(source.id, backupPath);
  const db = await getDbNative();
  await withNavigatorLocked(() => withWatcherPaused(root, async () => {
    const made = await invokeLogged<CropResult>('crop_image', {
      sourceAbsolutePath: sourcePath, outputAbsolutePath: sourcePath, xPct: rect.xPct, yPct: rect.yPct, wPct: rect.wPct, hPct: rect.hPct, formatHint,
    });
    const fresh = await db.get.any(source.id);
    if (!fresh) throw new Error('Source row disappeared mid-crop');
    const next: Record<string, unknown> = {
      ...fresh, sizeInBytes: made.sizeInBytes, width: made.width, height: made.height,
      phash: null, visualFeatures: null, colorPalette: null, thumbnailExt: null, thumbnailHashed: false,
    };
    if (!o.keepMetadata) for (const f of METADATA_FIELDS) next[f] = null;
    await db.update.any(next as Entity);
  }, [sourcePath]));
  await regenerate(workspace.id, source.id, '[CROP] thumbnail regen failed for replaced entity');
  invalidateReplaced(workspace.id, source);
  return { undoBackupPath: backupPath };
}

export async function undoCropReplace(o: { source: Entity; workspace: Workspace; backupPath: string }): Promise<void> {
  const { source, workspace, backupPath } = o;
  // The purge waits for us: cancel it first, and keep any late one off this backup.
  const timer = purgeTimers.get(backupPath);
  if (timer) { clearTimeout(timer); purgeTimers.delete(backupPath); }
  restoring.add(backupPath);
  const root = entityRootPath(workspace, source);
  const target = joinPath(root, String(source.path ?? '/'), String(source.name ?? ''));
  try {
    await withNavigatorLocked(() => withWatcherPaused(root, async () => {
      await invokeLogged('crop_backup_restore', { backupAbsolutePath: backupPath, targetAbsolutePath: target });
    }, [target]));
  } finally {
    restoring.delete(backupPath);
  }
  await regenerate(workspace.id, source.id, '[CROP] thumbnail regen after undo failed');
  await purge(backupPath, '[CROP] purge after undo failed');
  if (backups.get(source.id) === backupPath) backups.delete(source.id);
  invalidateReplaced(workspace.id, source);
}

/** After a replacement: the Undo toast for ten seconds and the purge at eleven. */
export function offerReplaceUndo(source: Entity, workspace: Workspace, backupPath: string): void {
  const timer = setTimeout(() => {
    purgeTimers.delete(backupPath);
    if (backups.get(source.id) === backupPath) backups.delete(source.id);
    void purge(backupPath, '[CROP] purge backup failed');
  }, BACKUP_PURGE_MS);
  purgeTimers.set(backupPath, timer);
  toast.action('Replaced original', 'Undo', () => {
    void undoCropReplace({ source, workspace, backupPath }).then(
      () => toast.success('Reverted to original'),
      (error: unknown) => { logger.error('[CROP] undo failed', error); toast.error('Could not restore from backup'); },
    );
  }, `crop-undo-${source.id}`, REPLACE_UNDO_MS);
}

export function resetCropStateForTests(): void {
  for (const t of purgeTimers.values()) clearTimeout(t);
  purgeTimers.clear();
  backups.clear();
  restoring.clear();
}
