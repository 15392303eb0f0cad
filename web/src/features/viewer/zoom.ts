// Zoom and pan of the image page: pan is (0, 0) whenever the zoom is at or
// below 1; zooming at a point keeps that point under the pointer.
export interface View { zoom: number; x: number; y: number }

export const MIN_PAGE_ZOOM = 0.1;
export const MAX_PAGE_ZOOM = 10;
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function setZoom(v: View, z: number, max = MAX_PAGE_ZOOM): View {
  const zoom = clamp(z, MIN_PAGE_ZOOM, max);
  return zoom <= 1 ? { zoom, x: 0, y: 0 } : { ...v, zoom };
}

export function zoomBy(v: View, d: number, max = MAX_PAGE_ZOOM): View {
  return setZoom(v, v.zoom + d, max);
}

/** (cx, cy) relative to the centre of the image area. */
export function zoomAt(v: View, d: number, cx: number, cy: number, max = MAX_PAGE_ZOOM): View {
  const z = clamp(v.zoom + d, MIN_PAGE_ZOOM, max);
  if (z <= 1) return { zoom: z, x: 0, y: 0 };
  const k = z / v.zoom;
  return { zoom: z, x: cx - (cx - v.x) * k, y: cy - (cy - v.y) * k };
}

export const RESET_VIEW: View = { zoom: 1, x: 0, y: 0 };
