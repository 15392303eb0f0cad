// What a grid page remembers per page key (filter, sort, inline search) and
// the keys every grid page shares.
import { keepPreviousData, useQuery } from '@tanstack/react-query';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { SearchScope } from '../../libs/db/facade';
import { getLayoutDescriptors } from '../../libs/db/operations';
import { queryKeys } from '../../libs/db/queryKeys';
import { effectiveSort, sortSpecFor } from '../../libs/roots';
import { logger } from '../../libs/logger';
import { DirectoryPreferences } from '../../libs/schema';
import { useAppStore } from '../../stores/appStore';
import { contextMenuStore } from '../../stores/contextMenuStore';
import { overlayStack } from '../../stores/overlayStack';
import { selectionStore } from '../../stores/selectionStore';
import { tagLookupStore } from '../../stores/tagLookupStore';
import { randomOrderSignature, stableRandomOrder } from '../grid';
import type { ResolveItems } from '../grid';
import type { LayoutDescriptor } from '../../shared/grid/types';
import { resolveGridItems, type ContentFilter } from '../grid';
import { isTypingTarget } from '../../ui/typingTarget';

const FILTERS: readonly ContentFilter[] = ['all', 'images', 'canvas', 'folders'];

export function folderPageKey(id: string | null | undefined, path: string, name: string): string {
  return id ? `directory-${id}` : `directory-${path}/${name}`;
}

export function usePageFilterSort(pageKey: string, defaults: { filter?: ContentFilter; sort?: string } = {}) {
  const storedFilter = useAppStore((s) => s.data[`filter-${pageKey}`]);
  const storedSort = useAppStore((s) => s.data[`sort-${pageKey}`]);
  const setData = useAppStore((s) => s.setData);
  const filter = FILTERS.includes(storedFilter as ContentFilter) ? (storedFilter as ContentFilter) : defaults.filter ?? 'all';
  const sort = typeof storedSort === 'string' && storedSort ? storedSort : defaults.sort ?? 'date-desc';
  return {
    filter, sort,
    setFilter: useCallback((v: ContentFilter) => setData(`filter-${pageKey}`, v), [setData, pageKey]),
    setSort: useCallback((v: string) => setData(`sort-${pageKey}`, v), [setData, pageKey]),
  };
}

/** Ctrl/Cmd+A selects every id of the grid, Ctrl/Cmd+D clears; not under an overlay. */
export function useSelectAllKeys(ids: readonly string[]): void {
  const ref = useRef(ids);
  ref.current = ids;
  useEffect(() => {
    const onKey = (ev: KeyboardEvent) => {
      if (!(ev.ctrlKey || ev.metaKey) || ev.altKey || ev.shiftKey) return;
      const key = ev.key.toLowerCase();
      if (key !== 'a' && key !== 'd') return;
      const t = ev.target as HTMLElement | null;
      if (isTypingTarget(t)) return;
      if (ref.current.length === 0 || overlayStack.getState().overlays.length > 0) return;
      ev.preventDefault();
      if (key === 'a') selectionStore.getState().setAll(ref.current);
      else selectionStore.getState().clear();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}

/** Parsed folder preferences; bad text or a bad shape logs and reads as none. */
export function parseDirectoryPreferences(value: unknown): Record<string, unknown> {
  if (value === null || value === undefined || value === '') return {};
  let raw: unknown = value;
  if (typeof value === 'string') {
    try {
      raw = JSON.parse(value);
    } catch {
      logger.warn('[directoryPreferences] failed to parse JSON');
      return {};
    }
  }
  const parsed = DirectoryPreferences.safeParse(raw);
  if (!parsed.success) {
    logger.warn('[directoryPreferences] schema validation failed');
    return {};
  }
  return parsed.data as Record<string, unknown>;
}

export function writeDirectoryPreferences(prefs: Record<string, unknown>): string | null {
  const kept = Object.fromEntries(Object.entries(prefs).filter(([, v]) => v !== undefined));
  return Object.keys(kept).length === 0 ? null : JSON.stringify(kept);
}

/** Subfolder depths of a folder: the grid's and the search's, each 0 when off. */
export function subfolderSettings(prefs: Record<string, unknown>) {
  const stored = typeof prefs.subfolderDepth === 'number' ? prefs.subfolderDepth : 0;
  const depth = stored >= 1 ? stored : 1;
  const inGrid = typeof prefs.subfolderInGrid === 'boolean' ? prefs.subfolderInGrid : stored >= 1;
  const inSearch = typeof prefs.subfolderInSearch === 'boolean' ? prefs.subfolderInSearch : false;
  return { depth, inGrid, inSearch, gridDepth: inGrid ? depth : 0, searchDepth: inSearch ? depth : 0 };
}

export interface InlineSearch {
  mode: 'general' | 'search';
  setMode: (m: 'general' | 'search') => void;
  query: string;
  setQuery: (q: string) => void;
  isActive: boolean;
  descriptors: LayoutDescriptor[];
  resolveItems: ResolveItems;
  isLoading: boolean;
  resultCount: number;
  clear: () => void;
}

/** The search of one page: text kept per page, applied 200 ms after the last key. */
export function useInlineSearch(pageKey: string, scope: SearchScope | null, workspaceId: string | undefined, userSort: string, contentFilter: ContentFilter): InlineSearch {
  const setData = useAppStore((s) => s.setData);
  const storedMode = useAppStore((s) => s.data[`search-mode-${pageKey}`]);
  const storedQuery = useAppStore((s) => s.data[`search-query-${pageKey}`]);
  const mode = storedMode === 'search' ? 'search' : 'general';
  const query = typeof storedQuery === 'string' ? storedQuery : '';
  const [applied, setApplied] = useState(query);
  useEffect(() => {
    const t = setTimeout(() => setApplied(query), 200);
    return () => clearTimeout(t);
  }, [query]);
  const text = applied.trim();
  const isActive = text !== '';
  const tagsReady = tagLookupStore((s) => s.isReady);
  const sort = effectiveSort({ userSort: userSort === 'random' ? null : sortSpecFor(userSort), hasQuery: isActive, hasColorFilter: false });
  const filter = contentFilter === 'all' ? null : contentFilter;
  const q = useQuery({
    queryKey: queryKeys.layoutDescriptors(workspaceId ?? '', 'inline', pageKey, text, '[]', sort.field, sort.direction, scope ? JSON.stringify(scope) : null, userSort, filter, 'flat'),
    enabled: Boolean(workspaceId) && isActive && tagsReady,
    placeholderData: keepPreviousData,
    structuralSharing: false,
    queryFn: async () => (await getLayoutDescriptors(workspaceId!, text, [], sort, scope, filter, false, undefined, true)) as LayoutDescriptor[],
  });
  const randomSig = userSort === 'random' ? randomOrderSignature({ workspaceId: workspaceId ?? '', scope, contentFilter: filter, flatten: true, query: `${pageKey}|${text}`, filters: [] }) : null;
  const descriptors = useMemo(() => {
    const list = q.data ?? [];
    if (!randomSig) return list;
    const byId = new Map(list.map((d) => [d.id, d]));
    return stableRandomOrder(randomSig, list.map((d) => d.id)).map((id) => byId.get(id)!);
  }, [q.data, randomSig]);
  const byId = useMemo(() => new Map(descriptors.map((d) => [d.id, d])), [descriptors]);
  const resolveItems = useCallback((ids: string[]) => resolveGridItems(ids, byId), [byId]);
  return {
    mode,
    setMode: (m) => setData(`search-mode-${pageKey}`, m),
    query,
    setQuery: (v) => setData(`search-query-${pageKey}`, v),
    isActive,
    descriptors: isActive ? descriptors : [],
    resolveItems,
    isLoading: isActive && (q.isLoading || !tagsReady),
    resultCount: isActive ? descriptors.length : 0,
    clear: () => { setData(`search-query-${pageKey}`, ''); setApplied(''); },
  };
}

export function closeMenus(): void {
  if (contextMenuStore.getState().isOpen) contextMenuStore.getState().closeMenu();
}
