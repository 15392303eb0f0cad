// The Outline's rows and its drops, as pure functions of the document.
import { ROOT_LAYER_ID, highestKey, orderKeyBetween, orderKeysBetween, type CanvasElement, type CanvasLayer } from '../../../libs/canvasFormat';
import { layerSubtree } from '../editor/geometry';

const SHAPE_NAMES: Record<string, string> = {
  rectangle: 'Rectangle', ellipse: 'Ellipse', line: 'Line', arrow: 'Arrow', triangle: 'Triangle', polygon: 'Polygon', star: 'Star', diamond: 'Diamond',
};

export function elementLabel(e: CanvasElement): string {
  switch (e.type) {
    case 'image': return 'Image';
    case 'text': {
      const t = e.text.replace(/\r?\n/g, ' ');
      if (!t.trim()) return 'Text';
      return t.length > 24 ? `${t.slice(0, 24)}…` : t;
    }
    case 'shape': return SHAPE_NAMES[e.shape] ?? 'Shape';
    case 'colorSwatch': return `Swatch ${e.color.toUpperCase()}`;
    case 'drawing': return 'Stroke';
  }
}

/** The parent list a row sits in: the root group's id for the top level. */
const parentOfLayer = (l: CanvasLayer): string => l.parentId ?? ROOT_LAYER_ID;

export type OutlineRow =
  | { kind: 'group'; id: string; layer: CanvasLayer; depth: number; parent: string; allSelected: boolean; hasSelected: boolean; empty: boolean }
  | { kind: 'element'; id: string; element: CanvasElement; depth: number; parent: string; label: string };

/** Groups and elements as a tree, front-most first; collapsed groups hide their rows. */
export function outlineRows(elements: CanvasElement[], layers: CanvasLayer[], selected: ReadonlySet<string>): OutlineRow[] {
  const out: OutlineRow[] = [];
  const elementsOf = new Map<string, CanvasElement[]>();
  for (const e of elements) { const list = elementsOf.get(e.layerId) ?? []; list.push(e); elementsOf.set(e.layerId, list); }
  const groupsOf = new Map<string, CanvasLayer[]>();
  for (const l of layers) { if (l.id === ROOT_LAYER_ID) continue; const p = parentOfLayer(l); const list = groupsOf.get(p) ?? []; list.push(l); groupsOf.set(p, list); }
  const seen = new Set<string>();
  const walk = (parent: string, depth: number) => {
    const items: Array<{ index: string; kind: 'g' | 'e'; l?: CanvasLayer; e?: CanvasElement }> = [
      ...(groupsOf.get(parent) ?? []).map((l) => ({ index: l.index, kind: 'g' as const, l })),
      ...(elementsOf.get(parent) ?? []).map((e) => ({ index: e.index, kind: 'e' as const, e })),
    ].sort((a, b) => (a.index < b.index ? 1 : a.index > b.index ? -1 : 0));
    for (const it of items) {
      if (it.kind === 'e') { out.push({ kind: 'element', id: it.e!.id, element: it.e!, depth, parent, label: elementLabel(it.e!) }); continue; }
      const l = it.l!;
      if (seen.has(l.id)) continue;
      seen.add(l.id);
      const tree = layerSubtree(layers, l.id);
      const inside = elements.filter((e) => tree.has(e.layerId));
      const chosen = inside.filter((e) => selected.has(e.id)).length;
      out.push({ kind: 'group', id: l.id, layer: l, depth, parent, allSelected: inside.length > 0 && chosen === inside.length, hasSelected: chosen > 0, empty: inside.length === 0 });
      if (l.expanded !== false) walk(l.id, depth + 1);
    }
  };
  walk(ROOT_LAYER_ID, 0);
  return out;
}

/** Where a drop lands: the gap above a row (by parent and the nearest row above of the dragged kind) or onto a group row. */
export type DropTarget = { kind: 'gap'; parent: string; above: string | null } | { kind: 'group'; id: string };

const desc = <T extends { index: string }>(xs: T[]) => [...xs].sort((a, b) => (a.index < b.index ? 1 : a.index > b.index ? -1 : 0));

/** Moves elements to a gap or into a group, in their current key order; null when nothing changes. */
export function dropElements(elements: CanvasElement[], layers: CanvasLayer[], ids: string[], target: DropTarget): CanvasElement[] | null {
  const moving = new Set(ids);
  const movers = [...elements.filter((e) => moving.has(e.id))].sort((a, b) => (a.index < b.index ? -1 : a.index > b.index ? 1 : 0));
  if (movers.length === 0) return null;
  let parent: string;
  let lower: string | null;
  let upper: string | null;
  if (target.kind === 'group') {
    if (!layers.some((l) => l.id === target.id)) return null;
    parent = target.id;
    lower = highestKey(elements.filter((e) => e.layerId === parent && !moving.has(e.id)));
    upper = null;
  } else {
    parent = target.parent;
    const list = desc(elements.filter((e) => e.layerId === parent));
    // a moved row above the gap gives way to the nearest unmoved one above it
    let at = target.above === null ? -1 : list.findIndex((e) => e.id === target.above);
    if (target.above !== null && at < 0) return null;
    while (at >= 0 && moving.has(list[at]!.id)) at--;
    upper = at >= 0 ? list[at]!.index : null;
    const below = list.slice(at + 1).find((e) => !moving.has(e.id));
    lower = below?.index ?? null;
    // right after itself: nothing to do
    if (movers.length === 1 && movers[0]!.layerId === parent && list[at + 1]?.id === movers[0]!.id) return null;
  }
  const keys = orderKeysBetween(lower, upper, movers.length);
  const next = new Map(movers.map((e, i) => [e.id, keys[i]!]));
  return elements.map((e) => (next.has(e.id) ? { ...e, layerId: parent, index: next.get(e.id)! } : e));
}

/** Moves a group to a group gap or into a group as its front-most child; null when it cannot (into itself) or nothing changes. */
export function dropGroup(layers: CanvasLayer[], id: string, target: DropTarget): CanvasLayer[] | null {
  const g = layers.find((l) => l.id === id);
  if (!g || id === ROOT_LAYER_ID) return null;
  const own = layerSubtree(layers, id);
  const parent = target.kind === 'group' ? target.id : target.parent;
  if (own.has(parent)) return null;
  const parentId = parent === ROOT_LAYER_ID ? null : parent;
  const siblings = desc(layers.filter((l) => l.id !== ROOT_LAYER_ID && l.id !== id && parentOfLayer(l) === parent));
  let index: string;
  if (target.kind === 'group') index = orderKeyBetween(highestKey(siblings), null);
  else {
    const list = desc(layers.filter((l) => l.id !== ROOT_LAYER_ID && parentOfLayer(l) === parent));
    const at = target.above === null ? -1 : list.findIndex((l) => l.id === target.above);
    if (target.above !== null && at < 0) return null;
    // just above or just below itself: where it is already
    if (list[at + 1]?.id === id || (at >= 0 && list[at]!.id === id)) return null;
    const upper = at >= 0 ? list[at]!.index : null;
    const lower = list.slice(at + 1).find((l) => l.id !== id)?.index ?? null;
    index = orderKeyBetween(lower, upper);
  }
  return layers.map((l) => (l.id === id ? { ...l, parentId, index } : l));
}

/**
 * The top-most groups whose every element and sub-group is selected (at least
 * one element inside), in key order.
 */
export function fullySelectedGroups(elements: CanvasElement[], layers: CanvasLayer[], selected: ReadonlySet<string>): string[] {
  const full = new Set<string>();
  for (const l of layers) {
    if (l.id === ROOT_LAYER_ID) continue;
    const tree = layerSubtree(layers, l.id);
    const inside = elements.filter((e) => tree.has(e.layerId));
    if (inside.length > 0 && inside.every((e) => selected.has(e.id))) full.add(l.id);
  }
  const byId = new Map(layers.map((l) => [l.id, l]));
  const topMost = [...full].filter((id) => {
    for (let p = byId.get(id)?.parentId ?? null, n = 0; p && n < 64; p = byId.get(p)?.parentId ?? null, n++) if (full.has(p)) return false;
    return true;
  });
  return topMost.sort((a, b) => (byId.get(a)!.index < byId.get(b)!.index ? -1 : 1));
}

/**
 * Moves fully selected groups together to a group gap or into a group (as its
 * front-most children), in their key order; then the selected elements outside
 * them move into `looseInto` after its highest element. Null when it cannot
 * (a group into itself) or nothing was asked.
 */
export function dropGroups(doc: { elements: CanvasElement[]; layers: CanvasLayer[] }, groupIds: string[], loose: string[], target: DropTarget, looseInto: string): { elements: CanvasElement[]; layers: CanvasLayer[] } | null {
  const moving = new Set(groupIds);
  const movers = doc.layers.filter((l) => moving.has(l.id) && l.id !== ROOT_LAYER_ID).sort((a, b) => (a.index < b.index ? -1 : a.index > b.index ? 1 : 0));
  if (movers.length === 0) return null;
  const parent = target.kind === 'group' ? target.id : target.parent;
  if (!doc.layers.some((l) => l.id === parent)) return null;
  for (const g of movers) if (layerSubtree(doc.layers, g.id).has(parent)) return null;
  let lower: string | null;
  let upper: string | null;
  if (target.kind === 'group') {
    lower = highestKey(doc.layers.filter((l) => l.id !== ROOT_LAYER_ID && !moving.has(l.id) && parentOfLayer(l) === parent));
    upper = null;
  } else {
    const list = desc(doc.layers.filter((l) => l.id !== ROOT_LAYER_ID && parentOfLayer(l) === parent));
    let at = target.above === null ? -1 : list.findIndex((l) => l.id === target.above);
    if (target.above !== null && at < 0) return null;
    while (at >= 0 && moving.has(list[at]!.id)) at--;
    upper = at >= 0 ? list[at]!.index : null;
    lower = list.slice(at + 1).find((l) => !moving.has(l.id))?.index ?? null;
  }
  const keys = orderKeysBetween(lower, upper, movers.length);
  const placed = new Map(movers.map((g, i) => [g.id, keys[i]!]));
  const parentId = parent === ROOT_LAYER_ID ? null : parent;
  const layers = doc.layers.map((l) => (placed.has(l.id) ? { ...l, parentId, index: placed.get(l.id)! } : l));
  const elements = loose.length > 0 ? dropElements(doc.elements, layers, loose, { kind: 'group', id: looseInto }) ?? doc.elements : doc.elements;
  return { elements, layers };
}

/** The text of the delete confirmation. */
export function deleteGroupText(layer: CanvasLayer): string {
  return `"${layer.name}" and its sub-groups will be removed. Elements inside will be moved to ${layer.parentId === null ? 'the canvas' : 'the parent group'}.`;
}
