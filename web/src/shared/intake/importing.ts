// Reading staged files and importing them: copy or move into the folder,
// create the image rows, apply embedded metadata and folder presets, then
// make thumbnails. One failing file never stops the others.
import { invokeLogged, decodePreferences, newId } from '../../libs/db/client';
import { getDbNative } from '../../libs/db/facade';
import { invalidateKind } from '../../libs/db/invalidate';
import { dbApplyExtractedMetadata } from '../../libs/db/operations';
import { joinPath } from '../../libs/db/paths';
import { queryClient } from '../../libs/db/queryKeys';
import { applyPresetsToNewEntities, withWatcherPaused } from '../../libs/fs';
import { logger } from '../../libs/logger';
import { native } from '../../libs/native';
import { parseRoots, rootById } from '../../libs/roots';
import { thumbnailsMadeStore } from '../../stores/thumbnailsMade';
import { workspaceStore } from '../../stores/workspaceStore';
import { toast } from '../../ui/toast';
import { extensionOf, type StagedFields, type StagedFile } from './staging';

export const READ_BATCH = 20;
export const SLOW_READ_MS = 250;
const UNKNOWN_SIZE = 400;

function num(v: unknown, fallback: number): number {
  return typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : fallback;
}

function baseName(path: string): string {
  return path.replace(/\\/g, '/').split('/').pop() ?? path;
}

/** The interface's own URL for a local file. */
export function localFileUrl(path: string): string {
  return '/original/' + encodeURIComponent(path);
}

export async function stageFile(path: string): Promise<StagedFile> {
  const facts = (await invokeLogged<Record<string, unknown> | null>('get_file_metadata', { path })) ?? {};
  const name = typeof facts.name === 'string' && facts.name ? facts.name : baseName(path);
  const extension = (typeof facts.extension === 'string' ? facts.extension : extensionOf(name)).toLowerCase();
  // HEIC and RAW previews are converted once their tile is on screen (previews.ts).
  const previewUrl = localFileUrl(path);
  return {
    id: newId(), name, extension, sourcePath: path, previewUrl,
    width: num(facts.width, UNKNOWN_SIZE), height: num(facts.height, UNKNOWN_SIZE), sizeInBytes: num(facts.size, 0),
  };
}

function reason(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/** A batch's files as soon as they are read; false stops the reading (the dialog they went to was closed). */
export type OnBatch = (files: StagedFile[]) => boolean;

export async function readStagedFiles(
  paths: string[], progress?: (done: number, total: number) => void, onBatch?: OnBatch,
): Promise<{ files: StagedFile[]; errors: string[] }> {
  const files: StagedFile[] = [];
  const errors: string[] = [];
  for (let i = 0; i < paths.length; i += READ_BATCH) {
    const batch = paths.slice(i, i + READ_BATCH);
    const settled = await Promise.allSettled(batch.map((p) => stageFile(p)));
    const read: StagedFile[] = [];
    settled.forEach((s, k) => {
      if (s.status === 'fulfilled') read.push(s.value);
      else errors.push(`${baseName(batch[k]!)}: ${reason(s.reason)}`);
    });
    files.push(...read);
    progress?.(Math.min(paths.length, i + batch.length), paths.length);
    if (onBatch && read.length > 0 && !onBatch(read)) break;
  }
  return { files, errors };
}

/** Reads with the "Reading files" phase once it takes longer than a moment. */
export async function readStagedFilesWithProgress(paths: string[], onBatch?: OnBatch): Promise<StagedFile[]> {
  let release: (() => void) | null = null;
  let last = { done: 0, total: paths.length };
  const ws = workspaceStore.getState();
  const timer = setTimeout(() => {
    release = workspaceStore.getState().acquirePipelineLock();
    ws.setFrontendPhase({ label: 'Reading files', current: last.done, total: last.total });
  }, SLOW_READ_MS);
  try {
    const { files, errors } = await readStagedFiles(paths, (done, total) => {
      last = { done, total };
      if (release) workspaceStore.getState().setFrontendPhase({ label: 'Reading files', current: done, total });
    }, onBatch);
    if (errors.length > 0) {
      for (const e of errors) logger.warn('[import] could not read', e);
      toast.error(`${errors.length} file(s) could not be read`);
    }
    return files;
  } finally {
    clearTimeout(timer);
    if (release) {
      workspaceStore.getState().setFrontendPhase(null);
      (release as () => void)();
    }
  }
}

export interface ImportMetadataTotals {
  filesWithMetadata: number;
  appliedTagCount: number;
  createdTagCount: number;
  appliedTagNames: string[];
}

export interface ImportResult {
  importedCount: number;
  duplicateNames: string[];
  errorNames: string[];
  /** Why each failed file failed, in the order of `errorNames`. */
  errorReasons: string[];
  importedEntities: Array<{ id: string; name: string; width: number; height: number }>;
  metadata: ImportMetadataTotals;
}

export interface ImportRequest {
  files: StagedFile[];
  destinationPath: string;
  destinationFolderId: string | null;
  destinationRootId: string | null;
  userId: string;
  workspaceId: string;
  workspaceRoot: string;
  metadata: StagedFields;
  fileMetadata: Record<string, StagedFields>;
  importMode?: 'copy' | 'move';
  onProgress?: (current: number, total: number) => void;
}

function hasExtracted(x: Record<string, unknown> | null): boolean {
  if (!x) return false;
  const list = (v: unknown) => Array.isArray(v) && v.length > 0;
  const text = (v: unknown) => typeof v === 'string' && v.trim() !== '';
  return list(x.flatTags) || list(x.hierarchicalTags) || typeof x.rating === 'number'
    || text(x.description) || text(x.creator) || text(x.sourceName);
}

async function destinationBase(req: ImportRequest): Promise<{ base: string; rootId: string | null }> {
  const primary = { base: req.workspaceRoot, rootId: null };
  const workspace = workspaceStore.getState().workspace;
  const roots = workspace ? parseRoots(workspace) : [];
  const viaRoot = (rootId: unknown) => {
    if (typeof rootId !== 'string' || rootId === req.workspaceId) return null;
    const root = rootById(roots, rootId);
    return root ? { base: root.path, rootId } : null;
  };
  try {
    if (req.destinationFolderId) {
      const db = await getDbNative();
      const folder = await db.get.directory(req.destinationFolderId);
      return viaRoot(folder?.rootId) ?? primary;
    }
    return viaRoot(req.destinationRootId) ?? primary;
  } catch {
    logger.warn('[import] destination root resolve failed; using primary');
    return primary;
  }
}

async function metadataPrefs(userId: string): Promise<{ tags: boolean; sidecar: boolean }> {
  try {
    const db = await getDbNative();
    const user = await db.get.any(userId);
    const prefs = decodePreferences((user as { preferences?: unknown } | null)?.preferences) as Record<string, unknown>;
    return { tags: prefs.metadataAutoImport !== false, sidecar: prefs.metadataAutoImportSidecar !== false };
  } catch {
    logger.warn('[import] failed to read user prefs; using defaults');
    return { tags: true, sidecar: true };
  }
}

function strings(v: unknown): string[] {
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];
}

/**
 * The folder row at the destination when only its path is known (a page
 * opened by path): the new rows are its children, not loose rows that no
 * folder lists until a rescan. None at the top of a root or when absent.
 */
async function folderAtPath(req: ImportRequest): Promise<string | null> {
  const path = req.destinationPath.replace(/\/+$/, '');
  if (path === '' || path === '/') return null;
  const cut = path.lastIndexOf('/');
  const parent = cut <= 0 ? '/' : path.slice(0, cut);
  const name = path.slice(cut + 1);
  try {
    const db = await getDbNative();
    const rootId = req.destinationRootId && req.destinationRootId !== req.workspaceId ? { rootId: req.destinationRootId } : {};
    const found = await db.get.many.directory({ workspaceId: req.workspaceId, path: parent, name, ...rootId });
    const id = (found[0] as { id?: unknown } | undefined)?.id;
    return typeof id === 'string' ? id : null;
  } catch (e) {
    logger.warn('[import] destination folder resolve failed', e);
    return null;
  }
}

export async function importFiles(request: ImportRequest): Promise<ImportResult> {
  const req = request.destinationFolderId ? request : { ...request, destinationFolderId: await folderAtPath(request) };
  const result: ImportResult = {
    importedCount: 0, duplicateNames: [], errorNames: [], errorReasons: [], importedEntities: [],
    metadata: { filesWithMetadata: 0, appliedTagCount: 0, createdTagCount: 0, appliedTagNames: [] },
  };
  const fs = native().fs;
  const { base, rootId } = await destinationBase(req);
  const dir = joinPath(base, req.destinationPath);
  await fs.mkdir(dir, { recursive: true });
  const prefs = await metadataPrefs(req.userId);
  const seenTagNames = new Set<string>();
  const fail = (name: string, e: unknown) => {
    result.errorNames.push(name);
    result.errorReasons.push(reason(e));
  };
  const db = await getDbNative();
  // A dropped file may be named like one of lumora's own files (a database's
  // -wal, a relocation marker): it is saved under the back end's free name,
  // the one rule every writer of outside names follows.
  const names = await invokeLogged<string[]>('outside_file_names', { names: req.files.map((f) => f.name) });
  if (!Array.isArray(names) || names.length !== req.files.length) throw new Error('the file names for the import could not be chosen');
  const targets = names.map((name) => joinPath(dir, name));
  await withWatcherPaused(base, async () => {
    const total = req.files.length;
    for (const [i, file] of req.files.entries()) {
      try {
        const target = targets[i]!;
        const name = names[i]!;
        if (await fs.exists(target)) {
          result.duplicateNames.push(file.name);
          continue;
        }
        try {
          if (req.importMode === 'move') await fs.rename(file.sourcePath, target);
          else await fs.copyFile(file.sourcePath, target);
        } catch (e) {
          fail(file.name, e);
          continue;
        }
        const id = newId();
        const fields: StagedFields = {
          id, name, path: req.destinationPath, workspaceId: req.workspaceId, userId: req.userId,
          parentId: req.destinationFolderId, extension: file.extension, isDir: false, isSymlink: false, isHidden: false,
          readonly: false, sizeInBytes: file.sizeInBytes, width: file.width, height: file.height,
          ...(rootId ? { rootId } : {}),
          ...(file.sourceUrl ? { sourceUrl: file.sourceUrl } : {}),
          ...(file.sourceName ? { sourceName: file.sourceName } : {}),
          ...req.metadata, ...req.fileMetadata[file.id],
        };
        try {
          await db.create.image(fields, { skipInvalidate: true });
        } catch (e) {
          fail(file.name, e);
          continue;
        }
        result.importedCount += 1;
        result.importedEntities.push({ id, name, width: file.width, height: file.height });
        if (prefs.tags || prefs.sidecar) {
          try {
            const extracted = await invokeLogged<Record<string, unknown> | null>('db_extract_image_metadata', { path: target });
            if (hasExtracted(extracted)) {
              const applied = ((await dbApplyExtractedMetadata({
                workspaceId: req.workspaceId, entityId: id, extracted, applyTags: prefs.tags, applySidecar: prefs.sidecar, userId: req.userId,
              })) ?? {}) as Record<string, unknown>;
              const appliedIds = strings(applied.appliedTagIds);
              if (appliedIds.length > 0 || applied.appliedRating || applied.appliedDescription || applied.appliedCreator || applied.appliedSourceName) {
                result.metadata.filesWithMetadata += 1;
              }
              result.metadata.appliedTagCount += appliedIds.length;
              result.metadata.createdTagCount += strings(applied.createdTagIds).length;
              for (const n of strings(applied.tagNamesApplied)) {
                if (seenTagNames.has(n.toLowerCase())) continue;
                seenTagNames.add(n.toLowerCase());
                result.metadata.appliedTagNames.push(n);
              }
            }
          } catch {
            logger.warn(`[import] metadata extract/apply failed for ${file.name}`);
          }
        }
      } finally {
        req.onProgress?.(i + 1, total);
      }
    }
    if (req.destinationFolderId && result.importedEntities.length > 0) {
      try {
        await applyPresetsToNewEntities(db, result.importedEntities.map((e) => ({ id: e.id, parentId: req.destinationFolderId })));
      } catch (e) {
        // the files are in; a preset that cannot be applied must not report the import as failed
        logger.warn('[import] folder preset apply failed', e);
      }
    }
    await invokeLogged('db_refresh_workspace_counts', { workspaceId: req.workspaceId });
  }, targets);
  if (result.metadata.appliedTagCount > 0 || result.metadata.createdTagCount > 0) {
    invalidateKind(queryClient, 'tag', { workspaceId: req.workspaceId });
    invalidateKind(queryClient, 'tagHierarchy', { workspaceId: req.workspaceId });
  }
  invalidateKind(queryClient, 'file', { workspaceId: req.workspaceId });
  invalidateKind(queryClient, 'directory', { workspaceId: req.workspaceId });
  return result;
}

async function thumbnails(workspaceRoot: string, workspaceId: string): Promise<void> {
  try {
    await invokeLogged('db_process_thumbnails_streaming', { workspaceRoot, workspaceId });
  } finally {
    // The rows now name their thumbnails; tiles built before ask again.
    invalidateKind(queryClient, 'file', { workspaceId });
    thumbnailsMadeStore.getState().made();
  }
}

export async function runImport(req: ImportRequest): Promise<ImportResult> {
  const store = workspaceStore.getState();
  const release = store.acquirePipelineLock();
  try {
    store.setFrontendPhase({ label: 'Importing files', current: 0, total: req.files.length });
    let result: ImportResult;
    try {
      result = await importFiles({
        ...req,
        onProgress: (current, total) => {
          workspaceStore.getState().setFrontendPhase({ label: 'Importing files', current, total });
          req.onProgress?.(current, total);
        },
      });
    } finally {
      workspaceStore.getState().setFrontendPhase(null);
    }
    if (result.importedCount > 0) await thumbnails(req.workspaceRoot, req.workspaceId);
    return result;
  } finally {
    release();
  }
}

export async function processThumbnails(workspaceRoot: string, workspaceId: string): Promise<void> {
  const release = workspaceStore.getState().acquirePipelineLock();
  try {
    await thumbnails(workspaceRoot, workspaceId);
  } finally {
    release();
  }
}

function plural(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? '' : 's'}`;
}

function tagSuffix(m: ImportMetadataTotals): string {
  if (m.appliedTagCount <= 0) return '';
  let text = ` — applied ${plural(m.appliedTagCount, 'tag')}`;
  if (m.createdTagCount > 0) text += ` (${m.createdTagCount} new)`;
  if (m.appliedTagNames.length > 0) {
    text += ': ' + m.appliedTagNames.slice(0, 3).join(', ');
    if (m.appliedTagNames.length > 3) text += ` and ${m.appliedTagNames.length - 3} more`;
  }
  return text;
}

type SummaryInput = Pick<ImportResult, 'importedCount' | 'duplicateNames' | 'errorNames' | 'metadata'>;

/** Without a verb the short form of direct imports; with one the import dialog's sentences. */
export function importSummaryText(result: SummaryInput, verb?: 'Imported' | 'Moved'): string {
  const parts: string[] = [];
  if (verb) {
    if (result.importedCount > 0) parts.push(`${verb} ${plural(result.importedCount, 'image')}`);
    if (result.duplicateNames.length > 0) parts.push(`Skipped ${plural(result.duplicateNames.length, 'duplicate')}`);
    if (result.errorNames.length > 0) parts.push(`${result.errorNames.length} failed`);
  } else {
    if (result.importedCount > 0) parts.push(`${result.importedCount} imported`);
    if (result.duplicateNames.length > 0) parts.push(`${result.duplicateNames.length} duplicates skipped`);
    if (result.errorNames.length > 0) parts.push(`${result.errorNames.length} errors`);
  }
  const head = parts.length > 0 ? parts.join(verb ? '. ' : ', ') : 'Import complete';
  return head + tagSuffix(result.metadata);
}
