// A folder, search or filter as layout descriptors, plus the function that
// turns descriptor ids into full grid items.
import { keepPreviousData, useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback, useMemo, useRef } from 'react';
import { getDbNative, type SearchScope } from '../../libs/db/facade';
import { getEntitiesByIds, getLayoutDescriptors, getLinkContainerItemsByIds } from '../../libs/db/operations';
import { queryKeys } from '../../libs/db/queryKeys';
import { entityItem, sortSpecFor, type ImageItem, type SortSpec } from '../../libs/roots';
import type { Entity } from '../../libs/schema';
import { tagLookupStore } from '../../stores/tagLookupStore';
import { dataRootOf, workspaceStore } from '../../stores/workspaceStore';
import { FIRST_SCREEN, firstScreenPrefix, wantsFirstScreen } from './firstScreen';
import { randomOrderSignature, stableRandomOrder } from './gridCache';
import type { ResolveItems } from './resolver';
import type { GridItem, GroupItem, LayoutDescriptor } from '../../shared/grid/types';

export type ContentFilter = 'all' | 'images' | 'canvas' | 'folders';

export interface InlineSearchResult { isActive: boolean; descriptors: LayoutDescriptor[]; resolveItems: ResolveItems; isLoading: boolean }
export interface GridDataArgs {
  workspaceId: string | undefined;
  workspacePath?: string;
  sort: string;
  filter: ContentFilter;
  parentId?: string | null;
  rootId?: string | null;
  subfolderDepth?: number;
  searchParams?: { query: string; filters: unknown[]; sort?: SortSpec | null; scope?: SearchScope | null };
  trash?: boolean;
  limit?: number;
  inlineSearch?: InlineSearchResult | null;
  enabled?: boolean;
  viewMode?: 'collapsed' | 'grouped';
  flattenLinks?: boolean;
}

/** The back-end sort of a sort name; relevance needs a query. */
export function gridSort(name: string, searchSort: SortSpec | null | undefined, query: string): SortSpec {
  const sort = searchSort ?? sortSpecFor(name);
  return sort.field === 'relevance' && !query.trim() ? { field: 'createdAt', direction: 'desc' } : sort;
}

export function gridScope(a: Pick<GridDataArgs, 'searchParams' | 'parentId' | 'rootId' | 'subfolderDepth'>): SearchScope | null {
  if (a.searchParams?.scope) return a.searchParams.scope;
  if (a.parentId === undefined) return null;
  const scope: SearchScope = { parentId: a.parentId };
  if (a.rootId) scope.rootId = a.rootId;
  if (a.parentId && (a.subfolderDepth ?? 0) >= 1) scope.subfolderDepth = a.subfolderDepth!;
  return scope;
}

/** Entities become items in the order asked; ids that came back with nothing are left out. */
export async function resolveGridItems(ids: string[], descriptors: ReadonlyMap<string, LayoutDescriptor>): Promise<GridItem[]> {
  const ws = workspaceStore.getState().workspace;
  if (!ws) return [];
  const dataRoot = dataRootOf(ws);
  const contentRoot = ws.rootPath;
  const groupIds = ids.filter((id) => descriptors.get(id)?.itemType === 'group');
  const entityIds = ids.filter((id) => descriptors.get(id)?.itemType !== 'group');
  const [entities, groups] = await Promise.all([
    getEntitiesByIds(entityIds, undefined, ['visualFeatures']),
    groupIds.length ? getLinkContainerItemsByIds(groupIds) : Promise.resolve([]),
  ]);
  const previews = groups.flatMap((g) => (Array.isArray(g.previews) ? (g.previews as Entity[]) : []));
  const coverIds = [...new Set([...entities, ...previews].map((x) => x.coverImageId).filter((v): v is string => typeof v === 'string' && v !== ''))];
  const exts = coverIds.length ? await (await getDbNative()).getThumbnailExts(coverIds) : {};
  const out = new Map<string, GridItem>();
  for (const entity of entities) {
    const item = entityItem(entity, contentRoot, dataRoot, exts);
    if (item) out.set(entity.id, item);
  }
  for (const g of groups) {
    const id = String(g.id ?? g.containerId ?? '');
    if (!id) continue;
    const members = (Array.isArray(g.previews) ? (g.previews as Entity[]) : [])
      .map((p) => entityItem(p, contentRoot, dataRoot, exts)).filter((p): p is ImageItem => p?.type === 'image');
    const memberIds = Array.isArray(g.memberIds) ? (g.memberIds as string[]) : descriptors.get(id)?.memberIds ?? [];
    const group: GroupItem = {
      type: 'group', id, name: String(g.name ?? ''), previews: members,
      memberCount: typeof g.memberCount === 'number' ? g.memberCount : memberIds.length, memberIds,
      width: members[0]?.width ?? 1, height: members[0]?.height ?? 1,
      data: { id, kind: 'linkContainer', name: String(g.name ?? ''), workspaceId: String(g.workspaceId ?? ws.id) },
    };
    out.set(id, group);
  }
  return ids.map((id) => out.get(id)).filter((x): x is GridItem => Boolean(x));
}

export function useGridData(a: GridDataArgs) {
  const query = a.searchParams?.query ?? '';
  const filters = a.searchParams?.filters ?? [];
  const sort = gridSort(a.sort, a.searchParams?.sort, query);
  const scope = gridScope(a);
  const flatten = a.flattenLinks ?? a.viewMode === 'collapsed';
  const contentFilter = a.filter === 'all' ? null : a.filter;
  const tagsReady = tagLookupStore((s) => s.isReady);
  const needsTags = Boolean(query.trim()) || filters.some((f) => (f as { type?: string }).type === 'tags');
  const waiting = needsTags && !tagsReady;
  const inline = a.inlineSearch?.isActive ? a.inlineSearch : null;
  const enabled = Boolean(a.workspaceId) && (a.enabled ?? true) && !inline && !waiting;
  const key = queryKeys.layoutDescriptors(
    a.workspaceId ?? '', 'grid', query, JSON.stringify(filters), sort.field, sort.direction, scope ? JSON.stringify(scope) : null,
    contentFilter, Boolean(a.trash), a.limit ?? null, flatten ? 'flat' : 'collapsed',
  );
  // The first screenful is asked for first and shown until the whole answer
  // comes; it is not needed once the whole answer is cached.
  const client = useQueryClient();
  const firstWanted = enabled && wantsFirstScreen({ limit: a.limit, sort: a.sort, filters, contentFilter }) && client.getQueryData(key) === undefined;
  const first = useQuery({
    queryKey: [...key, 'first-screen'],
    enabled: firstWanted,
    structuralSharing: false,
    // The signal: a newer key (the next letter typed) cancels this call in the page.
    queryFn: async ({ signal }) => firstScreenPrefix(
      (await getLayoutDescriptors(a.workspaceId!, query, filters as never, sort, scope, contentFilter, a.trash, FIRST_SCREEN, flatten, signal)) as LayoutDescriptor[],
      FIRST_SCREEN, contentFilter,
    ),
  });
  // The whole answer is asked for once the first screenful is in (or failed):
  // run side by side on two loaded cores, the two calls slowed each other.
  const firstPending = firstWanted && first.data === undefined && first.isFetching;
  const q = useQuery({
    queryKey: key,
    enabled: enabled && !firstPending,
    placeholderData: keepPreviousData,
    structuralSharing: false,
    queryFn: async ({ signal }) => (await getLayoutDescriptors(a.workspaceId!, query, filters as never, sort, scope, contentFilter, a.trash, a.limit, flatten, signal)) as LayoutDescriptor[],
  });
  const whole = q.data !== undefined && !q.isPlaceholderData ? q.data : undefined;
  // Kept after a failed whole answer: the first screen stays beside the error.
  const early = whole === undefined && first.data !== undefined && (firstWanted || q.isError) ? first.data : undefined;
  const randomSig = a.sort === 'random' ? randomOrderSignature({ workspaceId: a.workspaceId ?? '', scope: a.searchParams?.scope ?? null, parentId: a.parentId, contentFilter, trash: a.trash, flatten, query, filters }) : null;
  // While the next answer is on its way the last list stays, as the whole
  // query's previous data does: a first screenful the user moved past (a key
  // typed before its whole answer came) is such a list too.
  const lastShown = useRef<LayoutDescriptor[] | undefined>(undefined);
  const fetching = q.isFetching || first.isFetching;
  const current = whole ?? early ?? q.data ?? (fetching ? lastShown.current : undefined);
  if (current !== undefined) lastShown.current = current;
  const descriptors = useMemo(() => {
    const list = current ?? EMPTY;
    if (!randomSig || list.length < 2) return list;
    const byId = new Map(list.map((d) => [d.id, d]));
    return stableRandomOrder(randomSig, list.map((d) => d.id)).map((id) => byId.get(id)!);
  }, [current, randomSig]);
  const byId = useMemo(() => new Map(descriptors.map((d) => [d.id, d])), [descriptors]);
  const resolveItems = useCallback((ids: string[]) => resolveGridItems(ids, byId), [byId]);
  if (inline) {
    return { descriptors: inline.descriptors, resolveItems: inline.resolveItems, allIds: inline.descriptors.map((d) => d.id), totalCount: inline.descriptors.length, isLoading: inline.isLoading, isFetching: inline.isLoading, isError: false, error: null, refetch: q.refetch, partial: false };
  }
  return {
    descriptors, resolveItems, allIds: descriptors.map((d) => d.id), totalCount: descriptors.length,
    isLoading: ((q.isLoading || (firstPending && q.data === undefined)) && enabled && early === undefined) || waiting,
    isFetching: q.isFetching || firstPending, isError: q.isError, error: q.error, refetch: q.refetch,
    /** Only the first screenful is shown; the whole answer is on its way (or failed). */
    partial: early !== undefined,
  };
}

const EMPTY: LayoutDescriptor[] = [];
