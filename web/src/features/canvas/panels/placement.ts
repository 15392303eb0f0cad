// Keeps a floating panel opened at a point inside the window.
export const EDGE_MARGIN = 8;

export function placeInside(at: { x: number; y: number }, size: { width: number; height: number }, win: { width: number; height: number }): { left: number; top: number } {
  const left = Math.min(Math.max(EDGE_MARGIN, at.x), Math.max(EDGE_MARGIN, win.width - size.width - EDGE_MARGIN));
  // below the point when it fits, else above it
  const below = at.y + size.height + EDGE_MARGIN <= win.height;
  const top = below ? at.y : Math.max(EDGE_MARGIN, at.y - size.height);
  // a point below the window (it shrank) still leaves the panel's foot inside it
  return { left, top: Math.min(top, Math.max(EDGE_MARGIN, win.height - size.height - EDGE_MARGIN)) };
}

export interface Rect { left: number; top: number; width: number; height: number }

/** A popover over its anchor (a toolbar button), or under it when there is no room above; inside the window either way. */
export function placeAbove(anchor: Rect, size: { width: number; height: number }, win: { width: number; height: number }, gap = 8): { left: number; top: number } {
  const centred = anchor.left + anchor.width / 2 - size.width / 2;
  const left = Math.min(Math.max(EDGE_MARGIN, centred), Math.max(EDGE_MARGIN, win.width - size.width - EDGE_MARGIN));
  const above = anchor.top - gap - size.height;
  const top = above >= EDGE_MARGIN ? above : Math.min(anchor.top + anchor.height + gap, Math.max(EDGE_MARGIN, win.height - size.height - EDGE_MARGIN));
  return { left, top };
}

/** `placeInside` within an area of the window (the canvas stage), not the whole window. */
export function placeInArea(at: { x: number; y: number }, size: { width: number; height: number }, area: Rect): { left: number; top: number } {
  const r = placeInside({ x: at.x - area.left, y: at.y - area.top }, size, { width: area.width, height: area.height });
  // a point above the area (a button at its top edge) still opens inside it
  return { left: r.left + area.left, top: Math.max(EDGE_MARGIN, r.top) + area.top };
}
