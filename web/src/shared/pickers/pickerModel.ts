// The folder picker's rules: hidden subtrees, the tree rows with root nodes,
// recursive include/exclude by key prefix, and the recent-picks list.
import { joinPath } from '../../libs/db/paths';
import type { RootEntry } from '../../libs/roots';
import type { Entity } from '../../libs/schema';
import type { NavTreeNode } from '../tree/treeModel';

const collator = new Intl.Collator();
const nameOf = (e: Entity): string => String(e.name ?? '');

/** `excludeIds` and, through parent links, all their descendants. */
export function hiddenSet(items: Entity[], excludeIds: string[]): Set<string> {
  const hidden = new Set<string>(excludeIds);
  if (hidden.size === 0) return hidden;
  const children = new Map<string, string[]>();
  for (const e of items) {
    if (!e.parentId) continue;
    const list = children.get(e.parentId);
    if (list) list.push(e.id);
    else children.set(e.parentId, [e.id]);
  }
  const queue = [...hidden];
  while (queue.length > 0) {
    const id = queue.shift()!;
    for (const c of children.get(id) ?? []) if (!hidden.has(c)) { hidden.add(c); queue.push(c); }
  }
  return hidden;
}

export interface PickerTree {
  nodes: NavTreeNode[];
  childFolders: Map<string, number>;
  childCanvases: Map<string, number>;
}

export function buildPickerTree(o: {
  directories: Entity[]; canvases: Entity[]; images?: Entity[]; excludeIds: string[]; roots: RootEntry[];
  isExpanded: (id: string) => boolean; isRootCollapsed: (id: string) => boolean;
}): PickerTree {
  const all = [...o.directories, ...o.canvases];
  const hidden = hiddenSet(all, o.excludeIds);
  const visible = all.filter((e) => !hidden.has(e.id));
  const primary = o.roots[0]?.id ?? null;
  const children = new Map<string | null, Entity[]>();
  const childFolders = new Map<string, number>();
  const childCanvases = new Map<string, number>();
  const imageCounts = new Map<string, number>();
  for (const img of o.images ?? []) if (img.parentId) imageCounts.set(img.parentId, (imageCounts.get(img.parentId) ?? 0) + 1);
  for (const e of visible) {
    const key = e.parentId ?? null;
    const list = children.get(key);
    if (list) list.push(e);
    else children.set(key, [e]);
    if (e.parentId) {
      const m = e.kind === 'directory' ? childFolders : childCanvases;
      m.set(e.parentId, (m.get(e.parentId) ?? 0) + 1);
    }
  }
  for (const list of children.values()) {
    list.sort((a, b) => (a.kind === 'directory') === (b.kind === 'directory') ? collator.compare(nameOf(a), nameOf(b)) : a.kind === 'directory' ? -1 : 1);
  }
  const nodes: NavTreeNode[] = [];
  const walk = (list: Entity[], depth: number, seen: Set<string>) => {
    for (const e of list) {
      const isDir = e.kind === 'directory';
      const kids = children.get(e.id) ?? [];
      const expanded = isDir && o.isExpanded(e.id);
      nodes.push({
        id: e.id, type: isDir ? 'directory' : 'canvas', depth, parentId: e.parentId ?? null, data: e, expanded,
        childCount: childFolders.get(e.id) ?? 0, canvasCount: childCanvases.get(e.id) ?? 0, imageCount: imageCounts.get(e.id) ?? 0,
        hasTreeChildren: kids.length > 0,
      });
      if (expanded && !seen.has(e.id)) {
        seen.add(e.id);
        walk(kids, depth + 1, seen);
        seen.delete(e.id);
      }
    }
  };
  const top = children.get(null) ?? [];
  if (o.roots.length === 0) {
    walk(top, 0, new Set());
  } else {
    for (const r of o.roots) {
      const own = top.filter((e) => (e.rootId || primary) === r.id);
      const expanded = !o.isRootCollapsed(r.id);
      nodes.push({
        id: r.id, type: 'root', depth: 0, parentId: null, expanded, hasTreeChildren: own.length > 0, root: r,
        data: { id: r.id, kind: 'directory', name: r.alias?.trim() || r.path, path: '/', parentId: null, rootId: r.id },
      });
      if (expanded) walk(own, 1, new Set());
    }
  }
  return { nodes, childFolders, childCanvases };
}

/** "<rootId> <full path>" of a folder; roots are "<rootId> ". */
export function folderKey(e: Pick<Entity, 'rootId' | 'path' | 'name'>, primaryRootId: string): string {
  return `${e.rootId || primaryRootId} ${joinPath(String(e.path ?? '/'), String(e.name ?? ''))}`;
}
export const rootKey = (rootId: string): string => `${rootId} `;

/** `prefix` equals `key` or is followed by "/" in it; a root key covers every key on its root. */
export function covers(prefix: string, key: string): boolean {
  if (prefix === key) return true;
  if (prefix.endsWith(' ')) return key.startsWith(prefix);
  return key.startsWith(prefix + '/');
}

/** Included when the longest covering entry is an included one (excluded entries win when longer). */
export function isIncluded(key: string, included: Set<string>, excluded: Set<string>): boolean {
  let best = -1;
  let inc = false;
  for (const k of included) if (covers(k, key) && k.length > best) { best = k.length; inc = true; }
  for (const k of excluded) if (covers(k, key) && k.length >= best) { best = k.length; inc = false; }
  return inc;
}

export type CheckState = boolean | 'mixed';

export function folderCheckState(key: string, included: Set<string>, excluded: Set<string>): CheckState {
  if (isIncluded(key, included, excluded)) {
    for (const k of excluded) if (k !== key && covers(key, k)) return 'mixed';
    return true;
  }
  for (const k of included) if (k !== key && covers(key, k)) return 'mixed';
  return false;
}

export interface RecursiveSelection { included: Set<string>; excluded: Set<string> }

/** Flips a folder: entries at or below it go; then it is included, or excluded under an including ancestor. */
export function toggleFolder(sel: RecursiveSelection, key: string): RecursiveSelection {
  const on = folderCheckState(key, sel.included, sel.excluded) !== true;
  const included = new Set([...sel.included].filter((k) => !covers(key, k)));
  const excluded = new Set([...sel.excluded].filter((k) => !covers(key, k)));
  const ancestorIncludes = isIncluded(key, included, excluded);
  if (on && !ancestorIncludes) included.add(key);
  if (!on && ancestorIncludes) excluded.add(key);
  return { included, excluded };
}

export function rootCheckState(rootId: string, sel: RecursiveSelection, topLevelStates: CheckState[]): CheckState {
  const rk = rootKey(rootId);
  if (sel.included.has(rk)) return [...sel.excluded].some((k) => k.startsWith(rk)) ? 'mixed' : true;
  return topLevelStates.some((s) => s !== false) ? 'mixed' : false;
}

export function toggleRoot(sel: RecursiveSelection, rootId: string, currentlyChecked: boolean): RecursiveSelection {
  const rk = rootKey(rootId);
  const included = new Set([...sel.included].filter((k) => !k.startsWith(rk)));
  const excluded = new Set([...sel.excluded].filter((k) => !k.startsWith(rk)));
  if (!currentlyChecked) included.add(rk);
  return { included, excluded };
}

export const RECENT_PICKS_KEY = 'recentFolderPicks';
export const RECENT_LIMIT = 5;

export function withRecentPick(map: Record<string, string[]> | undefined, workspaceId: string, id: string): Record<string, string[]> {
  const old = Array.isArray(map?.[workspaceId]) ? map![workspaceId]! : [];
  return { ...(map ?? {}), [workspaceId]: [id, ...old.filter((x) => x !== id)].slice(0, RECENT_LIMIT) };
}

/** Search results: visible folders whose name holds the text, case-insensitive. */
export function searchFolders(directories: Entity[], hidden: Set<string>, text: string): Entity[] {
  const q = text.trim().toLowerCase();
  if (!q) return [];
  return directories.filter((d) => !hidden.has(d.id) && nameOf(d).toLowerCase().includes(q)).sort((a, b) => collator.compare(nameOf(a), nameOf(b)));
}
