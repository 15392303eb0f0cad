// Opening a workspace: check its folders, switch the back end, then the
// checks and repairs that follow a switch. Optional steps log and go on;
// only the switch and the pipeline run end an open.
import { invokeLogged } from '../../libs/db/client';
import { getDbNative, switchWorkspaceNative } from '../../libs/db/facade';
import { dbRunPlacedInCanvasBackfill } from '../../libs/db/operations';
import { joinPath, normalizeFsPath } from '../../libs/db/paths';
import { queryClient, queryKeys } from '../../libs/db/queryKeys';
import { ensureDefaultImportFolder } from '../../libs/fs';
import { logger } from '../../libs/logger';
import { native } from '../../libs/native';
import { parseRoots } from '../../libs/roots';
import type { Workspace } from '../../libs/schema';
import { CommandNotFoundError } from '../../platform/errors';
import { showIntegrityCorruptToast } from '../recovery/integrityToast';
import { restoreNoticeText, type RestoreReportLike } from '../recovery/restoreNotice';
import { useAppStore } from '../../stores/appStore';
import { STORAGE_KEYS, readKey, writeKey } from '../../stores/persisted';
import { dataRootOf, workspaceStore } from '../../stores/workspaceStore';
import { searchOverlayStore } from '../../stores/searchOverlayStore';
import { userStore } from '../../stores/userStore';
import { toast } from '../../ui/toast';
import { appNavigate } from '../../frame/appNavigate';
import { detectAndMaybePrompt } from './orphanRecovery';
import { PipelineCancelled, resumePipeline } from './pipelineResume';
import { checkPresence } from './presence';
import { closeAllPopouts } from './popouts';
import { refreshWorkspaceCounts } from '../../libs/db/workspaceCounts';

export type FaultKind = 'data-unavailable' | 'content-offline' | 'db-corrupt';

const FAULT_TEXTS: Array<[FaultKind, string[]]> = [
  ['data-unavailable', ['DATA_FOLDER_UNAVAILABLE']],
  ['content-offline', ['CONTENT_ROOT_OFFLINE']],
  ['db-corrupt', ['failed to open workspace db', 'DB corrupt and no valid backup available', 'DB_INACCESSIBLE']],
];

/** The fault a failed open's error text stands for, if any. */
export function faultKindOf(text: string): FaultKind | null {
  for (const [kind, needles] of FAULT_TEXTS) if (needles.some((n) => text.includes(n))) return kind;
  return null;
}

const ms = (started: number) => Math.round(performance.now() - started);
const textOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

/**
 * Whether a path is there. The file plug-in answers this for the folders of
 * every workspace of the profile, open or not; anything else is refused and
 * the probe counts as fine.
 */
export async function pathExists(path: string): Promise<boolean> {
  return native().fs.exists(path);
}

/** Whether the workspace's folders are there, by the file system alone. A failing probe counts as fine. */
export async function probeReachability(workspace: Workspace): Promise<FaultKind | null> {
  const exists = pathExists;
  try {
    // Both probes at once; the answer is read in the same order as ever.
    if (workspace.dataPath) {
      const [data, root] = await Promise.all([exists(workspace.dataPath), exists(workspace.rootPath)]);
      if (!data) return 'data-unavailable';
      return root ? null : 'content-offline';
    }
    const indexed = workspace.pipelineState != null && workspace.pipelineState !== 'none';
    const [root, db] = await Promise.all([exists(workspace.rootPath), indexed ? exists(joinPath(workspace.rootPath, 'lumora-db.sqlite')) : true]);
    if (!root) return 'content-offline';
    if (!db) return 'content-offline';
    return null;
  } catch (error) {
    logger.warn('[WORKSPACE] reachability probe failed:', error);
    return null;
  }
}

/** A step the back end may not have yet: logs and goes on. */
async function optional<T>(label: string, run: () => Promise<T>): Promise<T | undefined> {
  try {
    return await run();
  } catch (error) {
    if (error instanceof CommandNotFoundError) logger.info(`[WORKSPACE] ${label} unavailable in this build: ${error.command}`);
    else logger.warn(label, error);
    return undefined;
  }
}

interface MigrationProgress { phase?: string; current?: number; total?: number }
interface MigrationResult { migrated?: number; errors?: number; skipped?: number }

async function migrateThumbnails(workspace: Workspace, dataRoot: string, probe: Promise<boolean>): Promise<void> {
  if (!(await probe)) return;
  const store = workspaceStore.getState();
  logger.info('[WORKSPACE] Migrating thumbnails to hashed WebP...');
  store.setSwitchProgress('Migrating thumbnails...');
  const started = performance.now();
  const timer = setInterval(() => {
    invokeLogged<MigrationProgress | null>('get_migration_progress', {}).then((p) => {
      if (p?.phase === 'migrating' && (p.total ?? 0) > 0) workspaceStore.getState().setSwitchProgress(`Migrating thumbnails... (${p.current ?? 0} / ${p.total})`);
    }, () => undefined);
  }, 300);
  try {
    const r = (await invokeLogged<MigrationResult | null>('migrate_thumbnails', { workspaceRoot: dataRoot })) ?? {};
    logger.info(`[WORKSPACE] migrateThumbnails: ${r.migrated ?? 0} migrated, ${r.errors ?? 0} errors, ${r.skipped ?? 0} skipped (${ms(started)}ms)`);
    if ((r.migrated ?? 0) > 0) {
      workspaceStore.getState().setSwitchProgress('Updating database...');
      const db = await getDbNative();
      const images = await db.get.many.image({ workspaceId: workspace.id }, ['id', 'thumbnailExt']);
      await db.updateThumbnailHashedMany(images.map((i) => i.id));
      const webp = images.filter((i) => typeof i.thumbnailExt === 'string' && i.thumbnailExt !== '' && i.thumbnailExt !== 'gif');
      if (webp.length > 0) await db.updateThumbnailExtMany(webp.map((i) => ({ id: i.id, thumbnailExt: 'webp' })));
    }
  } finally {
    clearInterval(timer);
  }
}

async function defaultImportFolderStep(workspace: Workspace): Promise<void> {
  const started = performance.now();
  try {
    const stored = workspace.defaultImportFolderId ?? null;
    const answer = await ensureDefaultImportFolder(workspace.id, stored, parseRoots(workspace));
    if (answer !== stored) {
      const db = await getDbNative();
      const fresh = (await db.get.many.workspace({ userId: workspace.userId })).find((w) => w.id === workspace.id);
      if (fresh) await db.update.any({ ...fresh, defaultImportFolderId: answer });
    }
  } catch {
    logger.warn('[WORKSPACE] ensureDefaultImportFolder failed — continuing load without a default import folder');
  }
  logger.info(`[WORKSPACE] ensureDefaultImportFolder (${ms(started)}ms)`);
}

function backgroundCounts(workspaceId: string): void {
  const started = performance.now();
  invokeLogged('db_refresh_workspace_counts', { workspaceId }).then(
    () => logger.info(`[WORKSPACE] syncWorkspaceCounts (${ms(started)}ms, background)`),
    (error: unknown) => logger.warn('[WORKSPACE] syncWorkspaceCounts failed:', error),
  );
  void queryClient.prefetchQuery({
    queryKey: queryKeys.folderPickerAllDirs(workspaceId),
    queryFn: async () => (await getDbNative()).get.many.directory({ workspaceId }),
  });
}

function dedupeToast(workspace: Workspace, dataRoot: string): void {
  const key = STORAGE_KEYS.dedupeToastShown(workspace.id);
  if (readKey(key)) return;
  invokeLogged<{ removedRowCount?: number } | null>('db_get_last_dedupe_report', { workspaceRoot: dataRoot }).then((r) => {
    const n = r?.removedRowCount ?? 0;
    if (n <= 0) return;
    toast.neutral(`Removed ${n} duplicate ${n === 1 ? 'entry' : 'entries'} created during a partial index in a previous version. No data was lost — metadata was merged into the surviving entries.`, { duration: 10_000 });
    writeKey(key, '1');
  }, (error: unknown) => logger.warn('[WORKSPACE] dedupe toast check failed:', error));
}

function restoreToast(workspaceId: string): void {
  // The profile database's own restore, at start-up, is kept under "profile".
  for (const [id, database] of [[workspaceId, 'workspace'], ['profile', 'profile']] as const) {
    invokeLogged<RestoreReportLike | null>('backup_get_last_restore_report', { workspaceId: id }).then(async (r) => {
      if (!r) return;
      toast.successPersistent(restoreNoticeText(r, database, (ms) => new Date(ms).toLocaleString()), `restore-report-${database}`);
      await invokeLogged('backup_clear_last_restore_report', { workspaceId: id });
    }).catch((error: unknown) => logger.warn('[WORKSPACE] post-recovery toast check failed:', error));
  }
}

export const relocateTargetKey = (id: string) => `relocateTarget-${id}`;

/** Cleans up a data-folder move that never finished. */
export async function reclaimRelocateTarget(workspaceId: string, dataRoot: string): Promise<void> {
  const app = useAppStore.getState();
  const dir = app.getData<string>(relocateTargetKey(workspaceId));
  if (!dir) return;
  try {
    // The back end also refuses any live data folder, links resolved.
    if (normalizeFsPath(dir) !== normalizeFsPath(dataRoot) && (await invokeLogged<boolean>('db_relocate_marker_present', { dir }))) {
      logger.info(`[RELOCATE] reclaiming abandoned relocate target for ${workspaceId}: ${dir}`);
      await invokeLogged('db_cleanup_relocate_target', { dir });
    }
    useAppStore.getState().setData(relocateTargetKey(workspaceId), undefined);
  } catch (error) {
    logger.warn('[RELOCATE] orphaned-target cleanup failed:', error);
  }
}

function integrityCheck(workspace: Workspace, dataRoot: string, appDataDir: string): void {
  invokeLogged<{ status?: string; reason?: string | null } | null>('backup_verify_workspace_if_due', {
    workspaceRoot: dataRoot, appDataDir, force: false, workspaceId: workspace.id,
  }).then((r) => {
    if (r?.status !== 'corrupt') return;
    logger.error('[WORKSPACE] background integrity check failed:', r.reason ?? '');
    showIntegrityCorruptToast(workspace, selectCurrentWorkspace);
  }, (error: unknown) => logger.warn('[WORKSPACE] background integrity verify failed', error));
}

function afterOpen(workspace: Workspace, dataRoot: string, appDataDir: string): void {
  dedupeToast(workspace, dataRoot);
  restoreToast(workspace.id);
  void reclaimRelocateTarget(workspace.id, dataRoot);
  dbRunPlacedInCanvasBackfill({ workspaceId: workspace.id, workspaceRoot: workspace.rootPath })
    .catch((error: unknown) => logger.warn('[WORKSPACE] placed-in-canvas backfill failed', error));
  integrityCheck(workspace, dataRoot, appDataDir);
}

/** Closes the back end's workspace and forgets it here: nothing is left half open. */
async function abandonOpen(): Promise<void> {
  await invokeLogged('db_close_workspace', {}).catch((error: unknown) => logger.warn('[WORKSPACE] close after cancelled open failed:', error));
  queryClient.removeQueries();
  workspaceStore.getState().setWorkspace(undefined);
}

/** Opens `workspace` (or, without one, closes the open one). True when it is open afterwards. */
export async function selectCurrentWorkspace(workspace?: Workspace): Promise<boolean> {
  const store = workspaceStore.getState();
  // The totals the selector's cards show are recounted while the workspace being
  // left is still the back end's open one; later calls would be refused.
  const leaving = store.workspace;
  if (leaving && leaving.id !== workspace?.id && !store.isSwitching) await refreshWorkspaceCounts(leaving.id);
  if (!workspace) {
    writeKey(STORAGE_KEYS.selectedWorkspace, null);
    store.setWorkspace(undefined);
    return false;
  }
  if (store.isSwitching) return false;
  const fault = await probeReachability(workspace);
  if (fault) {
    logger.warn(`[WORKSPACE] "${workspace.name}" unavailable (${fault}) — not opening`);
    store.setWorkspaceFault({ kind: fault, workspace });
    writeKey(STORAGE_KEYS.selectedWorkspace, null);
    return false;
  }
  const totalStarted = performance.now();
  store.setWorkspaceFault(null);
  store.setSwitching(true);
  store.setSwitchProgress(null);
  await closeAllPopouts();
  store.resetPipelineLocks();
  searchOverlayStore.getState().reset();
  queryClient.removeQueries();
  const dataRoot = dataRootOf(workspace);
  let opened = false;
  try {
    const started = performance.now();
    // The facts the checks after the switch need do not depend on it: asked beside it.
    const facts = Promise.all([
      native().appDataDir(),
      invokeLogged<{ appVersion?: string } | null>('get_system_info', {}).catch(() => null),
    ]);
    facts.catch(() => undefined);
    await switchWorkspaceNative(workspace.rootPath, workspace.id, (text) => workspaceStore.getState().setSwitchProgress(text));
    logger.info(`[WORKSPACE] switchToWorkspace (${ms(started)}ms)`);
    const [appDataDir, info] = await facts;
    // A read: asked beside the presence check, acted on after it as before.
    const migrationProbe = invokeLogged<boolean>('needs_thumbnail_migration', { workspaceRoot: dataRoot });
    migrationProbe.catch(() => undefined);
    let presence: 'proceed' | 'cancel' = 'proceed';
    try {
      presence = await checkPresence({ workspaceId: workspace.id, workspaceRoot: dataRoot, appVersion: info?.appVersion ?? '', appDataDir });
    } catch (error) {
      logger.warn('[WORKSPACE] presence check failed:', error);
    }
    if (presence === 'cancel') {
      // The back end already holds the new database: close it so back end and window agree.
      await abandonOpen();
      writeKey(STORAGE_KEYS.selectedWorkspace, null);
      return false;
    }
    const user = userStore.getState().user;
    if (user) {
      await optional('[WORKSPACE] thumbnail migration failed:', () => migrateThumbnails(workspace, dataRoot, migrationProbe));
      await detectAndMaybePrompt({ workspaceId: workspace.id, workspaceRoot: dataRoot })
        .catch((error: unknown) => logger.warn('[WORKSPACE] orphan-recovery probe failed:', error));
      await resumePipeline(workspace, user.id);
      await defaultImportFolderStep(workspace);
      backgroundCounts(workspace.id);
    }
    // The refreshed list is for the selector's cards; the frame does not wait for it.
    void queryClient.invalidateQueries({ queryKey: queryKeys.workspacesByUser(workspace.userId) });
    afterOpen(workspace, dataRoot, appDataDir);
    logger.info(`[WORKSPACE] Total workspace load: ${ms(totalStarted)}ms`);
    opened = true;
  } catch (error) {
    if (error instanceof PipelineCancelled) {
      await abandonOpen();
    } else {
      const text = textOf(error);
      logger.error('[WORKSPACE] Failed to load workspace:', text);
      const kind = faultKindOf(text);
      if (kind) workspaceStore.getState().setWorkspaceFault({ kind, workspace });
      else toast.error(`Failed to open workspace: ${text}`);
    }
  } finally {
    const s = workspaceStore.getState();
    s.setSwitching(false);
    s.setSwitchProgress(null);
    s.resetPipelineLocks();
  }
  if (opened) {
    writeKey(STORAGE_KEYS.selectedWorkspace, workspace.id);
    writeKey(STORAGE_KEYS.lastWorkspace, workspace.id);
    appNavigate('/', { replace: true });
    workspaceStore.getState().setWorkspace(workspace);
  } else {
    writeKey(STORAGE_KEYS.selectedWorkspace, null);
    workspaceStore.getState().setWorkspace(undefined);
  }
  return opened;
}

/** The name the setup screens call. */
export const openWorkspace = (workspace: Workspace): Promise<boolean> => selectCurrentWorkspace(workspace);

export function closeWorkspace(): void {
  void selectCurrentWorkspace();
}
