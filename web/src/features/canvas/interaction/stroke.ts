// Pen strokes: splitting by dash style and the filled outline of each piece.
import { getStroke } from 'perfect-freehand';
import type { CanvasDrawingElement } from '../../../libs/canvasFormat';
import { MIN_SIDE } from './transform';

export type DashStyle = 'solid' | 'dashed' | 'dotted';
/** x, y, pressure */
export type StrokePt = [number, number, number];
export interface StrokeStyle { thickness: number; smoothing: number; dashStyle: DashStyle }

export const DEFAULT_PRESSURE = 0.5;
export const POINT_LIMIT = 5000;

const lerp = (a: StrokePt, b: StrokePt, t: number): StrokePt => [a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t];

/** The pieces a stroke is drawn as: the whole, dots along it, or dashes with gaps. */
export function splitDashes(pts: StrokePt[], style: DashStyle, thickness: number): StrokePt[][] {
  if (style === 'solid' || pts.length === 0) return pts.length ? [pts] : [];
  if (style === 'dotted') {
    const step = Math.max(1.4 * thickness, 1);
    const out: StrokePt[][] = [[pts[0]!]];
    let next = step;
    let run = 0;
    for (let i = 1; i < pts.length; i++) {
      const a = pts[i - 1]!; const b = pts[i]!;
      const len = Math.hypot(b[0] - a[0], b[1] - a[1]);
      while (len > 0 && next <= run + len) { out.push([lerp(a, b, (next - run) / len)]); next += step; }
      run += len;
    }
    return out;
  }
  const dash = Math.max(2.5 * thickness, 1);
  const gap = Math.max(1.8 * thickness, 1);
  const out: StrokePt[][] = [];
  let on = true;
  let left = dash;
  let cur: StrokePt[] = [pts[0]!];
  for (let i = 1; i < pts.length; i++) {
    let a = pts[i - 1]!; const b = pts[i]!;
    let len = Math.hypot(b[0] - a[0], b[1] - a[1]);
    while (len > left) {
      const cut = lerp(a, b, left / len);
      if (on) { cur.push(cut); out.push(cur); cur = []; } else cur = [cut];
      len -= left; a = cut; on = !on; left = on ? dash : gap;
    }
    left -= len;
    if (on) cur.push(b);
  }
  if (on && cur.length) out.push(cur);
  return out;
}

/**
 * The filled outline polygons (flat x, y lists) of a stroke. `final` marks the
 * last point as the true end of a solid stroke; dashes and dots always end.
 */
export function strokeOutline(pts: StrokePt[], style: StrokeStyle, recordedPressure: boolean, final: boolean): number[][] {
  const out: number[][] = [];
  for (const piece of splitDashes(pts, style.dashStyle, style.thickness)) {
    const flat = pieceOutline(piece, style, recordedPressure, style.dashStyle !== 'solid' || final);
    if (flat) out.push(flat);
  }
  return out;
}

function pieceOutline(piece: StrokePt[], style: StrokeStyle, recordedPressure: boolean, last: boolean): number[] | null {
  const poly = getStroke(piece, {
    size: style.thickness, smoothing: style.smoothing, streamline: 0.5,
    thinning: recordedPressure ? 0.5 : 0, simulatePressure: !recordedPressure, last,
  });
  if (poly.length < 2) return null;
  // flattened by hand: flatMap's small arrays cost more than the outline itself
  const flat = new Array<number>(poly.length * 2);
  for (let i = 0; i < poly.length; i++) { const q = poly[i]!; flat[2 * i] = q[0]!; flat[2 * i + 1] = q[1]!; }
  return flat;
}

/** Points of a solid stroke's preview outlined together; finished runs are never outlined again. */
export const PREVIEW_RUN = 64;
/** Points a run repeats of the one before, so the streamlined path has settled where they meet. */
export const PREVIEW_OVERLAP = 12;

/** The live outline of a stroke being drawn: finished polygons, kept as they are, and the still-growing tail. */
export interface PreviewOutline { done: number[][]; tail: number[][] }

/**
 * The pen's live preview, outlined a piece at a time. Recomputing the whole outline on each move costs
 * time in proportion to the stroke's length, so a long stroke got slower as it grew; here a solid stroke
 * is outlined in runs of PREVIEW_RUN points and a dashed or dotted one by its pieces, and only the run or
 * piece still growing is outlined again. The stored outline is still computed whole on release.
 */
export class StrokePreview {
  private done: number[][] = [];
  /** Points (solid) or pieces (dashed, dotted) already outlined for good. */
  private covered = 0;
  private first: StrokePt | null = null;

  constructor(private readonly style: StrokeStyle, private readonly recordedPressure: boolean) {}

  update(pts: StrokePt[]): PreviewOutline {
    // a replaced stroke (the Shift straight line) starts over
    if (pts[0] !== this.first || pts.length < this.covered) { this.done = []; this.covered = 0; this.first = pts[0] ?? null; }
    const { style, recordedPressure } = this;
    if (style.dashStyle === 'solid') {
      while (this.covered + PREVIEW_RUN < pts.length) {
        const from = Math.max(0, this.covered - PREVIEW_OVERLAP);
        const flat = pieceOutline(pts.slice(from, this.covered + PREVIEW_RUN + 1), style, recordedPressure, true);
        if (flat) this.done.push(flat);
        this.covered += PREVIEW_RUN;
      }
      const flat = pieceOutline(pts.slice(Math.max(0, this.covered - PREVIEW_OVERLAP)), style, recordedPressure, false);
      return { done: this.done, tail: flat ? [flat] : [] };
    }
    const pieces = splitDashes(pts, style.dashStyle, style.thickness);
    // every piece but the last is complete: later points only add to the last or start new ones
    for (; this.covered < pieces.length - 1; this.covered++) {
      const flat = pieceOutline(pieces[this.covered]!, style, recordedPressure, true);
      if (flat) this.done.push(flat);
    }
    const last = pieces.length ? pieceOutline(pieces[pieces.length - 1]!, style, recordedPressure, true) : null;
    return { done: this.done, tail: last ? [last] : [] };
  }
}

/** Keeps a point unless the stroke is long: from 5000 points on, every second one. */
export function keepPoint(count: number, seen: number): boolean {
  return count < POINT_LIMIT || seen % 2 === 0;
}

/** A finished stroke as a drawing: centred on its outline, stored relative to that centre; null when nothing is drawn. */
export function finishStroke(pts: StrokePt[], style: StrokeStyle, color: string, withPressure: boolean):
  Pick<CanvasDrawingElement, 'x' | 'y' | 'width' | 'height' | 'points' | 'outline' | 'color' | 'thickness' | 'smoothing' | 'dashStyle'> & { pressure?: number[] } | null {
  const outline = strokeOutline(pts, style, withPressure, true);
  if (outline.length === 0) return null;
  let [l, r, b, t] = [Infinity, -Infinity, Infinity, -Infinity];
  for (const flat of outline) for (let i = 0; i + 1 < flat.length; i += 2) { l = Math.min(l, flat[i]!); r = Math.max(r, flat[i]!); b = Math.min(b, flat[i + 1]!); t = Math.max(t, flat[i + 1]!); }
  const cx = (l + r) / 2;
  const cy = (b + t) / 2;
  const rel = (flat: number[]) => flat.map((v, i) => (i % 2 === 0 ? v - cx : v - cy));
  return {
    x: cx, y: cy, width: Math.max(MIN_SIDE, r - l), height: Math.max(MIN_SIDE, t - b),
    points: rel(pts.flatMap(([x, y]) => [x, y])), outline: outline.map(rel),
    ...(withPressure ? { pressure: pts.map((p) => p[2]) } : {}),
    color, thickness: style.thickness, smoothing: style.smoothing, dashStyle: style.dashStyle,
  };
}

/** A recorded drawing's points with their pressure (0.5 where none was kept). */
export function drawingPoints(e: Pick<CanvasDrawingElement, 'points' | 'pressure'>): StrokePt[] {
  const out: StrokePt[] = [];
  for (let i = 0; i + 1 < e.points.length; i += 2) out.push([e.points[i]!, e.points[i + 1]!, e.pressure?.[i / 2] ?? DEFAULT_PRESSURE]);
  return out;
}
