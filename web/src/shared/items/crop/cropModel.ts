// The crop frame's geometry: fractions of the source image, kept inside it
// and at least 16 source pixels on each side, with aspect presets.
import type { Entity } from '../../../libs/schema';

export interface CropRect { xPct: number; yPct: number; wPct: number; hPct: number }
export type AspectLock = 'free' | number;
export type Handle = 'tl' | 'tr' | 'bl' | 'br' | 't' | 'b' | 'l' | 'r';

export const INITIAL_RECT: CropRect = { xPct: 0.1, yPct: 0.1, wPct: 0.8, hPct: 0.8 };
export const MIN_ZOOM = 1;
export const MAX_ZOOM = 8;

const CROPPABLE = new Set(['jpg', 'jpeg', 'png', 'webp']);

export function extensionOf(entity: { name?: unknown; extension?: unknown }): string | null {
  if (typeof entity.extension === 'string' && entity.extension) return entity.extension.toLowerCase();
  const name = String(entity.name ?? '');
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : null;
}

export function isCroppable(entity: Entity): boolean {
  const ext = extensionOf(entity);
  if (!ext) return false;
  return CROPPABLE.has(ext) && entity.thumbnailExt !== 'gif';
}

export function cropFormatHint(ext: string | null): 'jpeg' | 'png' | 'webp' {
  const e = (ext ?? '').toLowerCase();
  if (e === 'jpg' || e === 'jpeg') return 'jpeg';
  if (e === 'png') return 'png';
  if (e === 'webp') return 'webp';
  throw new Error(`Crop is not supported for .${ext || 'unknown'} files`);
}

/** "<base>_cropped<.ext>"; a name whose only dot is its first character has no extension. */
export function croppedName(name: string): string {
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return `${name}_cropped`;
  return `${name.slice(0, dot)}_cropped${name.slice(dot)}`;
}

export const PRESETS: Array<{ label: string; ratio: (srcW: number, srcH: number) => AspectLock }> = [
  { label: 'Free', ratio: () => 'free' },
  { label: 'Original', ratio: (w, h) => w / h },
  { label: '1:1', ratio: () => 1 },
  { label: '4:3', ratio: () => 4 / 3 },
  { label: '3:2', ratio: () => 3 / 2 },
  { label: '16:9', ratio: () => 16 / 9 },
  { label: '9:16', ratio: () => 9 / 16 },
  { label: '3:4', ratio: () => 3 / 4 },
  { label: '2:3', ratio: () => 2 / 3 },
];

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function minSize(srcW: number, srcH: number): { minW: number; minH: number } {
  return { minW: Math.min(1, 16 / Math.max(1, srcW)), minH: Math.min(1, 16 / Math.max(1, srcH)) };
}

export function normalize(r: CropRect, srcW: number, srcH: number): CropRect {
  const { minW, minH } = minSize(srcW, srcH);
  const wPct = clamp(r.wPct, minW, 1);
  const hPct = clamp(r.hPct, minH, 1);
  return { wPct, hPct, xPct: clamp(r.xPct, 0, 1 - wPct), yPct: clamp(r.yPct, 0, 1 - hPct) };
}

export function moveRect(r: CropRect, dx: number, dy: number): CropRect {
  return { ...r, xPct: clamp(r.xPct + dx, 0, 1 - r.wPct), yPct: clamp(r.yPct + dy, 0, 1 - r.hPct) };
}

/** One resize step from the rectangle at drag start; dx, dy are fractions, sx, sy the screen movement. */
export function resizeRect(start: CropRect, handle: Handle, dx: number, dy: number, lock: AspectLock, srcW: number, srcH: number, sx = dx, sy = dy): CropRect {
  const { minW, minH } = minSize(srcW, srcH);
  const locked = lock !== 'free';
  if (locked && handle.length === 1) return start; // edges do nothing under a lock
  let left = start.xPct;
  let top = start.yPct;
  let right = start.xPct + start.wPct;
  let bottom = start.yPct + start.hPct;
  if (handle.includes('l')) left = clamp(left + dx, 0, right - minW);
  if (handle.includes('r')) right = clamp(right + dx, left + minW, 1);
  if (handle.includes('t')) top = clamp(top + dy, 0, bottom - minH);
  if (handle.includes('b')) bottom = clamp(bottom + dy, top + minH, 1);
  if (!locked) return normalize({ xPct: left, yPct: top, wPct: right - left, hPct: bottom - top }, srcW, srcH);
  // Fractions of each axis: w/h in pixels = ratio → hPct = wPct × srcW / (ratio × srcH).
  const k = srcW / (lock * srcH);
  let w = right - left;
  let h = bottom - top;
  if (Math.abs(sx) >= Math.abs(sy)) h = w * k; else w = h / k;
  w = clamp(w, minW, 1);
  h = clamp(h, minH, 1);
  const anchorRight = handle.includes('l') ? start.xPct + start.wPct : null;
  const anchorBottom = handle.includes('t') ? start.yPct + start.hPct : null;
  const room = (x0: number | null, pos: number) => (x0 === null ? 1 - pos : x0);
  // Shrink to fit the room the anchored corner leaves, keeping the ratio.
  const maxW = room(anchorRight, start.xPct);
  const maxH = room(anchorBottom, start.yPct);
  if (w > maxW) { w = maxW; h = w * k; }
  if (h > maxH) { h = maxH; w = h / k; }
  w = clamp(w, minW, 1);
  h = clamp(h, minH, 1);
  const x = anchorRight === null ? start.xPct : anchorRight - w;
  const y = anchorBottom === null ? start.yPct : anchorBottom - h;
  return normalize({ xPct: x, yPct: y, wPct: w, hPct: h }, srcW, srcH);
}

/** Applies an aspect ratio around the frame's centre. */
export function applyPreset(r: CropRect, ratio: AspectLock, srcW: number, srcH: number): CropRect {
  if (ratio === 'free' || !Number.isFinite(ratio) || ratio <= 0) return r;
  const cx = (r.xPct + r.wPct / 2) * srcW;
  const cy = (r.yPct + r.hPct / 2) * srcH;
  const curW = r.wPct * srcW;
  const curH = r.hPct * srcH;
  let W = curW;
  let H = W / ratio;
  if (H > srcH) { H = srcH; W = H * ratio; }
  if (Math.abs(W - curW) > Math.abs(H - curH)) {
    H = curH;
    W = H * ratio;
    if (W > srcW) { W = srcW; H = W / ratio; }
  }
  const wPct = W / srcW;
  const hPct = H / srcH;
  return normalize({ xPct: cx / srcW - wPct / 2, yPct: cy / srcH - hPct / 2, wPct, hPct }, srcW, srcH);
}

export function presetActive(label: string, lock: AspectLock, srcW: number, srcH: number): boolean {
  const preset = PRESETS.find((p) => p.label === label);
  if (!preset) return false;
  const ratio = preset.ratio(srcW, srcH);
  if (ratio === 'free') return lock === 'free';
  return lock !== 'free' && Math.abs(lock - ratio) < 0.001;
}

export function coversWholeImage(r: CropRect): boolean {
  return r.wPct >= 0.999 && r.hPct >= 0.999 && r.xPct < 0.001 && r.yPct < 0.001;
}

export function aspectReadout(r: CropRect, lock: AspectLock, srcW: number, srcH: number): string {
  if (lock === 'free') {
    const w = r.wPct * srcW;
    const h = r.hPct * srcH;
    return w === 0 || h === 0 ? '—' : (w / h).toFixed(2);
  }
  const match = PRESETS.find((p) => p.label !== 'Free' && presetActive(p.label, lock, srcW, srcH));
  return match ? match.label : lock.toFixed(2);
}

export function estimatedSize(sizeInBytes: number | null | undefined, r: CropRect): string {
  if (!sizeInBytes || sizeInBytes <= 0) return '—';
  return `~${Math.max(1, Math.round((sizeInBytes * r.wPct * r.hPct) / 1024))} kB`;
}

/** Pan limits on one axis at a zoom, in screen pixels. */
export function panLimit(fitted: number, zoom: number, area: number): number {
  return Math.max(0, (fitted * zoom - area) / 2);
}

export function clampZoom(z: number): number {
  return clamp(Math.round(z * 10) / 10, MIN_ZOOM, MAX_ZOOM);
}

/** A typed pixel value applied to the frame; with a lock the other side follows. */
export function applyNumeric(r: CropRect, field: 'W' | 'H' | 'X' | 'Y', value: number, lock: AspectLock, srcW: number, srcH: number): CropRect {
  const next = { ...r };
  if (field === 'W') { next.wPct = clamp(value / srcW, 0, 1); if (lock !== 'free') next.hPct = clamp((next.wPct * srcW) / lock / srcH, 0, 1); }
  if (field === 'H') { next.hPct = clamp(value / srcH, 0, 1); if (lock !== 'free') next.wPct = clamp((next.hPct * srcH * lock) / srcW, 0, 1); }
  if (field === 'X') next.xPct = clamp(value / srcW, 0, 1);
  if (field === 'Y') next.yPct = clamp(value / srcH, 0, 1);
  return normalize(next, srcW, srcH);
}
