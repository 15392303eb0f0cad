// Fixed invalidation rules: which cached queries a change of one kind of
// entity makes stale. Freshness comes only from here (nothing refetches by time).
import type { QueryClient, QueryKey } from '@tanstack/react-query';
import { family, queryKeys } from './queryKeys';

export type InvalidationKind =
  | 'user' | 'workspace' | 'directory' | 'file' | 'image' | 'canvas' | 'tag' | 'creator'
  | 'tagHierarchy' | 'tagGroup' | 'tagLink' | 'tagColorGroup' | 'linkContainer';

export interface InvalidateOptions {
  id?: string;
  workspaceId?: string;
  /** Pass null for the top of a root; leave out when unknown. */
  parentId?: string | null;
  affectsGraph?: boolean;
}

const SELF_KINDS = new Set(['user', 'workspace', 'directory', 'tag', 'creator', 'tagHierarchy', 'tagGroup', 'tagLink', 'tagColorGroup', 'linkContainer']);

export function kindOf(entity: { kind?: unknown; fileType?: unknown }): InvalidationKind {
  const kind = typeof entity.kind === 'string' ? entity.kind : '';
  if (kind === 'file') {
    if (entity.fileType === 'canvas') return 'canvas';
    if (entity.fileType === 'image') return 'image';
    return 'file';
  }
  if (SELF_KINDS.has(kind)) return kind as InvalidationKind;
  return 'file';
}

const FAMILIES: Record<InvalidationKind, string[]> = {
  user: ['users'],
  workspace: ['workspaces'],
  directory: ['directories', 'breadcrumb', 'search', 'layout', 'byIds', 'defaultImportFolder', 'allContent', 'trash', 'dashboardStats'],
  file: ['files', 'search', 'layout', 'byIds', 'colorSearch', 'similarImages', 'recentFiles', 'dashboardStats', 'allContent', 'trash', 'breadcrumb'],
  image: [],
  canvas: ['canvases', 'files', 'search', 'layout', 'byIds', 'dashboardStats', 'allContent', 'trash', 'breadcrumb'],
  tag: ['tags', 'search'],
  creator: ['creators', 'search'],
  tagHierarchy: ['tagHierarchies'],
  tagGroup: ['tagGroups'],
  tagLink: ['tagLinks'],
  tagColorGroup: ['tagColorGroups'],
  linkContainer: ['layout', 'graph'],
};
FAMILIES.image = FAMILIES.file;

const GRAPH_KINDS = new Set<InvalidationKind>(['directory', 'file', 'image', 'canvas']);

/** Every treeCounts and childrenGroupedCounts query of a workspace. */
function countKeys(ws: string): QueryKey[] {
  return [[...queryKeys.directoriesByWorkspace(ws), 'treeCounts'], queryKeys.childrenGroupedCounts(ws)];
}

/** Every folder item count of a workspace, as one prefix. */
function itemCountKeys(ws: string): QueryKey {
  return [...queryKeys.directoriesByWorkspace(ws), 'itemCount'];
}

/** The keys (each invalidated as a prefix) that a change of `kind` makes stale. */
export function keysForKind(kind: InvalidationKind, options: InvalidateOptions = {}): QueryKey[] {
  const keys: QueryKey[] = FAMILIES[kind].map(family);
  const { id, workspaceId: ws, affectsGraph } = options;
  const hasParent = 'parentId' in options && options.parentId !== undefined;
  if (GRAPH_KINDS.has(kind) && affectsGraph !== false) keys.push(family('graph'));
  if (kind === 'workspace' && id) keys.push(queryKeys.workspaceById(id));
  if (kind === 'directory') {
    if (ws) keys.push(queryKeys.folderPickerAllDirs(ws));
    if (id) keys.push(queryKeys.directoryById(id));
    if (ws && hasParent) {
      keys.push(queryKeys.directoriesByParent(ws, options.parentId));
      keys.push(queryKeys.directoryItemCount(ws, options.parentId));
    }
    if (ws) keys.push(queryKeys.directoryPreview(ws));
  }
  if (kind === 'file' || kind === 'image' || kind === 'canvas') {
    if (kind === 'canvas' && id) keys.push(queryKeys.canvasById(id));
    if (id) keys.push(queryKeys.fileById(id));
    if (ws && hasParent) keys.push(kind === 'canvas' ? queryKeys.canvasesByParent(ws, options.parentId) : queryKeys.filesByParent(ws, options.parentId));
    // A move changes the count of the folder left as well as the one entered, and
    // a trash or restore names no parent: every folder count of the workspace.
    // Metadata-only writes (affectsGraph false) change no count.
    if (ws && affectsGraph !== false) keys.push(itemCountKeys(ws));
    if (kind === 'canvas' && ws) keys.push(queryKeys.folderPickerCanvases(ws));
    if (ws) keys.push(...countKeys(ws), queryKeys.directoryPreview(ws));
  }
  return keys;
}

// While a bulk operation holds them, invalidations are collected and run once
// at its end: a move of a thousand files would otherwise refetch every open
// page's layout and counts after each file.
let held = 0;
const pending = new Map<QueryClient, Map<string, QueryKey>>();

function run(qc: QueryClient, keys: QueryKey[]): Promise<void> {
  if (held > 0) {
    const forClient = pending.get(qc) ?? new Map<string, QueryKey>();
    for (const key of keys) forClient.set(JSON.stringify(key), key);
    pending.set(qc, forClient);
    return Promise.resolve();
  }
  return Promise.all(keys.map((queryKey) => qc.invalidateQueries({ queryKey }))).then(() => undefined);
}

/**
 * Runs `task` with invalidations held; those it made run once when the
 * outermost hold ends, and are waited for unless `waitForRefetch` is false.
 */
export async function withInvalidationsHeld<T>(task: () => Promise<T>, { waitForRefetch = true }: { waitForRefetch?: boolean } = {}): Promise<T> {
  held += 1;
  try {
    return await task();
  } finally {
    held -= 1;
    if (held === 0) {
      const all = [...pending.entries()];
      pending.clear();
      const refetched = Promise.all(all.map(([qc, keys]) => run(qc, [...keys.values()])));
      if (waitForRefetch) await refetched;
      else void refetched.catch(() => undefined);
    }
  }
}

// Writes reach the cache only through these rules, so they are where a write is seen.
const writeListeners = new Set<() => void>();

/** Calls `listener` after every write that invalidates an entity kind; returns the unsubscribe. */
export function onEntityWrite(listener: () => void): () => void {
  writeListeners.add(listener);
  return () => writeListeners.delete(listener);
}

/** Fire-and-forget: callers do not wait for refetches. */
export function invalidateKind(qc: QueryClient, kind: InvalidationKind, options: InvalidateOptions = {}): void {
  void run(qc, keysForKind(kind, options));
  for (const listener of writeListeners) listener();
}

export function invalidateAll(qc: QueryClient): void {
  void qc.invalidateQueries({ queryKey: queryKeys.all });
}

const LINK_FAMILIES = ['entityLinks', 'layout', 'graph'];
const CONTENT_FAMILIES = ['layout', 'files', 'search', 'colorSearch', 'recentFiles', 'allContent', 'dashboardStats', 'trash', 'entityLinks', 'graph'];

export function invalidateLinks(qc: QueryClient, ..._ids: string[]): void {
  void run(qc, LINK_FAMILIES.map(family));
}

export function invalidateTreeCounts(qc: QueryClient, ws: string): void {
  void run(qc, countKeys(ws));
}

export function invalidateDirectoryPreviews(qc: QueryClient, ws: string): void {
  void run(qc, [queryKeys.directoryPreview(ws)]);
}

export function invalidateGraph(qc: QueryClient): void {
  void run(qc, [family('graph')]);
}

export function invalidateSearchRefresh(qc: QueryClient): void {
  void run(qc, ['search', 'colorSearch', 'tags'].map(family));
}

export function invalidateContentRefresh(qc: QueryClient): void {
  void run(qc, CONTENT_FAMILIES.map(family));
}

/** The content refresh of a link write, less what `invalidateLinks` (which the write ran) read again. */
export function invalidateContentBesideLinks(qc: QueryClient): void {
  void run(qc, CONTENT_FAMILIES.filter((f) => !LINK_FAMILIES.includes(f)).map(family));
}

function layoutWhere(qc: QueryClient, ws: string, scopeMatches: (scope: unknown) => boolean): Promise<void> {
  return qc.invalidateQueries({
    predicate: (query) => {
      const key = query.queryKey;
      return key[0] === 'entities' && key[1] === 'layout' && key[2] === ws && scopeMatches(key[8]);
    },
  });
}

/** Completes when every listed query has been invalidated. */
export async function invalidateParentRefresh(qc: QueryClient, ws: string, parentId?: string | null): Promise<void> {
  const keys: QueryKey[] = [
    queryKeys.filesByParent(ws, parentId),
    queryKeys.canvasesByParent(ws, parentId),
    queryKeys.directoriesByParent(ws, parentId),
    queryKeys.directoryItemCount(ws, parentId),
  ];
  if (parentId) keys.push(queryKeys.directoryById(parentId));
  const scope = JSON.stringify({ parentId: parentId ?? null });
  await Promise.all([run(qc, keys), layoutWhere(qc, ws, (s) => s === scope)]);
}

export async function invalidateRootRefresh(qc: QueryClient, ws: string): Promise<void> {
  await Promise.all([
    run(qc, ['recentFiles', 'allContent', 'dashboardStats'].map(family)),
    layoutWhere(qc, ws, (s) => s === undefined || s === null || s === 'null'),
  ]);
}

/** Whether saving `entity` may change the graph, judged from its cached copy. */
export function affectsGraph(qc: QueryClient, entity: Record<string, unknown>): boolean {
  const id = typeof entity.id === 'string' ? entity.id : '';
  const key = entity.kind === 'directory' ? queryKeys.directoryById(id) : entity.kind === 'file' ? queryKeys.fileById(id) : null;
  if (!key || !id) return true;
  const cached = qc.getQueryData<Record<string, unknown> | null>(key);
  if (!cached) return true;
  const same = (field: string): boolean => (cached[field] ?? null) === (entity[field] ?? null);
  return !(same('name') && same('parentId') && same('deletedAt') && same('fileType'));
}

/** After a metadata re-scan: tags, their hierarchy and the files they were applied to. */
export function invalidateMetadataRescan(qc: QueryClient, workspaceId: string): void {
  for (const kind of ['tag', 'tagHierarchy', 'image'] as const) invalidateKind(qc, kind, { workspaceId });
}
