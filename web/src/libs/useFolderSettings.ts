// Folder contents, per-root sort and count settings, grid settings and the
// smart-folder list of the open workspace, for components.
import { useMemo } from 'react';
import { getDbNative } from './db/facade';
import { queryKeys } from './db/queryKeys';
import { useDbQuery } from './db/useDb';
import { logger } from './logger';
import { canvasItem, directoryItem, imageItem, type CanvasItem, type DirectoryItem, type ImageItem, type RootEntry } from './roots';
import type { Entity, Workspace } from './schema';
import {
  directoryGridSettings, folderDisplaySettings, getFolderSortOrder, parseCustomFolderOrder, parseWorkspaceGridSettings,
  preferencesWithGrid, preferencesWithoutGrid, readSmartFolderList, reorderList, resolveGridSettings, rootOrderKey,
  smartFolderGridSettings, sortFolderItems, withFolderSortOrder, countModeKey, countFilterKey,
  type CountFilter, type CountMode, type CustomFolderOrder, type FolderDisplaySettings, type FolderSortOrder,
  type GridSettingsPatch, type ResolvedGridSettings, type SmartFolder,
} from './folderSettings';
import { useAppStore } from '../stores/appStore';
import { dataRootOf, workspaceStore } from '../stores/workspaceStore';
import { toast } from '../ui/toast';

/** The light projection of folder lists. */
export const LIGHT_PROJECTION = [
  'workspaceId', 'parentId', 'rootId', 'path', 'name', 'fileType', 'sizeInBytes', 'width', 'height', 'thumbnailExt', 'coverImageId', 'extension',
];

/** Saves the workspace record and puts the saved record into the workspace store. */
export async function saveWorkspace(next: Workspace): Promise<Workspace | null> {
  const db = await getDbNative();
  const saved = (await db.update.any(next as unknown as Entity)) as unknown as Workspace;
  if (workspaceStore.getState().workspace?.id === saved.id) workspaceStore.getState().setWorkspace(saved);
  return saved;
}

const currentWorkspace = (): Workspace | undefined => workspaceStore.getState().workspace;

export async function setFolderSortOrder(rootId: string, order: FolderSortOrder): Promise<void> {
  const ws = currentWorkspace();
  if (!ws) return;
  await saveWorkspace({ ...ws, folderSortOrders: withFolderSortOrder(ws, rootId, order) });
}

export function setFolderCountMode(workspaceId: string, rootId: string, mode: CountMode): void {
  useAppStore.getState().setData(countModeKey(workspaceId, rootId), mode);
}

export function setFolderCountFilter(workspaceId: string, rootId: string, filter: CountFilter): void {
  useAppStore.getState().setData(countFilterKey(workspaceId, rootId), filter);
}

export { getFolderSortOrder };

/** Root id → {sortOrder, countMode, countFilter}, following the app store. */
export function useFolderDisplaySettings(roots: RootEntry[], workspace: Workspace | null | undefined): Record<string, FolderDisplaySettings> {
  const data = useAppStore((s) => s.data);
  return useMemo(() => folderDisplaySettings(roots, workspace, (k) => data[k]), [roots, workspace, data]);
}

export function useCustomFolderOrder(): { customOrder: CustomFolderOrder; updateCustomOrder: (key: string, ids: string[]) => Promise<void>; workspace: Workspace | undefined } {
  const workspace = workspaceStore((s) => s.workspace);
  const text = workspace?.customFolderOrder;
  const customOrder = useMemo(() => {
    const parsed = parseCustomFolderOrder(text);
    if (parsed) return parsed;
    toast.error('Failed to parse custom folder order');
    return {};
  }, [text]);
  const updateCustomOrder = async (key: string, ids: string[]): Promise<void> => {
    const ws = currentWorkspace();
    if (!ws) return;
    let map = parseCustomFolderOrder(ws.customFolderOrder);
    if (!map) {
      toast.error('Failed to update custom folder order');
      map = {};
    }
    await saveWorkspace({ ...ws, customFolderOrder: JSON.stringify({ ...map, [key]: ids }), folderSortOrder: 'custom' });
  };
  return { customOrder, updateCustomOrder, workspace };
}

export interface DirectoryContentsOptions {
  workspaceId: string | null | undefined;
  parentId?: string | null;
  path?: string;
  name?: string;
  includeFiles?: boolean;
  workspacePath?: string;
  folderSortOrder?: string;
  customFolderOrder?: CustomFolderOrder;
  rootId?: string | null;
  keepPreviousData?: boolean;
}

/** Items of the top level of a root: that root's, plus those without a root on the primary root. */
export function onRoot<T extends { rootId?: unknown }>(list: T[], rootId: string | null | undefined, primaryRootId: string | null | undefined): T[] {
  const root = rootId ?? primaryRootId;
  if (!root) return list;
  return list.filter((e) => e.rootId === root || ((e.rootId === null || e.rootId === undefined || e.rootId === '') && root === primaryRootId));
}

const EMPTY: Entity[] = [];

export function useDirectoryContents(o: DirectoryContentsOptions) {
  const ws = o.workspaceId ?? '';
  const enabled = Boolean(o.workspaceId);
  const keep = o.keepPreviousData ?? false;
  const order = o.folderSortOrder ?? 'name-asc';
  const custom = o.customFolderOrder ?? {};
  const needsResolve = o.parentId === undefined && o.path !== undefined && o.name !== undefined;

  const resolved = useDbQuery<string | null>({
    queryKey: queryKeys.resolveDirectoryId(ws, o.rootId ?? null, `${o.path ?? ''}\u0000${o.name ?? ''}`),
    queryFn: async (db) => {
      const filter: Record<string, unknown> = { workspaceId: ws, path: o.path, name: o.name };
      if (o.rootId) filter.rootId = o.rootId;
      const found = await db.get.many.directory(filter, ['name']);
      return found[0]?.id ?? null;
    },
    enabled: enabled && needsResolve,
  });
  const parentId = needsResolve ? (resolved.data ?? undefined) : (o.parentId ?? null);
  const ready = enabled && parentId !== undefined;

  const directory = useDbQuery<Entity | null>({
    queryKey: queryKeys.directoryById(parentId ?? ''),
    queryFn: (db) => db.get.directory(parentId!),
    enabled: ready && parentId !== null,
  });
  const childFilter = { workspaceId: ws, parentId: parentId ?? null };
  const primaryRootId = ws;
  const restrict = (list: Entity[]) => (parentId === null ? onRoot(list, o.rootId, primaryRootId) : list);
  const dirs = useDbQuery<Entity[]>({
    queryKey: [...queryKeys.directoriesByParent(ws, parentId), 'light', o.rootId ?? null],
    queryFn: async (db) => restrict(await db.get.many.directory(childFilter, LIGHT_PROJECTION)),
    enabled: ready, keepPreviousData: keep,
  });
  const files = useDbQuery<Entity[]>({
    queryKey: [...queryKeys.filesByParent(ws, parentId), 'light', o.rootId ?? null],
    queryFn: async (db) => restrict(await db.get.many.image(childFilter, LIGHT_PROJECTION)),
    enabled: ready && Boolean(o.includeFiles), keepPreviousData: keep,
  });
  const canvases = useDbQuery<Entity[]>({
    queryKey: [...queryKeys.canvasesByParent(ws, parentId), 'light', o.rootId ?? null],
    queryFn: async (db) => restrict(await db.get.many.canvas(childFilter, LIGHT_PROJECTION)),
    enabled: ready, keepPreviousData: keep,
  });
  const count = useDbQuery<number>({
    queryKey: queryKeys.directoryItemCount(ws, parentId),
    queryFn: async (db) => {
      const [f, d] = await Promise.all([db.count.file(childFilter), db.count.directory(childFilter)]);
      return f + d;
    },
    enabled: ready,
  });

  const rootKey = o.rootId && o.rootId !== ws ? rootOrderKey(o.rootId, ws) : 'root';
  const dirList = dirs.data ?? EMPTY;
  const canvasList = canvases.data ?? EMPTY;
  const coverIds = useMemo(() => {
    const ids = new Set<string>();
    for (const e of [...dirList, ...canvasList]) if (typeof e.coverImageId === 'string' && e.coverImageId) ids.add(e.coverImageId);
    return [...ids].sort();
  }, [dirList, canvasList]);
  const covers = useDbQuery<Record<string, string>>({
    queryKey: queryKeys.coverExtMap(ws, coverIds.join(',')),
    queryFn: (db) => db.getThumbnailExts(coverIds),
    enabled: ready && coverIds.length > 0,
  });

  const dataRoot = o.workspacePath ?? '';
  const sorted = useMemo(() => {
    const treeEntities = sortFolderItems([...dirList, ...canvasList], order, custom, parentId, rootKey);
    const dirEntities = sortFolderItems(dirList, order, custom, parentId, rootKey);
    const exts = covers.data;
    const dirItems: DirectoryItem[] = dirEntities.map((e) => directoryItem(e, undefined, dataRoot, exts));
    const canvasItems: CanvasItem[] = canvasList.map((e) => canvasItem(e, dataRoot, exts));
    const imageItems: ImageItem[] = (files.data ?? EMPTY).map((e) => imageItem(e, dataRoot, dataRoot));
    return { treeEntities, dirEntities, dirItems, canvasItems, imageItems };
    // `custom` is compared by its content; callers often pass a fresh {}.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [dirList, canvasList, files.data, order, JSON.stringify(custom), parentId, rootKey, covers.data, dataRoot]);

  const isLoading = (needsResolve && resolved.isLoading) || directory.isLoading || dirs.isLoading || canvases.isLoading || count.isLoading
    || (Boolean(o.includeFiles) && files.isLoading);
  return {
    directory: directory.data ?? null,
    directories: sorted.dirEntities,
    canvases: canvasList,
    treeItems: sorted.treeEntities,
    images: files.data ?? EMPTY,
    itemCount: count.data ?? 0,
    isLoading,
    items: { directories: sorted.dirItems, images: sorted.imageItems, canvases: sorted.canvasItems },
  };
}

/** The open workspace's smart folders; unreadable text is an empty list. */
export function readSmartFolders(workspace: Pick<Workspace, 'smartFolders'> | null | undefined): SmartFolder[] {
  return readSmartFolderList(workspace?.smartFolders);
}

async function writeSmartFolders(change: (list: SmartFolder[]) => SmartFolder[] | null): Promise<boolean> {
  const ws = currentWorkspace();
  if (!ws) return false;
  const next = change(readSmartFolders(ws));
  if (!next) return false;
  await saveWorkspace({ ...ws, smartFolders: JSON.stringify(next) });
  return true;
}

export async function addSmartFolder(fields: Omit<Partial<SmartFolder>, 'id' | 'createdAt' | 'updatedAt'> & { name: string }): Promise<SmartFolder | null> {
  const now = new Date().toISOString();
  const record: SmartFolder = { ...fields, id: crypto.randomUUID().toLowerCase(), createdAt: now, updatedAt: now };
  return (await writeSmartFolders((list) => [...list, record])) ? record : null;
}

export async function updateSmartFolder(id: string, patch: Partial<SmartFolder>): Promise<void> {
  await writeSmartFolders((list) => {
    if (!list.some((f) => f.id === id)) return null;
    const now = new Date().toISOString();
    return list.map((f) => (f.id === id ? { ...f, ...patch, id, updatedAt: now } : f));
  });
}

export async function removeSmartFolder(id: string): Promise<void> {
  await writeSmartFolders((list) => (list.some((f) => f.id === id) ? list.filter((f) => f.id !== id) : null));
}

export async function reorderSmartFolders(from: number, to: number): Promise<void> {
  await writeSmartFolders((list) => reorderList(list, from, to));
}

/** The smart folders of the open workspace, following the store. */
export function useSmartFolders(): SmartFolder[] {
  const text = workspaceStore((s) => s.workspace?.smartFolders);
  return useMemo(() => readSmartFolderList(text), [text]);
}

export interface GridSettingsTarget { directory?: Entity | null; smartFolder?: SmartFolder | null }

export function useGridSettings(target: GridSettingsTarget = {}): ResolvedGridSettings & {
  updateGridSettings: (patch: GridSettingsPatch) => Promise<void>;
  resetGridSettings: () => Promise<void>;
} {
  const gridText = workspaceStore((s) => s.workspace?.gridSettings);
  const directory = target.directory ?? null;
  const smartFolder = target.smartFolder ?? null;
  const resolved = useMemo(() => {
    const view = directory ? directoryGridSettings(directory.directoryPreferences) : smartFolderGridSettings(smartFolder);
    const viewKind = directory ? 'directory' : smartFolder ? 'smartFolder' : null;
    const raw = parseWorkspaceGridSettings(gridText);
    let rawCaptions = false;
    try {
      const v = typeof gridText === 'string' ? (JSON.parse(gridText) as Record<string, unknown> | null) : null;
      rawCaptions = Boolean(v && typeof v === 'object' && Array.isArray(v.captionFields));
    } catch {
      rawCaptions = false;
    }
    return resolveGridSettings({ view, viewKind, workspace: raw, workspaceRaw: rawCaptions ? { captionFields: [] } : null });
  }, [directory, smartFolder, gridText]);

  const updateGridSettings = async (patch: GridSettingsPatch): Promise<void> => {
    try {
      if (directory) {
        const db = await getDbNative();
        await db.update.any({ ...directory, directoryPreferences: preferencesWithGrid(directory.directoryPreferences, patch) });
        return;
      }
      if (smartFolder) {
        await updateSmartFolder(smartFolder.id, { gridSettings: { ...(smartFolderGridSettings(smartFolder) ?? {}), ...patch } });
        return;
      }
      const ws = currentWorkspace();
      if (!ws) return;
      const current = parseWorkspaceGridSettings(ws.gridSettings) ?? resolveGridSettings({ view: null, viewKind: null, workspace: null }).settings;
      await saveWorkspace({ ...ws, gridSettings: JSON.stringify({ ...current, ...patch }) });
    } catch (error) {
      logger.error('[GridSettings] Save failed:', error);
      toast.error('Failed to save grid settings');
    }
  };
  const resetGridSettings = async (): Promise<void> => {
    try {
      if (directory) {
        const db = await getDbNative();
        await db.update.any({ ...directory, directoryPreferences: preferencesWithoutGrid(directory.directoryPreferences) });
        return;
      }
      if (smartFolder) {
        if (!readSmartFolders(currentWorkspace()).some((f) => f.id === smartFolder.id)) return;
        await writeSmartFolders((list) => list.map((f) => {
          if (f.id !== smartFolder.id) return f;
          const rest = { ...f };
          delete rest.gridSettings;
          return rest;
        }));
        return;
      }
      const ws = currentWorkspace();
      if (ws) await saveWorkspace({ ...ws, gridSettings: null });
    } catch (error) {
      logger.error('[GridSettings] Reset failed:', error);
      toast.error('Failed to reset grid settings');
    }
  };
  return { ...resolved, updateGridSettings, resetGridSettings };
}

export { dataRootOf };
