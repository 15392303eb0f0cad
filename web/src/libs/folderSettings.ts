// Folder ordering, per-root count settings, grid settings and the workspace's
// smart-folder list: the pure rules. The hooks that read and write them are
// in useFolderSettings.ts.
import { DirectoryPreferences } from './schema';
import type { Workspace } from './schema';

export const FOLDER_SORT_ORDERS = ['name-asc', 'name-desc', 'created-asc', 'created-desc', 'updated-asc', 'updated-desc', 'custom'] as const;
export type FolderSortOrder = (typeof FOLDER_SORT_ORDERS)[number];
export type CountMode = 'children' | 'total';
export type CountFilter = 'all' | 'images' | 'folders' | 'canvases';
export interface FolderDisplaySettings { sortOrder: FolderSortOrder; countMode: CountMode; countFilter: CountFilter }
export type CustomFolderOrder = Record<string, string[]>;

export const DEFAULT_FOLDER_SETTINGS: FolderDisplaySettings = { sortOrder: 'name-asc', countMode: 'children', countFilter: 'all' };

export const LAYOUT_MODES = ['vertical', 'horizontal', 'justified'] as const;
export type LayoutMode = (typeof LAYOUT_MODES)[number];
export const CAPTION_FIELDS = ['name', 'path', 'dimensions', 'fileSize', 'itemCount'] as const;
export type CaptionField = (typeof CAPTION_FIELDS)[number];
export interface GridSettings { imageSize: number; gap: number; padding: number; layoutMode: LayoutMode; captionFields: CaptionField[] }
export type GridSettingsPatch = Partial<GridSettings>;
export const GRID_DEFAULTS: GridSettings = { imageSize: 200, gap: 8, padding: 16, layoutMode: 'vertical', captionFields: [] };
/** Smallest tile of the side panels and pickers that show a grid at a reduced size. */
export const SMALL_TILE_MIN = 80;
/** A side panel's tile size: three quarters of the grid's image size, at least 80 px. */
export const smallTileSize = (imageSize: number): number => Math.max(Math.round((imageSize * 3) / 4), SMALL_TILE_MIN);

export interface SmartFolder {
  id: string;
  name: string;
  createdAt: string;
  updatedAt: string;
  gridSettings?: GridSettingsPatch;
  [rule: string]: unknown;
}

/** What the sort needs of an item. */
export interface Sortable { id: string; name?: unknown; createdAt?: unknown; updatedAt?: unknown }

const collator = new Intl.Collator();
const nameOf = (item: Sortable): string => (typeof item.name === 'string' ? item.name : '');
const timeOf = (value: unknown): number => {
  const t = typeof value === 'string' || typeof value === 'number' ? new Date(value).getTime() : NaN;
  return Number.isNaN(t) ? 0 : t;
};
const byName = (a: Sortable, b: Sortable): number => collator.compare(nameOf(a), nameOf(b));

export const isFolderSortOrder = (v: unknown): v is FolderSortOrder => typeof v === 'string' && (FOLDER_SORT_ORDERS as readonly string[]).includes(v);

/** The order key of a parent: its id, else the root key of the top level. */
export function orderKeyOf(parentId: string | null | undefined, rootKey: string): string {
  return parentId ?? rootKey;
}

/** The top-level order key of a root: "root" for the primary root, "root-<id>" for others. */
export function rootOrderKey(rootId: string | null | undefined, primaryRootId: string | null | undefined): string {
  return !rootId || rootId === primaryRootId ? 'root' : `root-${rootId}`;
}

/** A sorted copy (lists of 0 or 1 come back as they are). */
export function sortFolderItems<T extends Sortable>(
  items: T[], order: string, customFolderOrder: CustomFolderOrder | null | undefined, parentId: string | null | undefined, rootKey = 'root',
): T[] {
  if (items.length <= 1) return items;
  const list = [...items];
  switch (order) {
    case 'name-desc': return list.sort((a, b) => byName(b, a));
    case 'created-asc': return list.sort((a, b) => timeOf(a.createdAt) - timeOf(b.createdAt));
    case 'created-desc': return list.sort((a, b) => timeOf(b.createdAt) - timeOf(a.createdAt));
    case 'updated-asc': return list.sort((a, b) => timeOf(a.updatedAt) - timeOf(b.updatedAt));
    case 'updated-desc': return list.sort((a, b) => timeOf(b.updatedAt) - timeOf(a.updatedAt));
    case 'custom': {
      const stored = customFolderOrder?.[orderKeyOf(parentId, rootKey)];
      if (!Array.isArray(stored)) return list.sort(byName);
      const rank = new Map<string, number>();
      stored.forEach((id, i) => { if (!rank.has(id)) rank.set(id, i); });
      return list.sort((a, b) => {
        const ra = rank.get(a.id);
        const rb = rank.get(b.id);
        if (ra !== undefined && rb !== undefined) return ra - rb;
        if (ra !== undefined) return -1;
        if (rb !== undefined) return 1;
        return byName(a, b);
      });
    }
    default: return list.sort(byName);
  }
}

function parseObject(text: unknown): Record<string, unknown> | null {
  if (text && typeof text === 'object' && !Array.isArray(text)) return text as Record<string, unknown>;
  if (typeof text !== 'string' || text.trim() === '') return null;
  try {
    const value = JSON.parse(text) as unknown;
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

type SortFields = Pick<Workspace, 'id' | 'folderSortOrder' | 'folderSortOrders'>;

/** The root's entry in `folderSortOrders`; the primary root falls back to the older single field. */
export function getFolderSortOrder(workspace: SortFields | null | undefined, rootId: string | null | undefined): FolderSortOrder {
  if (!workspace) return 'name-asc';
  const id = rootId ?? workspace.id;
  const entry = parseObject(workspace.folderSortOrders)?.[id];
  if (isFolderSortOrder(entry)) return entry;
  if (id === workspace.id && isFolderSortOrder(workspace.folderSortOrder)) return workspace.folderSortOrder;
  return 'name-asc';
}

/** The workspace's `folderSortOrders` text with the root's entry set. */
export function withFolderSortOrder(workspace: SortFields, rootId: string, order: FolderSortOrder): string {
  return JSON.stringify({ ...(parseObject(workspace.folderSortOrders) ?? {}), [rootId]: order });
}

export const countModeKey = (workspaceId: string, rootId: string): string => `folderCountMode-${workspaceId}-${rootId}`;
export const countFilterKey = (workspaceId: string, rootId: string): string => `folderCountFilter-${workspaceId}-${rootId}`;
const COUNT_MODES: readonly string[] = ['children', 'total'];
const COUNT_FILTERS: readonly string[] = ['all', 'images', 'folders', 'canvases'];

/** Count settings of one root from the app store; the primary root also reads the older per-workspace keys. */
export function countSettingsOf(get: (key: string) => unknown, workspaceId: string, rootId: string): Pick<FolderDisplaySettings, 'countMode' | 'countFilter'> {
  const primary = rootId === workspaceId;
  const pick = (key: string, old: string, allowed: readonly string[], fallback: string): string => {
    const v = get(key);
    if (typeof v === 'string' && allowed.includes(v)) return v;
    const legacy = primary ? get(old) : undefined;
    return typeof legacy === 'string' && allowed.includes(legacy) ? legacy : fallback;
  };
  return {
    countMode: pick(countModeKey(workspaceId, rootId), `folderCountMode-${workspaceId}`, COUNT_MODES, 'children') as CountMode,
    countFilter: pick(countFilterKey(workspaceId, rootId), `folderCountFilter-${workspaceId}`, COUNT_FILTERS, 'all') as CountFilter,
  };
}

export function folderDisplaySettings(
  roots: Array<{ id: string }>, workspace: (SortFields & { id: string }) | null | undefined, get: (key: string) => unknown,
): Record<string, FolderDisplaySettings> {
  const out: Record<string, FolderDisplaySettings> = {};
  if (!workspace) return out;
  for (const root of roots) out[root.id] = { sortOrder: getFolderSortOrder(workspace, root.id), ...countSettingsOf(get, workspace.id, root.id) };
  return out;
}

/** The custom order map; null when the text cannot be read (absent text is an empty map). */
export function parseCustomFolderOrder(text: unknown): CustomFolderOrder | null {
  if (text === null || text === undefined || text === '') return {};
  const value = parseObject(text);
  if (!value) return null;
  const out: CustomFolderOrder = {};
  for (const [key, ids] of Object.entries(value)) if (Array.isArray(ids)) out[key] = ids.filter((id): id is string => typeof id === 'string');
  return out;
}

/** Known fields only, each checked; unknown layout modes read as "vertical". */
function readGridFields(value: Record<string, unknown>): GridSettingsPatch {
  const out: GridSettingsPatch = {};
  const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
  const size = num(value.imageSize);
  const gap = num(value.gap);
  const padding = num(value.padding);
  if (size !== undefined) out.imageSize = size;
  if (gap !== undefined) out.gap = gap;
  if (padding !== undefined) out.padding = padding;
  if ('layoutMode' in value && value.layoutMode !== undefined) {
    out.layoutMode = (LAYOUT_MODES as readonly unknown[]).includes(value.layoutMode) ? (value.layoutMode as LayoutMode) : 'vertical';
  }
  if (Array.isArray(value.captionFields)) {
    const seen = new Set<CaptionField>();
    for (const f of value.captionFields) if ((CAPTION_FIELDS as readonly unknown[]).includes(f)) seen.add(f as CaptionField);
    out.captionFields = [...seen];
  }
  return out;
}

/** A workspace's `gridSettings`: missing fields from the defaults; unreadable gives null. */
export function parseWorkspaceGridSettings(text: unknown): GridSettings | null {
  const value = parseObject(text);
  return value ? { ...GRID_DEFAULTS, ...readGridFields(value) } : null;
}

/** The `gridSettings` in a folder's `directoryPreferences`; unreadable preferences count as none. */
export function directoryGridSettings(preferences: unknown): GridSettingsPatch | null {
  const value = parseObject(preferences);
  if (!value) return null;
  const parsed = DirectoryPreferences.safeParse(value);
  if (!parsed.success || !parsed.data.gridSettings) return null;
  return readGridFields(parsed.data.gridSettings as Record<string, unknown>);
}

/** A smart folder's own settings, when it defines at least one field. */
export function smartFolderGridSettings(folder: SmartFolder | null | undefined): GridSettingsPatch | null {
  const g = folder?.gridSettings;
  if (!g || typeof g !== 'object') return null;
  const fields = readGridFields(g as Record<string, unknown>);
  return Object.keys(fields).length > 0 ? fields : null;
}

export type GridSource = 'directory' | 'smartFolder' | 'workspace' | 'default';
export interface ResolvedGridSettings { settings: GridSettings; parentSettings: GridSettings; source: GridSource; captionFieldsExplicit: boolean }

export function resolveGridSettings(o: {
  view: GridSettingsPatch | null; viewKind: 'directory' | 'smartFolder' | null; workspace: GridSettings | null; workspaceRaw?: GridSettingsPatch | null;
}): ResolvedGridSettings {
  const base = o.workspace ?? GRID_DEFAULTS;
  const settings: GridSettings = { ...base, ...(o.view ?? {}) };
  const parentSettings = o.viewKind ? { ...base } : { ...GRID_DEFAULTS };
  const source: GridSource = o.view && o.viewKind ? o.viewKind : o.workspace ? 'workspace' : 'default';
  const workspaceCaptions = o.workspaceRaw ? o.workspaceRaw.captionFields !== undefined : false;
  return { settings, parentSettings, source, captionFieldsExplicit: Boolean(o.view?.captionFields !== undefined || workspaceCaptions) };
}

/** `directoryPreferences` text after a reset: without `gridSettings`, null when nothing else remains. */
export function preferencesWithoutGrid(preferences: unknown): string | null {
  const value = parseObject(preferences);
  if (!value) return null;
  const rest = { ...value };
  delete rest.gridSettings;
  return Object.keys(rest).length === 0 ? null : JSON.stringify(rest);
}

/** `directoryPreferences` text with `gridSettings` = the view level merged with the patch. */
export function preferencesWithGrid(preferences: unknown, patch: GridSettingsPatch): string {
  const value = parseObject(preferences) ?? {};
  const current = directoryGridSettings(value) ?? {};
  return JSON.stringify({ ...value, gridSettings: { ...current, ...patch } });
}

/** Height of the caption block under a tile, in pixels. */
export function captionBlockHeight(fields: readonly string[] | null | undefined): number {
  if (!fields || fields.length === 0) return 0;
  let lines = 0;
  if (fields.includes('name')) lines += 1;
  if (fields.includes('path')) lines += 1;
  if (fields.some((f) => f === 'dimensions' || f === 'fileSize' || f === 'itemCount')) lines += 1;
  if (lines === 0) return 0;
  return 2 + 14 * lines + 2 * (lines - 1);
}

export function readSmartFolderList(text: unknown): SmartFolder[] {
  let value: unknown = text;
  if (typeof text === 'string') {
    try {
      value = JSON.parse(text);
    } catch {
      return [];
    }
  }
  if (!Array.isArray(value)) return [];
  return value.filter((f): f is SmartFolder => Boolean(f) && typeof f === 'object' && typeof (f as SmartFolder).id === 'string');
}

export function reorderList<T>(list: T[], from: number, to: number): T[] | null {
  if (!Number.isInteger(from) || !Number.isInteger(to) || from < 0 || to < 0 || from >= list.length || to >= list.length) return null;
  const next = [...list];
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved!);
  return next;
}
