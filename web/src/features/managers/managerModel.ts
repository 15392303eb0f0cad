// The managers' rules apart from React: the colour palette, list search and
// sort, member lists, hierarchy documents, and what deleting a tag does to
// the collections that name it.
import type { NativeDbFacade } from '../../libs/db/facade';
import type { Entity } from '../../libs/schema';

const PAIRS = '#3B82F6/#ffffff #10B981/#ffffff #F43F5E/#ffffff #F59E0B/#1a1a1a #8B5CF6/#ffffff #14B8A6/#ffffff #6366F1/#ffffff #EC4899/#ffffff #06B6D4/#1a1a1a #F97316/#ffffff #84CC16/#1a1a1a #FF6B6B/#ffffff #2DD4BF/#1a1a1a #A78BFA/#ffffff #EF4444/#ffffff #38BDF8/#1a1a1a #D946EF/#ffffff #0D9488/#ffffff #E879F9/#1a1a1a #FB923C/#1a1a1a #1E3A5F/#93C5FD #4C1D95/#C4B5FD #064E3B/#6EE7B7 #7C2D12/#FDBA74 #475569/#ffffff #1E293B/#94A3B8 #831843/#FBCFE8 #DBEAFE/#1E3A8A #FCE7F3/#9D174D #D1FAE5/#065F46 #FEF3C7/#92400E #EDE9FE/#5B21B6 #CCFBF1/#134E4A #FFE4E6/#9F1239 #E0E7FF/#3730A3 #FEE2E2/#991B1B #F3E8FF/#6B21A8 #CFFAFE/#155E75 #FFF7ED/#9A3412 #ECFCCB/#3F6212 #FECDD3/#881337 #E8D5FF/#4A1D96 #D5F5E3/#1B7A4A #FFDDE1/#8B2252 #D4EFFF/#1A5276 #FFF0DB/#7E5109 #E2F0CB/#4A7023 #F9E4EC/#7B2D4E #DAE8FC/#2C5282 #FDE2FF/#7C2D8E #DFFFD6/#2D6A1E #FFE8CC/#8B4513';
export const PALETTE: ReadonlyArray<{ backgroundColor: string; textColor: string }> = PAIRS.split(' ').map((p) => {
  const [backgroundColor, textColor] = p.split('/') as [string, string];
  return { backgroundColor, textColor };
});
export const randomPair = (random: () => number = Math.random) => PALETTE[Math.floor(random() * PALETTE.length) % PALETTE.length]!;

export type SortKey = 'name-asc' | 'name-desc' | 'newest' | 'oldest' | 'weight';
export const SORT_ITEMS: Array<{ value: SortKey; label: string }> = [
  { value: 'name-asc', label: 'Name (A-Z)' }, { value: 'name-desc', label: 'Name (Z-A)' },
  { value: 'newest', label: 'Newest First' }, { value: 'oldest', label: 'Oldest First' },
];
export const TAG_SORT_ITEMS = [...SORT_ITEMS, { value: 'weight' as const, label: 'Weight (High to Low)' }];

const nameOf = (e: Entity) => (typeof e.name === 'string' ? e.name : '');
const timeOf = (e: Entity) => (typeof e.createdAt === 'string' ? e.createdAt : '');

/** The entities whose name holds the text (any case), in the sort's order; ties keep the given order. */
export function filterAndSort(list: readonly Entity[], search: string, sort: SortKey): Entity[] {
  const q = search.trim().toLowerCase();
  const shown = q ? list.filter((e) => nameOf(e).toLowerCase().includes(q)) : [...list];
  const cmp: Record<SortKey, (a: Entity, b: Entity) => number> = {
    'name-asc': (a, b) => nameOf(a).localeCompare(nameOf(b)),
    'name-desc': (a, b) => nameOf(b).localeCompare(nameOf(a)),
    newest: (a, b) => (timeOf(a) < timeOf(b) ? 1 : timeOf(a) > timeOf(b) ? -1 : 0),
    oldest: (a, b) => (timeOf(a) < timeOf(b) ? -1 : timeOf(a) > timeOf(b) ? 1 : 0),
    weight: (a, b) => (Number(b.weight) || 0) - (Number(a.weight) || 0),
  };
  return shown.sort(cmp[sort]);
}

/** A member list from `customMetadata`: its strings; unreadable is empty. */
export function readIdList(value: unknown): string[] {
  let raw: unknown = value;
  if (typeof value === 'string') {
    try { raw = JSON.parse(value); } catch { return []; }
  }
  return Array.isArray(raw) ? raw.filter((v): v is string => typeof v === 'string') : [];
}

export interface HierarchyDoc { nodes: Record<string, string | null>; childOrder: Record<string, string[]> }
const ROOT = 'root';

export function readHierarchy(value: unknown): HierarchyDoc {
  let raw: unknown = value;
  if (typeof value === 'string') {
    try { raw = JSON.parse(value); } catch { raw = null; }
  }
  const o = raw && typeof raw === 'object' && !Array.isArray(raw) ? (raw as Record<string, unknown>) : {};
  const nodes: Record<string, string | null> = {};
  if (o.nodes && typeof o.nodes === 'object') {
    for (const [k, v] of Object.entries(o.nodes as Record<string, unknown>)) nodes[k] = typeof v === 'string' ? v : null;
  }
  const childOrder: Record<string, string[]> = {};
  if (o.childOrder && typeof o.childOrder === 'object') {
    for (const [k, v] of Object.entries(o.childOrder as Record<string, unknown>)) childOrder[k] = readIdList(v);
  }
  return { nodes, childOrder };
}

/** The children of a parent (null: the roots) in their order; nodes the order lacks follow. */
export function childrenOf(doc: HierarchyDoc, parent: string | null): string[] {
  const key = parent ?? ROOT;
  const listed = (doc.childOrder[key] ?? []).filter((id) => id in doc.nodes && doc.nodes[id] === parent);
  const rest = Object.keys(doc.nodes).filter((id) => doc.nodes[id] === parent && !listed.includes(id));
  return [...listed, ...rest];
}

/** Removes a node; its children take its place in its parent's order and its parent as theirs. */
export function removeFromHierarchy(doc: HierarchyDoc, tagId: string): HierarchyDoc {
  if (!(tagId in doc.nodes)) return doc;
  const parent = doc.nodes[tagId] ?? null;
  const kids = childrenOf(doc, tagId);
  const nodes = { ...doc.nodes };
  delete nodes[tagId];
  for (const k of kids) nodes[k] = parent;
  const childOrder = { ...doc.childOrder };
  delete childOrder[tagId];
  const key = parent ?? ROOT;
  const siblings = [...(childOrder[key] ?? childrenOf(doc, parent))];
  const at = siblings.indexOf(tagId);
  if (at >= 0) siblings.splice(at, 1, ...kids); else siblings.push(...kids);
  childOrder[key] = siblings;
  return { nodes, childOrder };
}

export function addToHierarchy(doc: HierarchyDoc, tagId: string, parent: string | null): HierarchyDoc {
  if (tagId in doc.nodes) return doc;
  const key = parent ?? ROOT;
  return { nodes: { ...doc.nodes, [tagId]: parent }, childOrder: { ...doc.childOrder, [key]: [...childrenOf(doc, parent), tagId] } };
}

export function moveSibling(doc: HierarchyDoc, tagId: string, delta: -1 | 1): HierarchyDoc {
  const parent = doc.nodes[tagId] ?? null;
  const list = childrenOf(doc, parent);
  const at = list.indexOf(tagId);
  const to = at + delta;
  if (at < 0 || to < 0 || to >= list.length) return doc;
  [list[at], list[to]] = [list[to]!, list[at]!];
  return { nodes: doc.nodes, childOrder: { ...doc.childOrder, [parent ?? ROOT]: list } };
}

/** Every tag below `tagId`, at any depth. */
export function descendantsIn(doc: HierarchyDoc, tagId: string): Set<string> {
  const out = new Set<string>();
  const walk = (id: string) => { for (const k of childrenOf(doc, id)) if (!out.has(k)) { out.add(k); walk(k); } };
  walk(tagId);
  return out;
}

/** Where a dragged tag lands: onto a row (its last child), or into a gap after a child ("top": first). */
export type HierarchyDrop = { row: string } | { parent: string; after: string | 'top' };

/** Ids of the drop targets, as the rows and gaps carry them. */
export const dropTargetId = (d: HierarchyDrop): string => ('row' in d ? `drop-tag:${d.row}` : `gap:${d.parent}:${d.after}`);

export function parseDropTarget(id: string): HierarchyDrop | null {
  if (id.startsWith('drop-tag:')) return { row: id.slice('drop-tag:'.length) };
  const m = /^gap:(.+):([^:]+)$/.exec(id);
  return m ? { parent: m[1]!, after: m[2]! } : null;
}

/** True when `tagId` may be dropped on `d`: never onto itself, below itself, or onto the row of its own parent. */
export function canDrop(doc: HierarchyDoc, tagId: string, d: HierarchyDrop): boolean {
  if (!(tagId in doc.nodes)) return false;
  const below = descendantsIn(doc, tagId);
  if ('row' in d) return d.row !== tagId && !below.has(d.row) && (doc.nodes[tagId] ?? null) !== d.row && d.row in doc.nodes;
  return d.parent !== tagId && !below.has(d.parent) && d.parent in doc.nodes;
}

/** The document with `tagId` moved to `d`; the same document when the move is refused or changes nothing. */
export function moveInHierarchy(doc: HierarchyDoc, tagId: string, d: HierarchyDrop): HierarchyDoc {
  if (!canDrop(doc, tagId, d)) return doc;
  const from = doc.nodes[tagId] ?? null;
  const to = 'row' in d ? d.row : d.parent;
  const target = childrenOf(doc, to).filter((id) => id !== tagId);
  let at = target.length;
  if (!('row' in d)) {
    if (d.after === 'top') at = 0;
    else if (d.after === tagId) return doc;
    else {
      const i = target.indexOf(d.after);
      if (i < 0) return doc;
      at = i + 1;
    }
  }
  target.splice(at, 0, tagId);
  if (from === to && JSON.stringify(target) === JSON.stringify(childrenOf(doc, to))) return doc;
  const childOrder = { ...doc.childOrder, [to]: target };
  if (from !== to) childOrder[from ?? ROOT] = childrenOf(doc, from).filter((id) => id !== tagId);
  return { nodes: { ...doc.nodes, [tagId]: to }, childOrder };
}

/** The collections that name a deleted tag, rewritten without it (a link set left with fewer than 2 is deleted). */
export async function removeTagFromCollections(db: NativeDbFacade, tagId: string, workspaceId: string): Promise<void> {
  const [hierarchies, groups, links, colours] = await Promise.all([
    db.get.many.tagHierarchy({ workspaceId }), db.get.many.tagGroup({ workspaceId }), db.get.many.tagLink({ workspaceId }), db.get.many.tagColorGroup({ workspaceId }),
  ]);
  for (const h of hierarchies) {
    const doc = readHierarchy(h.customMetadata);
    if (tagId in doc.nodes) await db.update.any({ ...h, customMetadata: JSON.stringify(removeFromHierarchy(doc, tagId)) });
  }
  for (const g of [...groups, ...colours]) {
    const ids = readIdList(g.customMetadata);
    if (ids.includes(tagId)) await db.update.any({ ...g, customMetadata: JSON.stringify(ids.filter((x) => x !== tagId)) });
  }
  for (const l of links) {
    const ids = readIdList(l.customMetadata);
    if (!ids.includes(tagId)) continue;
    const rest = ids.filter((x) => x !== tagId);
    if (rest.length < 2) await db.delete.hard(l);
    else await db.update.any({ ...l, customMetadata: JSON.stringify(rest) });
  }
}

export const HEX = /^#([0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/;
