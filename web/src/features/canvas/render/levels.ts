// Levels of detail of a canvas image: its thumbnail, then the full picture
// decoded at the smallest step that fills its size on screen. A level is
// asked for only when the one drawn no longer fills the element.

/** Below this on-screen width an image keeps its thumbnail (unless high resolution is always asked for). */
export const FULL_MIN_SCREEN_PX = 500;
export const FULL_STEPS = [1024, 2048, 4096] as const;
export const MAX_TEXTURE_SIDE = 4096;

/** The longer side of the back end's thumbnail of a w × h picture (about 160,000 pixels, sides 200 to 1,000). */
export function thumbnailSide(width: number, height: number): number {
  if (!(width > 0) || !(height > 0)) return 400;
  const s = Math.sqrt(160000 / (width * height));
  let tw = Math.max(Math.round(width * s), 1);
  let th = Math.max(Math.round(height * s), 1);
  if (Math.min(tw, th) < 200) { const f = 200 / Math.min(tw, th); tw = Math.round(tw * f); th = Math.round(th * f); }
  if (Math.max(tw, th) > 1000) { const f = 1000 / Math.max(tw, th); tw = Math.round(tw * f); th = Math.round(th * f); }
  return Math.max(tw, th, 1);
}

export interface LevelInput {
  /** The element's longer side in device pixels as drawn now. */
  screenPx: number;
  /** The element's width in CSS pixels as drawn now. */
  screenWidth: number;
  /** The picture's natural size; 0 when unknown. */
  width: number;
  height: number;
  alwaysHighRes: boolean;
}

/**
 * The full-resolution decode side the element needs, or 0 when its thumbnail
 * fills it. Steps up as the view zooms; never past the picture's own size.
 */
export function fullSideFor(i: LevelInput): number {
  if (!i.alwaysHighRes) {
    if (i.screenWidth < FULL_MIN_SCREEN_PX) return 0;
    if (i.width > 0 && i.height > 0) {
      const thumb = thumbnailSide(i.width, i.height);
      // The thumbnail fills it, or holds every pixel the picture has.
      if (i.screenPx <= thumb || Math.max(i.width, i.height) <= thumb) return 0;
    }
  }
  const natural = i.width > 0 && i.height > 0 ? Math.max(i.width, i.height) : MAX_TEXTURE_SIDE;
  const cap = Math.min(natural, MAX_TEXTURE_SIDE);
  const step = FULL_STEPS.find((s) => s >= i.screenPx) ?? MAX_TEXTURE_SIDE;
  return Math.min(step, cap);
}

export interface UpgradeView { cx: number; cy: number; halfWidth: number; halfHeight: number; zoom: number; dpr: number }
export interface UpgradeElement { imageEntityId: string; x: number; y: number; width: number; height: number; crop?: { width: number; height: number } | null }
export interface UpgradeImage { width: number; height: number; isAnimated: boolean }
interface Box { left: number; right: number; bottom: number; top: number }

/**
 * The next full-resolution loads: elements whose drawn level no longer fills
 * them, those in view first and nearest the centre first, one per entity at
 * its largest element's need.
 */
export function pickUpgrades<E extends UpgradeElement>(
  elements: readonly E[], view: UpgradeView, box: (e: E) => Box, image: (id: string) => UpgradeImage | undefined,
  askedSide: (id: string) => number, alwaysHighRes: boolean, slots: number,
): Array<{ id: string; side: number }> {
  if (slots <= 0) return [];
  const best = new Map<string, { side: number; p: number }>();
  for (const e of elements) {
    const info = image(e.imageEntityId);
    if (!info || info.isAnimated) continue;
    const h = e.height === 0 ? 400 : e.height;
    const cw = e.crop?.width || 1;
    const ch = e.crop?.height || 1;
    const screenPx = Math.max(e.width / cw, h / ch) * view.zoom * view.dpr;
    const side = fullSideFor({ screenPx, screenWidth: e.width * view.zoom, width: info.width, height: info.height, alwaysHighRes });
    if (side === 0 || askedSide(e.imageEntityId) >= side) continue;
    const b = box(e);
    const inView = b.right >= view.cx - view.halfWidth && b.left <= view.cx + view.halfWidth && b.top >= view.cy - view.halfHeight && b.bottom <= view.cy + view.halfHeight;
    const p = (inView ? 0 : 1e9) + (e.x - view.cx) ** 2 + (e.y - view.cy) ** 2;
    const had = best.get(e.imageEntityId);
    if (!had) best.set(e.imageEntityId, { side, p });
    else best.set(e.imageEntityId, { side: Math.max(side, had.side), p: Math.min(p, had.p) });
  }
  return [...best].sort((a, b) => a[1].p - b[1].p).slice(0, slots).map(([id, v]) => ({ id, side: v.side }));
}
