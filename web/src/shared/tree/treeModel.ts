// The navigator's folder tree as a flat list of rows, indentation of tree rows,
// and the window of rows a scroll position shows. Pure functions.
import { sortFolderItems, rootOrderKey, type CustomFolderOrder, type FolderDisplaySettings } from '../../libs/folderSettings';
import type { Entity } from '../../libs/schema';

export interface NavTreeNode {
  id: string;
  type: 'directory' | 'canvas' | 'root';
  depth: number;
  parentId: string | null;
  data: Entity;
  expanded?: boolean;
  childCount?: number;
  canvasCount?: number;
  imageCount?: number;
  hasTreeChildren?: boolean;
  root?: { id: string; path: string; alias: string | null };
}

export interface TreeMaps {
  /** Parent id (null for the top level) → folders first, then canvases, in load order. */
  children: Map<string | null, Entity[]>;
  byId: Map<string, Entity>;
  /** Sorted child lists, kept while the maps live: expanding or collapsing re-walks the tree, it need not re-sort it. */
  sorted: Map<string, { order: string; custom: CustomFolderOrder; list: Entity[] }>;
}

export function buildTreeMaps(directories: Entity[], canvases: Entity[]): TreeMaps {
  const children = new Map<string | null, Entity[]>();
  const byId = new Map<string, Entity>();
  const add = (e: Entity) => {
    // One place per id: a second copy in damaged data would list the folder twice, or under itself.
    if (byId.has(e.id)) return;
    byId.set(e.id, e);
    const key = e.parentId ?? null;
    const list = children.get(key);
    if (list) list.push(e);
    else children.set(key, [e]);
  };
  for (const d of directories) add(d);
  for (const c of canvases) add(c);
  return { children, byId, sorted: new Map() };
}

export interface FlattenOptions {
  rootId: string;
  primaryRootId: string;
  settings: FolderDisplaySettings;
  customFolderOrder: CustomFolderOrder;
  isExpanded: (id: string) => boolean;
  counts?: Record<string, number> | null;
  /** Start below this folder (hoisting); null = the root's top level. */
  startId?: string | null;
}

const NO_ITEMS: Entity[] = [];

/** Rows of one root from a start folder, expanded folders followed by their children. */
export function flattenRoot(maps: TreeMaps, o: FlattenOptions): NavTreeNode[] {
  const out: NavTreeNode[] = [];
  const rootKey = rootOrderKey(o.rootId, o.primaryRootId);
  const start = o.startId ?? null;
  // `own`: the parent's children when the caller has them already.
  const walk = (parentId: string | null, depth: number, own = parentId === null ? undefined : maps.children.get(parentId)) => {
    // One child or none has no order to keep: no cache key built, nothing cached (most folders of a deep tree).
    const cacheKey = parentId !== null && (own?.length ?? 0) <= 1 ? '' : `${parentId ?? ''}\u0000${rootKey}\u0000${o.rootId}`;
    const cached = cacheKey ? maps.sorted.get(cacheKey) : undefined;
    let sorted: Entity[];
    if (!cacheKey) {
      sorted = own ?? NO_ITEMS;
    } else if (cached && cached.order === o.settings.sortOrder && cached.custom === o.customFolderOrder) {
      sorted = cached.list;
    } else {
      let items = maps.children.get(parentId) ?? [];
      if (parentId === null) {
        items = items.filter((e) => e.rootId === o.rootId || (!e.rootId && o.rootId === o.primaryRootId));
      }
      sorted = sortFolderItems(items, o.settings.sortOrder, o.customFolderOrder, parentId, rootKey);
      maps.sorted.set(cacheKey, { order: o.settings.sortOrder, custom: o.customFolderOrder, list: sorted });
    }
    const counts = o.counts;
    for (const e of sorted) {
      if (e.kind === 'directory') {
        const expanded = o.isExpanded(e.id);
        const kids = maps.children.get(e.id);
        // Every field in one literal: one object shape for all the rows.
        out.push({
          id: e.id, type: 'directory', depth, parentId: e.parentId ?? null, data: e,
          expanded, childCount: counts?.[e.id] ?? 0, hasTreeChildren: (kids?.length ?? 0) > 0,
        });
        // A parent cycle in damaged data must not hang the tree. Every folder has one parent, so a
        // walk down from the top never meets a cycle, and one from a hoisted folder meets again only
        // that folder: no set of the folders on the way is needed.
        if (expanded && e.id !== start) walk(e.id, depth + 1, kids);
      } else {
        out.push({ id: e.id, type: 'canvas', depth, parentId: e.parentId ?? null, data: e });
      }
    }
  };
  walk(start, 0);
  return out;
}

/** {id, name} from the top-level folder down to the hoisted one; empty when it is unknown. */
export function hoistAncestorsOf(maps: TreeMaps, hoistedId: string | null | undefined): Array<{ id: string; name: string }> {
  if (!hoistedId) return [];
  const hoisted = maps.byId.get(hoistedId);
  if (!hoisted || hoisted.kind !== 'directory') return [];
  const chain: Array<{ id: string; name: string }> = [];
  const seen = new Set<string>();
  let cur: Entity | undefined = hoisted;
  while (cur && !seen.has(cur.id)) {
    seen.add(cur.id);
    chain.unshift({ id: cur.id, name: String(cur.name ?? '') });
    cur = cur.parentId ? maps.byId.get(cur.parentId) : undefined;
  }
  return chain;
}

/** Ids of every ancestor of an item (for expanding to it). */
export function ancestorIds(maps: TreeMaps, id: string): string[] {
  const out: string[] = [];
  const seen = new Set<string>([id]);
  let parent = maps.byId.get(id)?.parentId ?? null;
  while (parent && !seen.has(parent)) {
    seen.add(parent);
    out.push(parent);
    parent = maps.byId.get(parent)?.parentId ?? null;
  }
  return out;
}

export type IndentMode = 'decaying' | 'flat';

export function indentStep(level: number, size: number): number {
  if (level < 4) return size;
  if (level < 8) return Math.round((size * 10) / 14);
  return Math.round((size * 6) / 14);
}

/** Left offset of a row at `depth`, in pixels. */
export function treeIndentOffset(depth: number, o: { mode?: IndentMode; baseStep?: number } = {}): number {
  const size = o.baseStep ?? 14;
  if (depth <= 0) return 0;
  if (o.mode === 'flat') return depth * size;
  let sum = 0;
  for (let t = 0; t < depth; t += 1) sum += indentStep(t, size);
  return sum;
}

export interface RowGeometry { paddingLeft: number; chevronLeft: number; chevronColumn: number; guides: number[] }

/** Padding, chevron place and guide lines of a row. */
export function rowGeometry(depth: number, o: { mode?: IndentMode; size?: number; inline: boolean; expandable: boolean; guides?: boolean }): RowGeometry {
  const size = o.size ?? 14;
  const offset = (d: number) => treeIndentOffset(d, { mode: o.mode ?? 'decaying', baseStep: size });
  const chevronColumn = o.inline && (o.expandable || depth > 0) ? 20 : 0;
  const guides: number[] = [];
  if (o.guides && depth > 0) {
    for (let t = 0; t < depth; t += 1) {
      guides.push(o.inline ? Math.round((size * 4) / 14) + offset(t) + 11 : Math.round((size * 8) / 14) + offset(t) + 7);
    }
  }
  return {
    paddingLeft: Math.round((size * 8) / 14) + offset(depth) + chevronColumn,
    chevronLeft: Math.round((size * 4) / 14) + offset(depth),
    chevronColumn,
    guides,
  };
}

/** First and last (exclusive) row index to render for a scroll position. */
export function visibleRange(o: { count: number; rowHeight: number; scrollTop: number; listOffset: number; viewport: number | null; buffer: number }): [number, number] {
  const top = Math.max(0, o.scrollTop - o.listOffset - o.buffer);
  const bottom = top + (o.viewport && o.viewport > 0 ? o.viewport : 600) + o.buffer;
  // Rows sit at i·rowHeight; the first whose bottom passes `top`, found by bisection.
  let lo = 0;
  let hi = o.count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if ((mid + 1) * o.rowHeight <= top) lo = mid + 1;
    else hi = mid;
  }
  const first = lo;
  lo = first;
  hi = o.count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (mid * o.rowHeight < bottom) lo = mid + 1;
    else hi = mid;
  }
  return [first, lo];
}

/** For each row, the index of the last row of its visible subtree (a depth stack, one pass). */
export function subtreeEnds(nodes: Array<{ depth: number }>): number[] {
  const ends = nodes.map((_, i) => i);
  const stack: number[] = [];
  nodes.forEach((n, i) => {
    while (stack.length > 0 && nodes[stack[stack.length - 1]!]!.depth >= n.depth) {
      ends[stack.pop()!] = i - 1;
    }
    stack.push(i);
  });
  while (stack.length > 0) ends[stack.pop()!] = nodes.length - 1;
  return ends;
}

/** Scroll positions published to rows move in steps of two rows. */
export const roundScroll = (scrollTop: number, rowHeight: number): number => Math.round(scrollTop / (2 * rowHeight)) * 2 * rowHeight;

/** Which count filters need which query: "total" roots count descendants, the others direct children. */
export function countFilterSets(settings: FolderDisplaySettings[]): { descendant: string[]; children: string[] } {
  const descendant = new Set<string>();
  const children = new Set<string>();
  for (const s of settings) (s.countMode === 'total' ? descendant : children).add(s.countFilter);
  return { descendant: [...descendant].sort(), children: [...children].sort() };
}

export const COUNT_KINDS: Record<string, { kinds: string[]; fileTypes?: string[] }> = {
  images: { kinds: ['file'], fileTypes: ['image'] },
  folders: { kinds: ['directory'] },
  canvases: { kinds: ['file'], fileTypes: ['canvas'] },
  all: { kinds: ['file', 'directory'] },
};

/** Expansion flags: the keys "expanded-<id>" set in the app store, Smart Folders' own flag aside. */
export function anyExpanded(data: Record<string, unknown>): boolean {
  return Object.keys(data).some((k) => k.startsWith('expanded-') && k !== 'expanded-smart-folders' && data[k] === true);
}

export const canvasDisplayName = (name: unknown): string => String(name ?? '').replace(/\.lumora-canvas$/, '');
