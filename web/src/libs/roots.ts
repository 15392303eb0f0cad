// Content roots of a workspace, addresses of thumbnails and originals, grid
// items and the sort vocabulary of the browse views.
import { convertFileSrc } from '../platform/assets';
import { workspaceStore } from '../stores/workspaceStore';
import { joinPath, normalizeFsPath } from './db/paths';
import type { Entity, Workspace } from './schema';

export interface RootEntry {
  id: string;
  path: string;
  alias: string | null;
}

export type ImportTarget = { kind: 'primary-root' } | { kind: 'root'; rootId: string } | { kind: 'folder'; folderId: string };

export function parseRoots(workspace: Pick<Workspace, 'id' | 'rootPath' | 'roots'>): RootEntry[] {
  const text = workspace.roots;
  if (typeof text === 'string' && text.trim() !== '') {
    try {
      const value = JSON.parse(text) as unknown;
      if (Array.isArray(value) && value.length > 0) {
        return value.map((r: { id: string; path: string; alias?: string | null }) => ({
          id: r.id,
          path: normalizeFsPath(r.path),
          alias: r.alias ?? null,
        }));
      }
    } catch {
      // one legacy root below
    }
  }
  return [{ id: workspace.id, path: normalizeFsPath(workspace.rootPath), alias: null }];
}

export const primaryRoot = (roots: RootEntry[]): RootEntry | undefined => roots[0];
export const rootById = (roots: RootEntry[], id: string | null | undefined): RootEntry | undefined =>
  roots.find((r) => r.id === id) ?? roots[0];

export function importTargetOf(targetId: string | null | undefined, roots: RootEntry[]): ImportTarget {
  if (!targetId || targetId === roots[0]?.id) return { kind: 'primary-root' };
  if (roots.some((r) => r.id === targetId)) return { kind: 'root', rootId: targetId };
  return { kind: 'folder', folderId: targetId };
}

export function folderBaseName(path: string): string {
  const trimmed = path.replace(/[\\/]+$/, '');
  const parts = trimmed.split(/[\\/]/);
  return parts[parts.length - 1] ?? '';
}

function parentBaseName(path: string): string {
  const trimmed = path.replace(/[\\/]+$/, '');
  const cut = trimmed.search(/[\\/][^\\/]*$/);
  return cut <= 0 ? '' : folderBaseName(trimmed.slice(0, cut));
}

export function rootLabel(root: RootEntry, roots: RootEntry[]): string {
  const alias = root.alias?.trim();
  if (alias) return alias;
  const base = folderBaseName(root.path);
  const clash = roots.some((r) => r !== root && r.id !== root.id && !r.alias?.trim() && folderBaseName(r.path) === base);
  if (!clash) return base;
  const parent = parentBaseName(root.path);
  return parent ? `${base} (${parent})` : base;
}

export function displayPath(roots: RootEntry[], rootId: string | null | undefined, path: string): string {
  if (roots.length <= 1) return path;
  const root = rootById(roots, rootId);
  if (!root) return path;
  const label = rootLabel(root, roots);
  return path === '/' ? label : label + path;
}

export function rootPathById(defaultRoot: string, entity: { rootId?: unknown }, roots: RootEntry[], workspaceId?: string): string {
  const rootId = typeof entity.rootId === 'string' ? entity.rootId : null;
  if (!rootId || rootId === workspaceId) return defaultRoot;
  return roots.find((r) => r.id === rootId)?.path ?? defaultRoot;
}

/** The folder that holds an entity's file, judged against the open workspace. */
export function contentBaseFor(defaultRoot: string, entity: { rootId?: unknown }): string {
  const workspace = workspaceStore.getState().workspace;
  if (!workspace) return defaultRoot;
  return rootPathById(defaultRoot, entity, parseRoots(workspace), workspace.id);
}

function withVersion(url: string, version?: string | number | null): string {
  if (version === undefined || version === null || version === '') return url;
  return url + '?v=' + encodeURIComponent(String(version));
}

export function thumbnailPath(dataRoot: string, id: string, file: string): string {
  if (id.length < 4) return joinPath(dataRoot, 'lumora-thumbnails', file);
  return joinPath(dataRoot, 'lumora-thumbnails', id.slice(0, 2), id.slice(2, 4), file);
}

export const thumbnailUrl = (dataRoot: string, id: string, ext = 'webp', version?: string | number | null): string =>
  withVersion(convertFileSrc(thumbnailPath(dataRoot, id, `${id}.${ext}`), 'thumb'), version);
/** Canvas thumbnails are written flat beside the shards and revalidated by ETag, so no version query. */
export const canvasFlatThumbnailUrl = (dataRoot: string, id: string): string =>
  convertFileSrc(joinPath(dataRoot, 'lumora-thumbnails', `${id}.jpg`), 'thumb');
export const hqProxyUrl = (dataRoot: string, id: string, version?: string | number | null): string =>
  withVersion(convertFileSrc(thumbnailPath(dataRoot, id, `${id}_hq.jpg`), 'thumb'), version);
export const posterUrl = (dataRoot: string, id: string, version?: string | number | null): string =>
  withVersion(convertFileSrc(thumbnailPath(dataRoot, id, `${id}_poster.webp`), 'thumb'), version);
export const originalFileUrl = (contentBase: string, path: string, name: string, version?: string | number | null): string =>
  withVersion(convertFileSrc(joinPath(contentBase, path, name), 'original'), version);

/** The back end's screen-size JPEG of a file the webview cannot decode. */
export const renditionUrl = (contentBase: string, path: string, name: string, version?: string | number | null): string =>
  withVersion(convertFileSrc(joinPath(contentBase, path, name), 'rendition'), version);

/** Formats the back end decodes and the webview does not (TIFF above all). */
export const isRenditionName = (name: string): boolean => /\.(tiff?|qoi|dds|hdr|exr|pnm|ppm|pgm|pbm)$/i.test(name);
export const isHeicName = (name: string): boolean => /(heic|heif)$/i.test(name);
export const isRawName = (name: string): boolean => /(dng|cr2|cr3|nef|arw|orf|rw2|raf|sr2|pef)$/i.test(name);

export function displayOriginalUrl(
  contentRoot: string, dataRoot: string, path: string, name: string, id: string, version?: string | number | null, rootId?: string | null,
): string {
  if (isHeicName(name) || isRawName(name)) return hqProxyUrl(dataRoot, id, version);
  const base = contentBaseFor(contentRoot, { rootId });
  if (isRenditionName(name)) return renditionUrl(base, path, name, version);
  return originalFileUrl(base, path, name, version);
}

export function gridImageUrl(entity: Entity, contentRoot: string, dataRoot: string): string {
  if (entity.phash || entity.thumbnailExt) {
    return thumbnailUrl(dataRoot, entity.id, (entity.thumbnailExt as string) || 'webp', entity.updatedAt as string);
  }
  return originalFileUrl(contentBaseFor(contentRoot, entity), entity.path as string, entity.name as string, entity.updatedAt as string);
}

export interface ImageItem { type: 'image'; id: string; width: number; height: number; readonly url: string; readonly originalUrl: string; data: Entity }
export interface CanvasItem { type: 'canvas'; id: string; name: string; thumbnailUrl: string; coverImageUrl?: string; data: Entity }
export interface DirectoryItem { type: 'directory'; id: string; name: string; itemCount?: number; coverImageUrl?: string; data: Entity }
export type GridItem = ImageItem | CanvasItem | DirectoryItem;

const sized = (v: unknown): number => (typeof v === 'number' && v > 0 ? v : 300);

export function imageItem(entity: Entity, contentRoot: string, dataRoot: string): ImageItem {
  let url: string | undefined;
  let originalUrl: string | undefined;
  return {
    type: 'image',
    id: entity.id,
    width: sized(entity.width),
    height: sized(entity.height),
    get url() {
      return (url ??= gridImageUrl(entity, contentRoot, dataRoot));
    },
    get originalUrl() {
      return (originalUrl ??= displayOriginalUrl(contentRoot, dataRoot, entity.path as string, entity.name as string, entity.id, entity.updatedAt as string, entity.rootId as string | null));
    },
    data: entity,
  };
}

function coverUrl(entity: Entity, dataRoot: string | undefined, coverExts?: Record<string, string>): string | undefined {
  const cover = entity.coverImageId;
  if (typeof cover !== 'string' || !cover || !dataRoot) return undefined;
  return thumbnailUrl(dataRoot, cover, coverExts?.[cover] ?? 'webp');
}

export function canvasItem(entity: Entity, dataRoot: string, coverExts?: Record<string, string>): CanvasItem {
  const item: CanvasItem = {
    type: 'canvas', id: entity.id, name: String(entity.name ?? ''), thumbnailUrl: thumbnailUrl(dataRoot, entity.id), data: entity,
  };
  const cover = coverUrl(entity, dataRoot, coverExts);
  if (cover) item.coverImageUrl = cover;
  return item;
}

export function directoryItem(entity: Entity, itemCount: number | undefined, dataRoot: string | undefined, coverExts?: Record<string, string>): DirectoryItem {
  const item: DirectoryItem = { type: 'directory', id: entity.id, name: String(entity.name ?? ''), data: entity };
  if (itemCount !== undefined) item.itemCount = itemCount;
  const cover = coverUrl(entity, dataRoot, coverExts);
  if (cover) item.coverImageUrl = cover;
  return item;
}

export function entityItem(entity: Entity, contentRoot: string, dataRoot: string, coverExts?: Record<string, string>): GridItem | null {
  if (entity.kind === 'directory') return directoryItem(entity, undefined, dataRoot, coverExts);
  if (entity.kind !== 'file') return null;
  if (entity.fileType === 'image') return imageItem(entity, contentRoot, dataRoot);
  if (entity.fileType === 'canvas') {
    const item = canvasItem(entity, dataRoot, coverExts);
    item.name = item.name.replace(/\.lumora-canvas$/, '');
    return item;
  }
  const url = thumbnailUrl(dataRoot, entity.id, 'webp');
  return { type: 'image', id: entity.id, width: 300, height: 300, url, originalUrl: url, data: entity };
}

export async function coverExtensionsFor(fetchExts: (ids: string[]) => Promise<Record<string, string>>, entities: Entity[]): Promise<Record<string, string>> {
  const ids = [...new Set(entities.map((e) => e.coverImageId).filter((v): v is string => typeof v === 'string' && v !== ''))];
  return ids.length === 0 ? {} : fetchExts(ids);
}

export interface SortSpec { field: 'relevance' | 'createdAt' | 'updatedAt' | 'name' | 'sizeInBytes' | 'colorMatch'; direction: 'asc' | 'desc' }

export const SORT_OPTIONS = [
  { value: 'date-desc', label: 'Date Added (Newest)' },
  { value: 'date-asc', label: 'Date Added (Oldest)' },
  { value: 'edited-desc', label: 'Last Edited (Newest)' },
  { value: 'edited-asc', label: 'Last Edited (Oldest)' },
  { value: 'name-asc', label: 'Name (A-Z)' },
  { value: 'name-desc', label: 'Name (Z-A)' },
  { value: 'size-desc', label: 'Size (Largest)' },
  { value: 'size-asc', label: 'Size (Smallest)' },
  { value: 'random', label: 'Random' },
] as const;
export const SEARCH_SORT_OPTIONS = [{ value: 'relevance', label: 'Most Relevant' } as const, ...SORT_OPTIONS];
export const CONTENT_FILTER_OPTIONS = [
  { value: 'all', label: 'All' }, { value: 'images', label: 'Images' }, { value: 'canvas', label: 'Canvas' }, { value: 'folders', label: 'Folders' },
] as const;

export function sortSpecFor(option: string): SortSpec {
  const [kind, dir] = option.split('-') as [string, string | undefined];
  const direction = dir === 'asc' ? 'asc' : 'desc';
  switch (kind) {
    case 'relevance': return { field: 'relevance', direction: 'desc' };
    case 'date': return { field: 'createdAt', direction };
    case 'edited': return { field: 'updatedAt', direction };
    case 'name': return { field: 'name', direction };
    case 'size': return { field: 'sizeInBytes', direction };
    default: return { field: 'createdAt', direction: 'desc' };
  }
}

export function defaultSort(hasQuery: boolean, hasColorFilter: boolean): SortSpec {
  if (hasColorFilter) return { field: 'colorMatch', direction: 'asc' };
  if (hasQuery) return { field: 'relevance', direction: 'desc' };
  return { field: 'createdAt', direction: 'desc' };
}

export function effectiveSort(o: { override?: SortSpec | null; userSort?: SortSpec | null; hasQuery: boolean; hasColorFilter: boolean }): SortSpec {
  const sort = o.override ?? o.userSort ?? defaultSort(o.hasQuery, o.hasColorFilter);
  return sort.field === 'relevance' && !o.hasQuery ? { field: 'createdAt', direction: 'desc' } : sort;
}

export const filtersKey = (filters: unknown): string => JSON.stringify(filters);
