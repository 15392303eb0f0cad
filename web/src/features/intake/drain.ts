// Images saved by the browser extension (and hotkey screenshots) wait in the
// back end's queue; the drain makes image rows of them, applies their tags,
// sources and embedded metadata, then makes thumbnails and clears what it
// processed. Queue records are outside input and are checked first.
import { create } from 'zustand';
import { decodePreferences, invokeLogged, newId } from '../../libs/db/client';
import { getDbNative } from '../../libs/db/facade';
import { invalidateGraph, invalidateKind, invalidateParentRefresh, invalidateRootRefresh } from '../../libs/db/invalidate';
import { dbApplyExtractedMetadata } from '../../libs/db/operations';
import { isSameOrUnder, normalizeFsPath } from '../../libs/db/paths';
import { queryClient } from '../../libs/db/queryKeys';
import { applyPresetsToNewEntities, getExtension } from '../../libs/fs';
import { clearPendingImports, fetchPendingImports } from '../../libs/importQueue';
import { logger } from '../../libs/logger';
import { native } from '../../libs/native';
import { unionContentTags } from '../../libs/metadataPreset';
import { parseRoots } from '../../libs/roots';
import type { Entity } from '../../libs/schema';
import { thumbnailsMadeStore } from '../../stores/thumbnailsMade';
import { workspaceStore } from '../../stores/workspaceStore';
import { toast } from '../../ui/toast';

export interface ImportQueueItem {
  id: string;
  workspaceId: string;
  folderPath: string;
  parentId: string | null;
  rootId: string | null;
  createdAt?: string;
  sourceName: string | null;
  sourceUrl: string | null;
  contentTags: string[];
  filePath: string;
  filename: string;
  extractedMetadata: Record<string, unknown> | null;
}

export const importBatchesStore = create<{
  batches: Array<{ requestId: string; total: number }>;
  totalPending: number;
  active: boolean;
  pushBatch: (requestId: string, total: number) => void;
  popBatch: (requestId: string) => void;
  clear: () => void;
}>((set, get) => {
  const write = (batches: Array<{ requestId: string; total: number }>) =>
    set({ batches, totalPending: batches.reduce((n, b) => n + b.total, 0), active: batches.length > 0 });
  return {
    batches: [], totalPending: 0, active: false,
    pushBatch: (requestId, total) => { if (!get().batches.some((b) => b.requestId === requestId)) write([...get().batches, { requestId, total }]); },
    popBatch: (requestId) => write(get().batches.filter((b) => b.requestId !== requestId)),
    clear: () => write([]),
  };
});

let suppressedUntil = 0;
export function suppressImportFor(ms: number): void {
  suppressedUntil = Math.max(suppressedUntil, Date.now() + ms);
}
export function isImportSuppressed(): boolean {
  return Date.now() < suppressedUntil;
}
export const DRAIN_SUPPRESS_MS = 3000;
/** Files whose facts are read at once, and new rows per create call. */
const READ_AHEAD = 8;
const CREATE_CHUNK = 100;

const str = (v: unknown): string | null => (typeof v === 'string' ? v : null);

/** A checked record, or the reason it is refused. */
export function checkQueueItem(raw: unknown, roots: Array<{ id: string; path: string }>, workspaceId: string): ImportQueueItem | string {
  if (!raw || typeof raw !== 'object') return 'not an object';
  const r = raw as Record<string, unknown>;
  const id = str(r.id);
  const filename = str(r.filename);
  const filePath = str(r.filePath);
  const folderPath = str(r.folderPath) ?? '/';
  if (!id) return 'no id';
  if (str(r.workspaceId) !== workspaceId) return 'another workspace';
  if (!filename || filename === '.' || filename === '..' || /[/\\\0]/.test(filename)) return `filename is not a plain name: ${String(r.filename)}`;
  if (!folderPath.startsWith('/') || folderPath.split(/[/\\]/).some((s) => s === '..') || folderPath.includes('\0')) return `folderPath leaves its root: ${folderPath}`;
  const rootId = str(r.rootId);
  const root = rootId ? roots.find((x) => x.id === rootId) : roots[0];
  if (!root) return `unknown root: ${String(rootId)}`;
  if (!filePath || filePath.split(/[/\\]/).some((s) => s === '..') || !isSameOrUnder(normalizeFsPath(filePath), normalizeFsPath(root.path))) {
    return `filePath is not inside its root: ${String(r.filePath)}`;
  }
  return {
    id, workspaceId, folderPath, filename, filePath, rootId: rootId && rootId !== workspaceId ? rootId : null,
    parentId: str(r.parentId), sourceName: str(r.sourceName), sourceUrl: str(r.sourceUrl), createdAt: str(r.createdAt) ?? '',
    contentTags: Array.isArray(r.contentTags) ? r.contentTags.filter((t): t is string => typeof t === 'string' && t.trim() !== '') : [],
    extractedMetadata: r.extractedMetadata && typeof r.extractedMetadata === 'object' ? (r.extractedMetadata as Record<string, unknown>) : null,
  };
}

function extractedIsEmpty(x: Record<string, unknown> | null): boolean {
  if (!x) return true;
  const none = (v: unknown) => !Array.isArray(v) || v.length === 0;
  return none(x.flatTags) && none(x.hierarchicalTags) && x.rating == null && x.description == null && x.creator == null && x.sourceName == null;
}

let running: Promise<unknown> = Promise.resolve();

/** Drains the open workspace's queue; calls never overlap. */
export function drainPendingImports(workspaceId: string, workspaceRoot: string, userId: string): Promise<number> {
  const next = running.then(() => drainOnce(workspaceId, workspaceRoot, userId));
  running = next.catch(() => undefined);
  return next;
}

async function drainOnce(workspaceId: string, workspaceRoot: string, userId: string): Promise<number> {
  let answer: { items?: unknown };
  try {
    answer = await fetchPendingImports(workspaceId);
  } catch (e) {
    logger.warn('[IMPORT] Failed to read the import queue:', e);
    return 0;
  }
  const raw = Array.isArray(answer?.items) ? answer.items : [];
  if (raw.length === 0) return 0;
  const release = workspaceStore.getState().acquirePipelineLock();
  try {
    return await drainItems(raw, workspaceId, workspaceRoot, userId);
  } finally {
    release();
  }
}

async function drainItems(raw: unknown[], workspaceId: string, workspaceRoot: string, userId: string): Promise<number> {
  const db = await getDbNative();
  const workspace = workspaceStore.getState().workspace;
  const roots = workspace && workspace.id === workspaceId ? parseRoots(workspace) : [{ id: workspaceId, path: workspaceRoot, name: '' }];
  const items: ImportQueueItem[] = [];
  const drainedIds: string[] = [];
  const drainedPaths: string[] = [];
  for (const r of raw) {
    const checked = checkQueueItem(r, roots, workspaceId);
    if (typeof checked === 'string') {
      logger.warn(`[IMPORT] Skipping queued item: ${checked}`);
      // Refused records leave the queue too, so one bad record cannot block it.
      const id = r && typeof r === 'object' ? str((r as { id?: unknown }).id) : null;
      if (id) drainedIds.push(id);
      continue;
    }
    items.push(checked);
  }
  let applyTags = true;
  let applySidecar = true;
  try {
    const user = await db.get.any(userId);
    const prefs = decodePreferences((user as { preferences?: unknown } | null)?.preferences) as Record<string, unknown>;
    applyTags = prefs.metadataAutoImport !== false;
    applySidecar = prefs.metadataAutoImportSidecar !== false;
  } catch {
    // defaults stand
  }
  const tagIds = new Map<string, string>();
  if (items.some((i) => i.contentTags.length > 0)) {
    for (const t of await db.get.many.tag({ workspaceId })) tagIds.set(String(t.name ?? '').toLowerCase(), t.id);
  }
  const live = await db.get.many.any({ workspaceId });
  const key = (rootId: string | null | undefined, path: string, name: string) => `${rootId || workspaceId}::${path}::${name}`;
  const byKey = new Map<string, string>();
  const dirById = new Map<string, { id: string; deletedAt?: unknown }>();
  const dirByKey = new Map<string, string>();
  for (const e of live) {
    if (e.deletedAt) continue;
    byKey.set(key(e.rootId as string | null, String(e.path ?? '/'), String(e.name ?? '')), e.id);
    if (e.kind === 'directory') {
      dirById.set(e.id, e);
      dirByKey.set(key(e.rootId as string | null, String(e.path ?? '/'), String(e.name ?? '')), e.id);
    }
  }
  const parents = new Set<string | null>();
  let createdTags = 0;
  let metadataApplied = 0;
  let metadataCreated = 0;
  const failed = (item: ImportQueueItem, e: unknown) => logger.error(`[IMPORT] Failed to process item ${item.id}:`, e);

  // The files' facts do not depend on each other: read them a few at a time
  // (a round trip each), instead of one after another.
  const reads = new Map<ImportQueueItem, Promise<{ exists: boolean; facts: Record<string, unknown> | null }>>();
  let ahead = 0;
  const readFacts = async (item: ImportQueueItem) => {
    const exists = await fileExists(item.filePath);
    if (!exists || byKey.has(key(item.rootId, item.folderPath, item.filename))) return { exists, facts: null };
    return { exists, facts: (await invokeLogged<Record<string, unknown> | null>('get_file_metadata', { path: item.filePath })) ?? {} };
  };
  const readUpTo = (end: number) => {
    for (; ahead < Math.min(items.length, end); ahead += 1) {
      const item = items[ahead]!;
      const read = readFacts(item);
      read.catch(() => undefined);
      reads.set(item, read);
    }
  };

  // New rows wait here and go to the back end in one call per chunk; the
  // source and tags ride along, so a new row is not read back and written again.
  const pending: Array<{ item: ImportQueueItem; fields: Record<string, unknown> }> = [];
  const withMetadata: Array<{ item: ImportQueueItem; entityId: string }> = [];
  const flush = async () => {
    const chunk = pending.splice(0, pending.length);
    if (chunk.length === 0) return;
    try {
      await db.create.many.image(chunk.map((c) => c.fields));
    } catch {
      // One bad row must not cost the others: one by one, each failure its own.
      for (const c of chunk) {
        try {
          await db.create.image(c.fields, { skipInvalidate: true });
        } catch (e) {
          failed(c.item, e);
          const at = withMetadata.findIndex((w) => w.item === c.item);
          if (at >= 0) withMetadata.splice(at, 1);
        }
      }
    }
    const withParent = chunk.filter((c) => c.fields.parentId).map((c) => ({ id: String(c.fields.id), parentId: c.fields.parentId as string }));
    if (withParent.length > 0) await applyPresetsToNewEntities(db, withParent).catch((e) => logger.warn('[IMPORT] folder presets failed', e));
  };

  const tagIdsOf = async (names: string[]): Promise<string[]> => {
    const ids: string[] = [];
    for (const name of names) {
      let id = tagIds.get(name.toLowerCase());
      if (!id) {
        const created = await db.create.tag({ workspaceId, userId, name, weight: 0, backgroundColor: '#808080', textColor: '#ffffff' }, { skipInvalidate: true });
        if (!created) continue;
        id = created.id;
        tagIds.set(name.toLowerCase(), id);
        createdTags += 1;
      }
      ids.push(id);
    }
    return ids;
  };

  const changedExisting: Entity[] = [];
  for (let index = 0; index < items.length; index += 1) {
    const item = items[index]!;
    readUpTo(index + READ_AHEAD);
    try {
      const { exists, facts: read } = await reads.get(item)!;
      if (!exists) {
        logger.warn(`[IMPORT] Skipping missing file: ${item.filePath}`);
        continue;
      }
      let path = item.folderPath;
      let parentId: string | null = item.parentId;
      const newTagIds = await tagIdsOf(item.contentTags);
      let entityId = byKey.get(key(item.rootId, path, item.filename)) ?? null;
      if (!entityId) {
        const facts = read ?? (await invokeLogged<Record<string, unknown> | null>('get_file_metadata', { path: item.filePath })) ?? {};
        if (parentId) {
          const dir = dirById.get(parentId);
          if (!dir) {
            logger.warn(`[IMPORT] Parent folder ${parentId} is gone; placing ${item.filename} at the top of its root`);
            parentId = null;
            path = '/';
          }
        } else if (path !== '/') {
          const parentPath = path.replace(/\/[^/]*$/, '') || '/';
          const last = path.split('/').filter(Boolean).pop() ?? '';
          parentId = dirByKey.get(key(item.rootId, parentPath, last)) ?? null;
        }
        const n = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
        entityId = newId();
        pending.push({ item, fields: {
          id: entityId, name: item.filename, path, workspaceId, userId, parentId, ...(item.rootId ? { rootId: item.rootId } : {}),
          extension: getExtension(item.filename), isDir: false, isSymlink: Boolean(facts.is_symlink), isHidden: Boolean(facts.is_hidden),
          readonly: Boolean(facts.readonly), sizeInBytes: n(facts.size), width: n(facts.width), height: n(facts.height),
          ...(item.sourceName ? { sourceName: item.sourceName } : {}), ...(item.sourceUrl ? { sourceUrl: item.sourceUrl } : {}),
          ...(newTagIds.length > 0 ? { contentTags: unionContentTags(null, JSON.stringify(newTagIds)) } : {}),
        } });
        byKey.set(key(item.rootId, path, item.filename), entityId);
        parents.add(parentId);
      } else if (item.sourceName || item.sourceUrl || newTagIds.length > 0) {
        await flush();
        const entity = await db.get.any(entityId);
        if (entity) {
          const next = { ...entity };
          if (item.sourceName) next.sourceName = item.sourceName;
          if (item.sourceUrl) next.sourceUrl = item.sourceUrl;
          if (newTagIds.length > 0) next.contentTags = unionContentTags(entity.contentTags as string | null, JSON.stringify(newTagIds));
          if (JSON.stringify(next) !== JSON.stringify(entity)) changedExisting.push(next);
        }
      }
      if ((applyTags || applySidecar) && !extractedIsEmpty(item.extractedMetadata)) withMetadata.push({ item, entityId });
      // After the metadata note, so a row the chunk fails to create drops its note too.
      if (pending.length >= CREATE_CHUNK) await flush();
    } catch (e) {
      failed(item, e);
    } finally {
      drainedIds.push(item.id);
      drainedPaths.push(item.filePath);
    }
  }
  try {
    await flush();
    if (changedExisting.length > 0) await db.update.many(changedExisting);
  } catch (e) {
    logger.error('[IMPORT] Failed to write drained items:', e);
  }
  // Embedded metadata once the rows exist.
  for (const { item, entityId } of withMetadata) {
    try {
      const applied = ((await dbApplyExtractedMetadata({
        workspaceId, entityId, extracted: item.extractedMetadata, applyTags, applySidecar, userId,
      })) ?? {}) as Record<string, unknown>;
      metadataApplied += Array.isArray(applied.appliedTagIds) ? applied.appliedTagIds.length : 0;
      metadataCreated += Array.isArray(applied.createdTagIds) ? applied.createdTagIds.length : 0;
    } catch (e) {
      logger.error(`[IMPORT] applyExtractedMetadata failed for ${item.id}:`, e);
    }
  }
  await invokeLogged('db_refresh_workspace_counts', { workspaceId }).catch(() => undefined);
  if (drainedIds.length > 0) {
    try {
      await clearPendingImports(drainedIds, drainedPaths);
    } catch (e) {
      logger.warn('[IMPORT] Failed to clear the import queue:', e);
    }
  }
  await invokeLogged('db_process_thumbnails_streaming', { workspaceRoot, workspaceId }).catch((e) => logger.warn('[IMPORT] thumbnails failed', e));
  thumbnailsMadeStore.getState().made();
  suppressImportFor(DRAIN_SUPPRESS_MS);
  for (const p of parents) void invalidateParentRefresh(queryClient, workspaceId, p);
  void invalidateRootRefresh(queryClient, workspaceId);
  invalidateGraph(queryClient);
  if (createdTags > 0 || metadataApplied > 0 || metadataCreated > 0) invalidateKind(queryClient, 'tag', { workspaceId });
  if (metadataApplied > 0) invalidateKind(queryClient, 'tagHierarchy', { workspaceId });
  invalidateKind(queryClient, 'file', { workspaceId });
  const drained = items.length;
  if (drained > 0 && metadataApplied > 0) {
    toast.success(`Imported ${drained} file${drained === 1 ? '' : 's'} — applied ${metadataApplied} tag${metadataApplied === 1 ? '' : 's'}${metadataCreated > 0 ? ` (${metadataCreated} new)` : ''}`, 7000);
  }
  return drainedIds.length;
}

async function fileExists(path: string): Promise<boolean> {
  try {
    return await native().fs.exists(path);
  } catch {
    return false;
  }
}
