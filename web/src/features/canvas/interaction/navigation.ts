// The view: an orthographic camera over the board. Screen offsets are CSS
// pixels from the view centre, y down; world y is up.
import type { CanvasViewport } from '../../../libs/canvasFormat';
import type { Box } from '../editor/geometry';

export const MIN_ZOOM = 0.01;
export const MAX_ZOOM = 50;
export const WHEEL_ZOOM_RATE = 0.003;
export const DRAG_ZOOM_RATE = 0.005;

export const clampZoom = (z: number): number => Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, z));

export function screenToWorld(v: CanvasViewport, sx: number, sy: number): { x: number; y: number } {
  return { x: v.x + sx / v.zoom, y: v.y - sy / v.zoom };
}

/** Zooms by `factor` keeping the world point under the screen offset where it was. */
export function zoomAbout(v: CanvasViewport, sx: number, sy: number, factor: number): CanvasViewport {
  const w = screenToWorld(v, sx, sy);
  const zoom = clampZoom(v.zoom * factor);
  return { x: w.x - sx / zoom, y: w.y + sy / zoom, zoom };
}

/** Moves the camera by a screen distance. */
export const panBy = (v: CanvasViewport, dx: number, dy: number): CanvasViewport => ({ ...v, x: v.x + dx / v.zoom, y: v.y - dy / v.zoom });

/** Sets the zoom about the view centre. */
export const zoomTo = (v: CanvasViewport, zoom: number): CanvasViewport => ({ ...v, zoom: clampZoom(zoom) });

export type WheelStep = { kind: 'zoom'; factor: number } | { kind: 'pan'; dx: number; dy: number };

/** What a wheel event does, from its normalised deltas and held keys. */
export function wheelStep(d: { x: number; y: number }, keys: { mod: boolean; shift: boolean }, scrollToZoom: boolean): WheelStep {
  const zoom: WheelStep = { kind: 'zoom', factor: 2 ** (-d.y * WHEEL_ZOOM_RATE) };
  const sideways: WheelStep = { kind: 'pan', dx: d.x !== 0 ? d.x : d.y, dy: 0 };
  if (scrollToZoom) {
    if (keys.mod) return { kind: 'pan', dx: 0, dy: d.y };
    if (keys.shift) return sideways;
    return zoom;
  }
  if (keys.mod) return zoom;
  if (keys.shift) return sideways;
  return { kind: 'pan', dx: d.x, dy: d.y };
}

/** The view showing all content, or null when there is none. */
export function fitView(box: Box | null, width: number, height: number): CanvasViewport | null {
  if (!box) return null;
  const w = box.right - box.left;
  const h = box.top - box.bottom;
  const fits = [w > 0 ? (0.92 * width) / w : Infinity, h > 0 ? (0.92 * height) / h : Infinity];
  const z = Math.min(...fits);
  return { x: (box.left + box.right) / 2, y: (box.bottom + box.top) / 2, zoom: clampZoom(Number.isFinite(z) ? z : 1) };
}
