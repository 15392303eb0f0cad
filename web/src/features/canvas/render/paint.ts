// Colours and outlines shared by the scene, the thumbnail and the export.
import polygonClipping, { type MultiPolygon, type Polygon } from 'polygon-clipping';
import type { CanvasShapeStyle, ShapeKind } from '../../../libs/canvasFormat';

export interface Rgba { r: number; g: number; b: number; a: number }

/** "transparent"/empty → null; #rgb, #rrggbb, #rrggbbaa; anything else → opaque white. */
export function parseColor(text: string | null | undefined): Rgba | null {
  if (!text || text === 'transparent') return null;
  const m = /^#([0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})$/i.exec(text.trim());
  if (!m) return { r: 1, g: 1, b: 1, a: 1 };
  let h = m[1]!;
  if (h.length === 3) h = h.split('').map((c) => c + c).join('');
  const n = (i: number) => parseInt(h.slice(i, i + 2), 16) / 255;
  return { r: n(0), g: n(2), b: n(4), a: h.length === 8 ? n(6) : 1 };
}

export const isValidSwatchColor = (c: string) => /^#[0-9a-f]{6}$/i.test(c);

export type Pt = [number, number];

/** Outline of a closed shape in unit coordinates (−0.5..0.5), y up. */
export function shapeOutline(shape: ShapeKind, style: CanvasShapeStyle, width: number, height: number): Pt[] {
  switch (shape) {
    case 'ellipse': return Array.from({ length: 64 }, (_, i) => { const t = (i / 64) * Math.PI * 2; return [0.5 * Math.cos(t), 0.5 * Math.sin(t)] as Pt; });
    case 'triangle': return [[0, 0.5], [-0.5, -0.5], [0.5, -0.5]];
    case 'diamond': return [[0, 0.5], [-0.5, 0], [0, -0.5], [0.5, 0]];
    case 'polygon': return stretch(regular(clampInt(style.polygonSides ?? 6), () => 1));
    case 'star': {
      const n = clampInt(style.starPoints ?? 5);
      const inner = Math.min(0.95, Math.max(0.05, style.starInnerRatio ?? 0.5));
      return stretch(regular(n * 2, (i) => (i % 2 === 0 ? 1 : inner)));
    }
    case 'rectangle':
    default: return roundedRect(width, height, style.cornerRadius ?? 0);
  }
}

const clampInt = (n: number) => Math.min(12, Math.max(3, Math.round(n)));

function regular(n: number, radius: (i: number) => number): Pt[] {
  return Array.from({ length: n }, (_, i) => { const t = Math.PI / 2 + (i / n) * Math.PI * 2; const r = radius(i); return [r * Math.cos(t), r * Math.sin(t)] as Pt; });
}

/** Scales a point set to touch all four sides of the unit box. */
function stretch(pts: Pt[]): Pt[] {
  const xs = pts.map((p) => p[0]);
  const ys = pts.map((p) => p[1]);
  const [x0, x1, y0, y1] = [Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys)];
  return pts.map(([x, y]) => [(x - x0) / (x1 - x0) - 0.5, (y - y0) / (y1 - y0) - 0.5]);
}

/** Corner radius capped at half the shorter side, kept circular on any aspect. */
export function roundedRect(width: number, height: number, radius: number): Pt[] {
  const w = Math.max(width, 1e-6);
  const h = Math.max(height, 1e-6);
  const r = Math.min(Math.max(0, radius), Math.min(w, h) / 2);
  if (r <= 0) return [[-0.5, -0.5], [0.5, -0.5], [0.5, 0.5], [-0.5, 0.5]];
  const rx = r / w;
  const ry = r / h;
  const out: Pt[] = [];
  const corners: Array<[number, number, number]> = [[0.5 - rx, 0.5 - ry, 0], [-0.5 + rx, 0.5 - ry, 90], [-0.5 + rx, -0.5 + ry, 180], [0.5 - rx, -0.5 + ry, 270]];
  for (const [cx, cy, start] of corners) {
    for (let i = 0; i <= 8; i++) { const t = ((start + (i / 8) * 90) * Math.PI) / 180; out.push([cx + rx * Math.cos(t), cy + ry * Math.sin(t)]); }
  }
  return out;
}

/** Self-overlaps of a drawing's outline merged away; the raw polygon if the union fails. */
export function mergedOutline(flat: number[]): MultiPolygon {
  const ring: Pt[] = [];
  for (let i = 0; i + 1 < flat.length; i += 2) ring.push([flat[i]!, flat[i + 1]!]);
  if (ring.length < 3) return [];
  try {
    return polygonClipping.union([ring] as Polygon);
  } catch {
    return [[ring]];
  }
}

/** Wraps text by words to a width; empty lines kept. */
export function wrapText(text: string, maxWidth: number, measure: (s: string) => number): string[] {
  const lines: string[] = [];
  for (const para of text.split('\n')) {
    const words = para.split(' ');
    let line = '';
    for (const w of words) {
      const next = line ? `${line} ${w}` : w;
      if (line && measure(next) > maxWidth) { lines.push(line); line = w; } else line = next;
    }
    lines.push(line);
  }
  return lines;
}

/** The label band of a swatch: colour area and label centre in element units (y up, centre origin). */
export function swatchLayout(height: number, showLabel: boolean, position: string, labelSize = 48): { areaY: number; areaH: number; labelY: number | null } {
  if (!showLabel || position === 'none') return { areaY: 0, areaH: height, labelY: null };
  const band = Math.min(height, labelSize * 1.7);
  if (position === 'inside') return { areaY: 0, areaH: height, labelY: 0 };
  if (position === 'above') return { areaY: -band / 2, areaH: height - band, labelY: height / 2 - band / 2 };
  return { areaY: band / 2, areaH: height - band, labelY: -height / 2 + band / 2 };
}

/**
 * The quad a shape's shadow is drawn on: the shape's box with room for the
 * blur on every side, and the pixels per world unit of its canvas (at most
 * one, and never above 2048 pixels a side).
 */
export function shadowLayout(width: number, height: number, blur: number): { width: number; height: number; scale: number; pxWidth: number; pxHeight: number } {
  const pad = Math.max(8, 2.5 * Math.max(0, blur));
  const w = Math.max(1, width) + 2 * pad;
  const h = Math.max(1, height) + 2 * pad;
  const scale = Math.min(1, 2048 / Math.max(w, h));
  return { width: w, height: h, scale, pxWidth: Math.max(1, Math.ceil(w * scale)), pxHeight: Math.max(1, Math.ceil(h * scale)) };
}

/** The four edges of each frame as quads, turned with it, in one buffer (x, y, z per vertex). */
export function frameEdgeQuads(frames: Array<{ x: number; y: number; width: number; height: number; rotation: number }>, t: number): Float32Array {
  const out = new Float32Array(frames.length * 4 * 6 * 3);
  let j = 0;
  for (const f of frames) {
    const c = Math.cos(f.rotation), s = Math.sin(f.rotation);
    const [w, h] = [f.width, f.height];
    for (const [cx, cy, ew, eh] of [[0, h / 2, w + t, t], [0, -h / 2, w + t, t], [-w / 2, 0, t, h + t], [w / 2, 0, t, h + t]] as const) {
      const corner = (dx: number, dy: number) => { const x = cx + dx, y = cy + dy; out[j++] = f.x + x * c - y * s; out[j++] = f.y + x * s + y * c; out[j++] = 0; };
      corner(-ew / 2, -eh / 2); corner(ew / 2, -eh / 2); corner(ew / 2, eh / 2);
      corner(-ew / 2, -eh / 2); corner(ew / 2, eh / 2); corner(-ew / 2, eh / 2);
    }
  }
  return out;
}

/**
 * Quads `half` world units either side of each grid line of `spacing` that crosses `view` (clipped
 * to ±limit), x, y, z per vertex: the grid is shaded only where a line can show, not over every
 * pixel of the view.
 */
export function gridStrips(view: { left: number; right: number; bottom: number; top: number }, spacing: number, half: number, limit: number): Float32Array {
  const l = Math.max(view.left, -limit); const r = Math.min(view.right, limit);
  const b = Math.max(view.bottom, -limit); const t = Math.min(view.top, limit);
  if (!(l < r && b < t && spacing > 0)) return new Float32Array(0);
  const x0 = Math.ceil((l - half) / spacing); const x1 = Math.floor((r + half) / spacing);
  const y0 = Math.ceil((b - half) / spacing); const y1 = Math.floor((t + half) / spacing);
  const out = new Float32Array((Math.max(0, x1 - x0 + 1) + Math.max(0, y1 - y0 + 1)) * 18);
  let j = 0;
  const quad = (qx0: number, qy0: number, qx1: number, qy1: number) => {
    out.set([qx0, qy0, 0, qx1, qy0, 0, qx1, qy1, 0, qx0, qy0, 0, qx1, qy1, 0, qx0, qy1, 0], j);
    j += 18;
  };
  for (let k = x0; k <= x1; k++) quad(k * spacing - half, b, k * spacing + half, t);
  for (let k = y0; k <= y1; k++) quad(l, k * spacing - half, r, k * spacing + half);
  return out;
}
