// Bounds and draw order shared by the commands and the renderer.
import { ROOT_LAYER_ID, type CanvasElement, type CanvasLayer } from '../../../libs/canvasFormat';

export interface Box { left: number; right: number; bottom: number; top: number }

export const boundsHeight = (e: Pick<CanvasElement, 'type' | 'height'>): number => (e.type === 'image' && e.height === 0 ? 400 : e.height);

/** Axis-aligned bounds after rotation (y up). */
export function elementBox(e: CanvasElement): Box {
  const h = boundsHeight(e);
  const c = Math.abs(Math.cos(e.rotation));
  const s = Math.abs(Math.sin(e.rotation));
  const hw = (e.width * c + h * s) / 2;
  const hh = (e.width * s + h * c) / 2;
  return { left: e.x - hw, right: e.x + hw, bottom: e.y - hh, top: e.y + hh };
}

export function unionBox(boxes: Box[]): Box | null {
  if (boxes.length === 0) return null;
  return boxes.reduce((a, b) => ({ left: Math.min(a.left, b.left), right: Math.max(a.right, b.right), bottom: Math.min(a.bottom, b.bottom), top: Math.max(a.top, b.top) }));
}

const byKey = <T extends { index: string }>(a: T, b: T) => (a.index < b.index ? -1 : a.index > b.index ? 1 : 0);

/** Groups in depth-first pre-order: top-level groups by key, each before its sub-groups. */
export function layerPreOrder(layers: CanvasLayer[]): CanvasLayer[] {
  const children = new Map<string | null, CanvasLayer[]>();
  for (const l of layers) {
    const parent = l.id === ROOT_LAYER_ID ? null : l.parentId;
    const list = children.get(parent) ?? [];
    list.push(l);
    children.set(parent, list);
  }
  const out: CanvasLayer[] = [];
  const seen = new Set<string>();
  const walk = (parent: string | null) => {
    for (const l of [...(children.get(parent) ?? [])].sort(byKey)) {
      if (seen.has(l.id)) continue;
      seen.add(l.id);
      out.push(l);
      walk(l.id);
    }
  };
  walk(null);
  // groups whose parent is missing still draw, after the rest
  for (const l of layers) if (!seen.has(l.id)) { seen.add(l.id); out.push(l); }
  return out;
}

/** Elements back to front over the whole canvas. */
export function drawOrder(elements: CanvasElement[], layers: CanvasLayer[]): CanvasElement[] {
  const rank = new Map(layerPreOrder(layers).map((l, i) => [l.id, i]));
  const rootRank = rank.get(ROOT_LAYER_ID) ?? 0;
  return elements
    .map((e, i) => ({ e, i, g: rank.get(e.layerId) ?? rootRank }))
    .sort((a, b) => a.g - b.g || (a.e.index < b.e.index ? -1 : a.e.index > b.e.index ? 1 : a.i - b.i))
    .map((x) => x.e);
}

/** The group and every group below it. */
export function layerSubtree(layers: CanvasLayer[], id: string): Set<string> {
  const out = new Set([id]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const l of layers) if (l.parentId && out.has(l.parentId) && !out.has(l.id)) { out.add(l.id); grew = true; }
  }
  return out;
}

function chain(layers: Map<string, CanvasLayer>, id: string): CanvasLayer[] {
  const out: CanvasLayer[] = [];
  const seen = new Set<string>();
  let cur = layers.get(id);
  while (cur && !seen.has(cur.id)) { seen.add(cur.id); out.push(cur); cur = cur.parentId ? layers.get(cur.parentId) : undefined; }
  return out;
}

export function effectiveVisible(e: CanvasElement, layers: Map<string, CanvasLayer>): boolean {
  return e.visible !== false && chain(layers, e.layerId).every((l) => l.visible);
}

export function effectiveLocked(e: CanvasElement, layers: Map<string, CanvasLayer>): boolean {
  return e.locked || chain(layers, e.layerId).some((l) => l.locked);
}
