// The navigator's tree model: every live folder and canvas of the workspace,
// the counts its roots ask for, expansion flags in the app store and the
// flattened rows per root.
import { useCallback, useDeferredValue, useMemo, useRef } from 'react';
import { queryKeys } from '../../libs/db/queryKeys';
import { useDbQuery } from '../../libs/db/useDb';
import type { CustomFolderOrder, FolderDisplaySettings } from '../../libs/folderSettings';
import { DEFAULT_FOLDER_SETTINGS } from '../../libs/folderSettings';
import type { RootEntry } from '../../libs/roots';
import type { Entity } from '../../libs/schema';
import { useAppStore, type AppData } from '../../stores/appStore';
import {
  ancestorIds, anyExpanded, buildTreeMaps, COUNT_KINDS, countFilterSets, flattenRoot, hoistAncestorsOf, type NavTreeNode,
} from '../../shared/tree/treeModel';

export const TREE_PROJECTION = [
  'name', 'path', 'parentId', 'rootId', 'kind', 'fileType', 'createdAt', 'updatedAt', 'workspaceId', 'userId', 'customization',
  'coverImageId', 'backgroundImageId', 'colorLabel',
];

/** One store update for many flags: a flag at a time re-flattens the whole tree each time. */
function setMany(patch: Record<string, unknown>): void {
  if (Object.keys(patch).length === 0) return;
  useAppStore.setState((s) => ({ data: { ...s.data, ...patch } }));
}

// One key string per folder, made once: a key built anew is hashed anew at every lookup, and the
// flatten after "Expand all" looks up 20,000 of them (26 ms against 9 ms for 20,000 rows, 2026-12-30).
const keyOfId = new Map<string, string>();
export function expandedKey(id: string): string {
  let key = keyOfId.get(id);
  if (key === undefined) {
    key = `expanded-${id}`;
    keyOfId.set(id, key);
  }
  return key;
}
export const rootExpandedKey = (rootId: string): string => `nav-root-expanded-${rootId}`;

// The expansion flags of the app data, the same object for as long as they
// are the same: other writes to the data (scroll offsets are saved while
// scrolling) must not re-flatten the tree. One pass over the keys, no copy
// unless a flag changed. The flags may be a data object itself: its other
// keys are never looked up as flags.
const flagsOf = new WeakMap<object, Record<string, true>>();
let lastFlags: Record<string, true> = {};
let lastCount = 0;
function expandedFlags(data: Record<string, unknown>): Record<string, true> {
  const known = flagsOf.get(data);
  if (known) return known;
  let count = 0;
  let same = true;
  for (const k in data) {
    if (data[k] !== true || !k.startsWith('expanded-')) continue;
    count++;
    if (same && lastFlags[k] !== true) same = false;
  }
  if (!same || count !== lastCount) {
    const flags: Record<string, true> = {};
    for (const k in data) if (data[k] === true && k.startsWith('expanded-')) flags[k] = true;
    lastFlags = flags;
    lastCount = count;
  }
  flagsOf.set(data, lastFlags);
  return lastFlags;
}

function flagCount(data: Record<string, unknown>): number {
  const flags = expandedFlags(data);
  if (flags === lastFlags) return lastCount;
  let count = 0;
  for (const k in flags) if (flags[k] === true && k.startsWith('expanded-')) count++;
  return count;
}

function rememberFlags(data: object, flags: Record<string, true>, count: number): void {
  lastFlags = flags;
  lastCount = count;
  flagsOf.set(data, flags);
}

type CountMaps = { descendant: Record<string, Record<string, number>>; children: Record<string, Record<string, number>> };
const NONE: Entity[] = [];
// Flags made per task by "Expand all".
const EXPAND_SLICE = 4000;

export interface NavigatorTreeOptions {
  workspaceId: string;
  rootId: string;
  customFolderOrder: CustomFolderOrder;
  hoistedNodeId: string | null;
  roots: RootEntry[];
  rootSettings: Record<string, FolderDisplaySettings>;
}

/** The previous value while the new one has the same JSON (settings rebuilt on every app-data write). */
function useSameAsBefore<T>(value: T): T {
  const ref = useRef<{ value: T; json: string } | null>(null);
  const json = JSON.stringify(value);
  if (!ref.current || ref.current.json !== json) ref.current = { value, json };
  return ref.current.value;
}

export function useNavigatorTree(o: NavigatorTreeOptions) {
  const ws = o.workspaceId;
  const rootSettings = useSameAsBefore(o.rootSettings);
  const enabled = Boolean(ws);
  const dirs = useDbQuery<Entity[]>({
    queryKey: queryKeys.directoriesByWorkspace(ws),
    queryFn: (db) => db.get.many.directory({ workspaceId: ws }, TREE_PROJECTION),
    enabled,
  });
  const canvases = useDbQuery<Entity[]>({
    queryKey: queryKeys.canvasesByWorkspace(ws),
    queryFn: (db) => db.get.many.canvas({ workspaceId: ws }, TREE_PROJECTION),
    enabled,
  });

  const settingsList = useMemo(() => {
    const list = o.roots.map((r) => rootSettings[r.id] ?? DEFAULT_FOLDER_SETTINGS);
    list.push(rootSettings[o.rootId] ?? DEFAULT_FOLDER_SETTINGS);
    return list;
  }, [o.roots, rootSettings, o.rootId]);
  const filters = useMemo(() => countFilterSets(settingsList), [settingsList]);
  const counts = useDbQuery<CountMaps>({
    queryKey: queryKeys.treeCounts(ws, filters.descendant, filters.children),
    queryFn: async (db) => {
      const out: CountMaps = { descendant: {}, children: {} };
      const read = async (filter: string, mode: 'descendant' | 'children') => {
        const k = COUNT_KINDS[filter] ?? COUNT_KINDS.all!;
        const answer = mode === 'descendant'
          ? await db.count.descendants(ws, k.kinds, k.fileTypes)
          : await db.count.childrenGrouped(ws, k.kinds, k.fileTypes);
        out[mode][filter] = (answer && typeof answer === 'object' ? answer : {}) as Record<string, number>;
      };
      await Promise.all([
        ...filters.descendant.map((f) => read(f, 'descendant')),
        ...filters.children.map((f) => read(f, 'children')),
      ]);
      return out;
    },
    enabled,
  });

  // The rows follow the flags in a render of their own: the flatten after "Expand all" (20,000 rows)
  // is not added to the task that writes the 20,000 flags.
  const expanded = useDeferredValue(useAppStore((s) => expandedFlags(s.data)));
  const allCollapsed = useMemo(() => !anyExpanded(expanded), [expanded]);
  const setData = useAppStore((s) => s.setData);
  const isExpanded = useCallback((id: string) => expanded[expandedKey(id)] === true, [expanded]);

  const maps = useMemo(() => buildTreeMaps(dirs.data ?? NONE, canvases.data ?? NONE), [dirs.data, canvases.data]);
  const hoistAncestors = useMemo(() => hoistAncestorsOf(maps, o.hoistedNodeId), [maps, o.hoistedNodeId]);
  const resolvedHoistedId = hoistAncestors.length > 0 ? o.hoistedNodeId : null;

  const countsFor = useCallback((s: FolderDisplaySettings) => {
    const table = s.countMode === 'total' ? counts.data?.descendant : counts.data?.children;
    return table?.[s.countFilter] ?? null;
  }, [counts.data]);

  const flatten = useCallback((rootId: string, startId: string | null) => {
    const settings = rootSettings[rootId] ?? DEFAULT_FOLDER_SETTINGS;
    return flattenRoot(maps, {
      rootId, primaryRootId: o.roots[0]?.id ?? ws, settings, customFolderOrder: o.customFolderOrder, isExpanded, counts: countsFor(settings), startId,
    });
  }, [maps, rootSettings, o.roots, ws, o.customFolderOrder, isExpanded, countsFor]);

  const nodesByRoot = useMemo(() => {
    const out: Record<string, NavTreeNode[]> = {};
    for (const r of o.roots) out[r.id] = flatten(r.id, null);
    return out;
  }, [flatten, o.roots]);
  // Unhoisted, the current root's rows are those of its own tree: flattened once.
  const nodes: NavTreeNode[] = useMemo(
    () => (!resolvedHoistedId && nodesByRoot[o.rootId]) || flatten(o.rootId, resolvedHoistedId),
    [nodesByRoot, flatten, o.rootId, resolvedHoistedId],
  );
  const rootCount = useMemo(() => {
    const out: Record<string, number> = {};
    const primary = o.roots[0]?.id ?? ws;
    for (const e of maps.children.get(null) ?? []) {
      const r = e.rootId || primary;
      out[r] = (out[r] ?? 0) + 1;
    }
    return out;
  }, [maps, o.roots, ws]);

  const toggleExpand = useCallback((id: string, force?: boolean) => {
    const next = force ?? !(useAppStore.getState().data[expandedKey(id)] === true);
    setData(expandedKey(id), next);
  }, [setData]);
  const expandNode = useCallback((id: string) => setData(expandedKey(id), true), [setData]);
  const collapseNode = useCallback((id: string) => setData(expandedKey(id), false), [setData]);
  const collapseAll = useCallback(() => {
    const current = useAppStore.getState().data;
    const patch: Record<string, unknown> = {};
    for (const k of Object.keys(current)) {
      if (k.startsWith('expanded-') && k !== 'expanded-smart-folders' && current[k] === true) patch[k] = false;
    }
    setMany(patch);
  }, []);
  const expandAll = useCallback(() => {
    // Built in slices, a task each after the click's (the menu closing), and handed to the store in
    // one update: the new data holds 20,000 flags, and making them is work enough for several tasks.
    const base = useAppStore.getState().data;
    let data: Record<string, unknown> = {};
    let count = 0;
    let parents: Array<string | null> = [];
    let at = 0;
    const slice = () => {
      if (at === 0) {
        data = { ...base };
        count = flagCount(base);
        parents = [...maps.children.keys()];
      }
      const end = Math.min(parents.length, at + EXPAND_SLICE);
      for (; at < end; at++) {
        const parent = parents[at];
        if (parent && maps.children.get(parent)!.length > 0 && maps.byId.get(parent)?.kind === 'directory') {
          const key = expandedKey(parent);
          if (data[key] !== true) count++;
          data[key] = true;
        }
      }
      if (at < parents.length) { setTimeout(slice, 0); return; }
      useAppStore.setState((s) => {
        // What changed meanwhile is kept over the flags (a collapse made since wins).
        if (s.data !== base) {
          const now = s.data as Record<string, unknown>;
          const put = (k: string, v: unknown) => {
            if (k.startsWith('expanded-')) count += Number(v === true) - Number(data[k] === true);
            if (v === undefined) delete data[k];
            else data[k] = v;
          };
          for (const k in now) if (now[k] !== (base as Record<string, unknown>)[k] && data[k] !== now[k]) put(k, now[k]);
          for (const k in base) if (!(k in now) && k in data) put(k, undefined);
        }
        // The data itself answers the flag lookups: no second 20,000-key object, no scan for them.
        rememberFlags(data, data as Record<string, true>, count);
        return { data: data as AppData };
      });
    };
    setTimeout(slice, 0);
  }, [maps]);
  const expandToNode = useCallback((id: string) => {
    setMany(Object.fromEntries(ancestorIds(maps, id).map((a) => [expandedKey(a), true])));
  }, [maps]);

  const isLoading = dirs.isLoading || canvases.isLoading || (dirs.isFetching && !dirs.data?.length) || counts.isLoading;
  return {
    nodes, nodesByRoot, isLoading, rootCount, toggleExpand, isExpanded, expandNode, collapseNode, collapseAll, expandAll,
    allCollapsed, expandToNode, hoistAncestors, resolvedHoistedId,
    allDirectories: dirs.data ?? NONE, allCanvases: canvases.data ?? NONE, maps,
  };
}
