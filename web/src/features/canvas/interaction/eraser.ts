// The eraser removes whole drawings that it touches; locked ones stay.
import { effectiveLocked, effectiveVisible } from '../editor/geometry';
import type { CanvasDrawingElement, CanvasElement, CanvasLayer } from '../../../libs/canvasFormat';

type Pt = { x: number; y: number };

function segDistance(p: Pt, ax: number, ay: number, bx: number, by: number): number {
  const dx = bx - ax; const dy = by - ay;
  const len2 = dx * dx + dy * dy;
  const t = len2 > 0 ? Math.max(0, Math.min(1, ((p.x - ax) * dx + (p.y - ay) * dy) / len2)) : 0;
  return Math.hypot(p.x - (ax + t * dx), p.y - (ay + t * dy));
}

/** Inside one of the outline polygons (even-odd) or within `radius` of an edge. */
export function drawingHit(e: CanvasDrawingElement, world: Pt, radius: number): boolean {
  const c = Math.cos(-e.rotation); const s = Math.sin(-e.rotation);
  const dx = world.x - e.x; const dy = world.y - e.y;
  const p = { x: dx * c - dy * s, y: dx * s + dy * c };
  const grow = radius + e.thickness / 2;
  for (const flat of e.outline) {
    const n = Math.floor(flat.length / 2);
    if (n < 2) continue;
    let [l, r, b, t] = [Infinity, -Infinity, Infinity, -Infinity];
    for (let i = 0; i < n; i++) { l = Math.min(l, flat[2 * i]!); r = Math.max(r, flat[2 * i]!); b = Math.min(b, flat[2 * i + 1]!); t = Math.max(t, flat[2 * i + 1]!); }
    if (p.x < l - grow || p.x > r + grow || p.y < b - grow || p.y > t + grow) continue;
    let inside = false;
    for (let i = 0, j = n - 1; i < n; j = i++) {
      const xi = flat[2 * i]!; const yi = flat[2 * i + 1]!; const xj = flat[2 * j]!; const yj = flat[2 * j + 1]!;
      if (yi > p.y !== yj > p.y && p.x < ((xj - xi) * (p.y - yi)) / (yj - yi) + xi) inside = !inside;
      if (segDistance(p, xi, yi, xj, yj) <= radius) return true;
    }
    if (inside) return true;
  }
  return false;
}

/** The shown, unlocked drawings the eraser touches at a point. */
export function erasableAt(elements: CanvasElement[], layers: CanvasLayer[], world: Pt, radius: number): string[] {
  const map = new Map(layers.map((l) => [l.id, l]));
  return elements
    .filter((e): e is CanvasDrawingElement => e.type === 'drawing' && effectiveVisible(e, map) && !effectiveLocked(e, map) && drawingHit(e, world, radius))
    .map((e) => e.id);
}
