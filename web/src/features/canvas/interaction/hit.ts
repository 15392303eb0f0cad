// Which elements a point or a marquee touches, rotation included.
import { boundsHeight, drawOrder, effectiveVisible, elementBox, layerPreOrder, layerSubtree, unionBox, type Box } from '../editor/geometry';
import { ROOT_LAYER_ID } from '../../../libs/canvasFormat';
import type { CanvasElement, CanvasLayer } from '../../../libs/canvasFormat';

type Pt = { x: number; y: number };

export function corners(e: CanvasElement): Pt[] {
  const hw = e.width / 2;
  const hh = boundsHeight(e) / 2;
  const c = Math.cos(e.rotation);
  const s = Math.sin(e.rotation);
  return [[-hw, -hh], [hw, -hh], [hw, hh], [-hw, hh]].map(([x, y]) => ({ x: e.x + x! * c - y! * s, y: e.y + x! * s + y! * c }));
}

export function rectOf(a: Pt, b: Pt): Box {
  return { left: Math.min(a.x, b.x), right: Math.max(a.x, b.x), bottom: Math.min(a.y, b.y), top: Math.max(a.y, b.y) };
}

const project = (pts: Pt[], ax: Pt) => {
  let lo = Infinity; let hi = -Infinity;
  for (const p of pts) { const d = p.x * ax.x + p.y * ax.y; lo = Math.min(lo, d); hi = Math.max(hi, d); }
  return [lo, hi] as const;
};

/** Separating-axis test of an element's rotated rectangle against an axis-aligned one. */
export function intersectsRect(e: CanvasElement, r: Box): boolean {
  const a = corners(e);
  const b = [{ x: r.left, y: r.bottom }, { x: r.right, y: r.bottom }, { x: r.right, y: r.top }, { x: r.left, y: r.top }];
  const axes = [{ x: 1, y: 0 }, { x: 0, y: 1 }, { x: Math.cos(e.rotation), y: Math.sin(e.rotation) }, { x: -Math.sin(e.rotation), y: Math.cos(e.rotation) }];
  return axes.every((ax) => { const [a0, a1] = project(a, ax); const [b0, b1] = project(b, ax); return a1 >= b0 && b1 >= a0; });
}

/** Ids of the shown elements a marquee touches. */
export function marqueeHits(elements: CanvasElement[], layers: CanvasLayer[], r: Box): string[] {
  const map = new Map(layers.map((l) => [l.id, l]));
  return elements.filter((e) => effectiveVisible(e, map) && intersectsRect(e, r)).map((e) => e.id);
}

export function containsPoint(e: CanvasElement, p: Pt): boolean {
  const c = Math.cos(-e.rotation);
  const s = Math.sin(-e.rotation);
  const dx = p.x - e.x;
  const dy = p.y - e.y;
  const lx = dx * c - dy * s;
  const ly = dx * s + dy * c;
  return Math.abs(lx) <= e.width / 2 && Math.abs(ly) <= boundsHeight(e) / 2;
}

/** The front-most shown element under a world point. */
export function elementAt(elements: CanvasElement[], layers: CanvasLayer[], p: Pt): CanvasElement | null {
  const map = new Map(layers.map((l) => [l.id, l]));
  const order = drawOrder(elements, layers);
  for (let i = order.length - 1; i >= 0; i--) {
    const e = order[i]!;
    if (e.opacity > 0 && effectiveVisible(e, map) && containsPoint(e, p)) return e;
  }
  return null;
}

/** The frame drawn around a selection: one element's own turned rectangle, or the bounds of several. */
export interface SelectionFrame { x: number; y: number; width: number; height: number; rotation: number }

export function selectionFrame(els: CanvasElement[]): SelectionFrame | null {
  if (els.length === 0) return null;
  if (els.length === 1) { const e = els[0]!; return { x: e.x, y: e.y, width: e.width, height: boundsHeight(e), rotation: e.rotation }; }
  const pts = els.flatMap(corners);
  const l = Math.min(...pts.map((p) => p.x)); const r = Math.max(...pts.map((p) => p.x));
  const b = Math.min(...pts.map((p) => p.y)); const t = Math.max(...pts.map((p) => p.y));
  return { x: (l + r) / 2, y: (b + t) / 2, width: r - l, height: t - b, rotation: 0 };
}

export type HandleId = 'tl' | 'tr' | 'bl' | 'br' | 't' | 'b' | 'l' | 'r' | 'rot-tl' | 'rot-tr' | 'rot-bl' | 'rot-br';
export const CORNER_PX = 8;
export const EDGE_PX = 6;
export const ROTATE_PX = 14;
export const ROTATE_OFFSET_PX = 12;

/** Handle centres in screen pixels about the frame centre (y up), in the frame's own turn. */
export function handleSpots(f: SelectionFrame, zoom: number): Array<{ id: HandleId; x: number; y: number; size: number }> {
  const hw = (f.width / 2) * zoom;
  const hh = (f.height / 2) * zoom;
  const d = ROTATE_OFFSET_PX / Math.SQRT2;
  const out: Array<{ id: HandleId; x: number; y: number; size: number }> = [];
  for (const [id, sx, sy] of [['tl', -1, 1], ['tr', 1, 1], ['bl', -1, -1], ['br', 1, -1]] as const) {
    out.push({ id: `rot-${id}`, x: sx * (hw + d), y: sy * (hh + d), size: ROTATE_PX });
  }
  for (const [id, x, y] of [['t', 0, hh], ['b', 0, -hh], ['l', -hw, 0], ['r', hw, 0]] as const) out.push({ id, x, y, size: EDGE_PX });
  for (const [id, sx, sy] of [['tl', -1, 1], ['tr', 1, 1], ['bl', -1, -1], ['br', 1, -1]] as const) out.push({ id, x: sx * hw, y: sy * hh, size: CORNER_PX });
  return out;
}

/** The handle under a world point; corners and edges win over the rotation zones. */
export function handleAt(f: SelectionFrame, p: Pt, zoom: number): HandleId | null {
  const c = Math.cos(-f.rotation); const s = Math.sin(-f.rotation);
  const dx = (p.x - f.x) * zoom; const dy = (p.y - f.y) * zoom;
  const lx = dx * c - dy * s; const ly = dx * s + dy * c;
  let found: HandleId | null = null;
  for (const h of handleSpots(f, zoom)) if (Math.abs(lx - h.x) <= h.size / 2 && Math.abs(ly - h.y) <= h.size / 2) found = h.id;
  return found;
}

/** Width in world units of a group label's text at a font size. */
export type MeasureLabel = (text: string, size: number) => number;
export const roughLabelWidth: MeasureLabel = (text, size) => text.length * size * 0.6;

/**
 * The group labels as drawn above their groups' content (a background's
 * label, or the small name when none is shown), the front-most group last.
 */
export function groupLabelBoxes(elements: CanvasElement[], layers: CanvasLayer[], measure: MeasureLabel = roughLabelWidth): Array<{ layer: CanvasLayer; box: Box }> {
  const map = new Map(layers.map((l) => [l.id, l]));
  const drawn = elements.filter((e) => e.opacity > 0 && effectiveVisible(e, map));
  const out: Array<{ layer: CanvasLayer; box: Box }> = [];
  for (const l of layerPreOrder(layers)) {
    if (l.id === ROOT_LAYER_ID || !effectiveVisible({ visible: true, layerId: l.id } as CanvasElement, map)) continue;
    const tree = layerSubtree(layers, l.id);
    const content = unionBox(drawn.filter((e) => tree.has(e.layerId)).map(elementBox));
    if (!content) continue;
    const bg = l.background?.enabled ? l.background : null;
    const pad = bg ? bg.padding : 0;
    const size = bg?.showLabel ? bg.labelSize ?? 32 : 20;
    const left = content.left - pad;
    const bottom = content.top + pad + 8;
    out.push({ layer: l, box: { left, right: left + measure(l.name, size) + 2, bottom, top: bottom + size * 1.3 } });
  }
  return out;
}

/** The group whose label lies under a world point, the front-most first. */
export function groupLabelAt(elements: CanvasElement[], layers: CanvasLayer[], p: Pt, measure?: MeasureLabel): CanvasLayer | null {
  const boxes = groupLabelBoxes(elements, layers, measure);
  for (let i = boxes.length - 1; i >= 0; i--) {
    const b = boxes[i]!.box;
    if (p.x >= b.left && p.x <= b.right && p.y >= b.bottom && p.y <= b.top) return boxes[i]!.layer;
  }
  return null;
}

// A turning arrow for the rotation zones (the system has no rotate pointer).
export const ROTATE_CURSOR = `url("data:image/svg+xml,${encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24"><path d="M19 12a7 7 0 1 1-2.05-4.95" fill="none" stroke="#fff" stroke-width="4" stroke-linecap="round"/><path d="M19 12a7 7 0 1 1-2.05-4.95" fill="none" stroke="#000" stroke-width="2" stroke-linecap="round"/><path d="M20 3v6h-6z" fill="#000" stroke="#fff" stroke-width="1"/></svg>')}") 12 12, crosshair`;
const RESIZE = ['ew-resize', 'nesw-resize', 'ns-resize', 'nwse-resize'] as const;
const HANDLE_ANGLE: Record<string, number> = { r: 0, tr: 45, t: 90, tl: 135, l: 180, bl: 225, b: 270, br: 315 };

/** The pointer over a handle of a frame turned by `rotation` (radians, y up). */
export function handleCursor(handle: HandleId, rotation: number): string {
  if (handle.startsWith('rot-')) return ROTATE_CURSOR;
  const deg = HANDLE_ANGLE[handle]! + (rotation * 180) / Math.PI;
  const step = ((Math.round(deg / 45) % 4) + 4) % 4;
  return RESIZE[step]!;
}
