// Which elements a point or a marquee touches, rotation included.
import { boundsHeight, drawOrder, effectiveVisible, type Box } from '../editor/geometry';
import type { CanvasElement, CanvasLayer } from '../format';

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
