// Keeps a floating panel opened at a point inside the window.
export const EDGE_MARGIN = 8;

export function placeInside(at: { x: number; y: number }, size: { width: number; height: number }, win: { width: number; height: number }): { left: number; top: number } {
  const left = Math.min(Math.max(EDGE_MARGIN, at.x), Math.max(EDGE_MARGIN, win.width - size.width - EDGE_MARGIN));
  // below the point when it fits, else above it
  const below = at.y + size.height + EDGE_MARGIN <= win.height;
  const top = below ? at.y : Math.max(EDGE_MARGIN, at.y - size.height);
  return { left, top };
}
