// Moving, resizing and rotating: pure functions of the elements as they were
// at the press and the pointer now, so a drag never accumulates error.
import { boundsHeight, elementBox, unionBox, type Box } from '../editor/geometry';
import type { CanvasElement } from '../../../libs/canvasFormat';

export type Handle = 'tl' | 'tr' | 'bl' | 'br' | 't' | 'b' | 'l' | 'r';
export type RotateHandle = 'rot-tl' | 'rot-tr' | 'rot-bl' | 'rot-br';
export const MIN_SIDE = 20;
export const DEFAULT_GRID = 100;

export interface Geometry { x: number; y: number; width: number; height: number; rotation: number }
type Pt = { x: number; y: number };

export const snapStep = (doc: { snapToGrid?: boolean | undefined; gridSize?: number | undefined }, alt: boolean): number | null =>
  doc.snapToGrid === true && !alt ? doc.gridSize ?? DEFAULT_GRID : null;

/** The offset of a move, corrected so the moved set's top-left corner lands on the grid. */
export function moveOffset(bounds: Box, dx: number, dy: number, grid: number | null): { dx: number; dy: number } {
  if (!grid) return { dx, dy };
  return { dx: Math.round((bounds.left + dx) / grid) * grid - bounds.left, dy: Math.round((bounds.top + dy) / grid) * grid - bounds.top };
}

export const boundsOf = (els: CanvasElement[]): Box | null => unionBox(els.map(elementBox));

interface Frame { left: number; right: number; bottom: number; top: number }

/** Drags the handle's edges of an unrotated frame to a local point, keeping the ratio when asked. */
function dragFrame(f: Frame, handle: Handle, p: Pt, keepRatio: boolean): Frame {
  let { left, right, bottom, top } = f;
  const ratio = (f.right - f.left) / (f.top - f.bottom);
  const h = handle;
  if (h.includes('r')) right = Math.max(p.x, left + MIN_SIDE);
  if (h.includes('l')) left = Math.min(p.x, right - MIN_SIDE);
  if (h === 't' || h === 'tl' || h === 'tr') top = Math.max(p.y, bottom + MIN_SIDE);
  if (h === 'b' || h === 'bl' || h === 'br') bottom = Math.min(p.y, top - MIN_SIDE);
  if (!keepRatio || !Number.isFinite(ratio) || ratio <= 0) return { left, right, bottom, top };
  let w = right - left;
  let hh = top - bottom;
  if (h.length === 2) {
    // the side short of the ratio grows, away from the fixed corner
    if (w / hh > ratio) hh = w / ratio; else w = hh * ratio;
    if (h.includes('r')) right = left + w; else left = right - w;
    if (h[0] === 't') top = bottom + hh; else bottom = top - hh;
  } else if (h === 'l' || h === 'r') {
    hh = w / ratio;
    const cy = (f.bottom + f.top) / 2;
    bottom = cy - hh / 2; top = cy + hh / 2;
  } else {
    w = hh * ratio;
    const cx = (f.left + f.right) / 2;
    left = cx - w / 2; right = cx + w / 2;
  }
  return { left, right, bottom, top };
}

const rotate = (p: Pt, a: number): Pt => ({ x: p.x * Math.cos(a) - p.y * Math.sin(a), y: p.x * Math.sin(a) + p.y * Math.cos(a) });

/** One element resized in its own rotated frame: the opposite side stays put on screen. */
export function resizeOne(e: CanvasElement, handle: Handle, pointer: Pt, grid: number | null): Geometry {
  const p = grid ? { x: Math.round(pointer.x / grid) * grid, y: Math.round(pointer.y / grid) * grid } : pointer;
  const h0 = boundsHeight(e);
  const local = rotate({ x: p.x - e.x, y: p.y - e.y }, -e.rotation);
  const f = dragFrame({ left: -e.width / 2, right: e.width / 2, bottom: -h0 / 2, top: h0 / 2 }, handle, local, e.aspectRatioLocked !== false);
  const c = rotate({ x: (f.left + f.right) / 2, y: (f.bottom + f.top) / 2 }, e.rotation);
  return { x: e.x + c.x, y: e.y + c.y, width: f.right - f.left, height: f.top - f.bottom, rotation: e.rotation };
}

/** Several elements scaled with their overall bounds, always keeping its ratio. */
export function resizeMany(els: CanvasElement[], handle: Handle, pointer: Pt, grid: number | null): Map<string, Geometry> {
  const out = new Map<string, Geometry>();
  const b = boundsOf(els);
  if (!b) return out;
  const p = grid ? { x: Math.round(pointer.x / grid) * grid, y: Math.round(pointer.y / grid) * grid } : pointer;
  const f = dragFrame(b, handle, p, true);
  const sx = (f.right - f.left) / (b.right - b.left);
  const sy = (f.top - f.bottom) / (b.top - b.bottom);
  for (const e of els) {
    out.set(e.id, {
      x: f.left + (e.x - b.left) * sx, y: f.bottom + (e.y - b.bottom) * sy,
      width: Math.max(MIN_SIDE, e.width * sx), height: Math.max(MIN_SIDE, boundsHeight(e) * sy), rotation: e.rotation,
    });
  }
  return out;
}

const STEP_15 = Math.PI / 12;

/** The turn since the start angle; Shift keeps it to multiples of 15°. */
export function rotationDelta(startAngle: number, angle: number, shift: boolean): number {
  let d = angle - startAngle;
  d = Math.atan2(Math.sin(d), Math.cos(d));
  return shift ? Math.round(d / STEP_15) * STEP_15 : d;
}

export const angleAbout = (centre: Pt, p: Pt): number => Math.atan2(p.y - centre.y, p.x - centre.x);

/** Every element turned about one centre: position and rotation. */
export function rotateMany(els: CanvasElement[], centre: Pt, delta: number): Map<string, Geometry> {
  const out = new Map<string, Geometry>();
  for (const e of els) {
    const r = rotate({ x: e.x - centre.x, y: e.y - centre.y }, delta);
    out.set(e.id, { x: centre.x + r.x, y: centre.y + r.y, width: e.width, height: e.height, rotation: e.rotation + delta });
  }
  return out;
}

/** A geometry written onto an element; a drawing's points and outline follow its size. */
export function applyGeometry(e: CanvasElement, g: Geometry): CanvasElement {
  if (e.type !== 'drawing') return { ...e, ...g };
  const sx = e.width > 0 ? g.width / e.width : 1;
  const sy = e.height > 0 ? g.height / e.height : 1;
  const scale = (flat: number[]) => flat.map((v, i) => (i % 2 === 0 ? v * sx : v * sy));
  return { ...e, ...g, points: scale(e.points), outline: e.outline.map(scale) };
}
