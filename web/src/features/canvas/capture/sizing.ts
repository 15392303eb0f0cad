// Sizes and choices of the canvas thumbnail and the PNG export, as pure
// functions of the document.
import type { CanvasElement, CanvasLayer } from '../../../libs/canvasFormat';
import { effectiveVisible, layerSubtree, unionBox, type Box } from '../editor/geometry';

export const THUMBNAIL_QUIET_MS = 5000;
export const EXPORT_MAX_SIDE = 8192;

/** Geometry only: colour, crop or text edits alone keep the thumbnail. */
export function thumbnailSignature(elements: CanvasElement[]): string {
  return elements.map((e) => [e.id, e.x, e.y, e.width, e.height, e.rotation, e.opacity].join(':')).join('|');
}

export function drawnElements(elements: CanvasElement[], layers: CanvasLayer[]): CanvasElement[] {
  const map = new Map(layers.map((l) => [l.id, l]));
  return elements.filter((e) => e.opacity > 0 && effectiveVisible(e, map));
}

/** Rotated bounds; a zero width counts as the height. */
export function captureBox(e: CanvasElement): Box {
  const w = e.width === 0 ? e.height : e.width;
  const h = e.type === 'image' && e.height === 0 ? 400 : e.height;
  const c = Math.abs(Math.cos(e.rotation));
  const s = Math.abs(Math.sin(e.rotation));
  const hw = (w * c + h * s) / 2;
  const hh = (w * s + h * c) / 2;
  return { left: e.x - hw, right: e.x + hw, bottom: e.y - hh, top: e.y + hh };
}

export function thumbnailSize(box: Box): { width: number; height: number } | null {
  const bw = box.right - box.left;
  const bh = box.top - box.bottom;
  if (!(bw > 0) || !(bh > 0)) return null;
  const a = bw / bh;
  const height = Math.sqrt(160000 / a);
  const clamp = (v: number) => Math.min(1200, Math.max(200, Math.round(v)));
  return { width: clamp(height * a), height: clamp(height) };
}

/** Far-off elements left out of an export, unless that drops more than 20 %. */
export function trimFarOff(visible: CanvasElement[]): { kept: CanvasElement[]; trimmed: number } {
  const n = visible.length;
  if (n < 4) return { kept: visible, trimmed: 0 };
  const median = (xs: number[]) => { const s = [...xs].sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m]! : (s[m - 1]! + s[m]!) / 2; };
  const mx = median(visible.map((e) => e.x));
  const my = median(visible.map((e) => e.y));
  const dist = visible.map((e) => Math.hypot(e.x - mx, e.y - my));
  const sorted = [...dist].sort((a, b) => a - b);
  const p75 = sorted[Math.min(n - 1, Math.floor(0.75 * n))]!;
  const size = median(visible.map((e) => Math.max(e.width, e.height)));
  const limit = 6 * Math.max(p75, size, 1);
  const kept = visible.filter((_, i) => dist[i]! <= limit);
  const trimmed = n - kept.length;
  if (trimmed > 0.2 * n) return { kept: visible, trimmed: 0 };
  return { kept, trimmed };
}

export function farOffText(n: number): string {
  return `${n} far-off item${n > 1 ? 's' : ''} left out to keep the export readable.`;
}

/** The content's bounds with enabled group backgrounds and their labels. */
export function exportBounds(kept: CanvasElement[], all: CanvasElement[], layers: CanvasLayer[]): Box | null {
  const boxes = kept.map(captureBox);
  const map = new Map(layers.map((l) => [l.id, l]));
  for (const l of layers) {
    if (!l.background?.enabled || l.id === 'default') continue;
    if (!effectiveVisible({ visible: true, layerId: l.id } as CanvasElement, map)) continue;
    const tree = layerSubtree(layers, l.id);
    const inner = unionBox(all.filter((e) => tree.has(e.layerId) && e.visible !== false).map(captureBox));
    if (!inner) continue;
    const p = l.background.padding;
    const label = l.background.showLabel ? 8 + 1.5 * (l.background.labelSize ?? 48) : 0;
    boxes.push({ left: inner.left - p, right: inner.right + p, bottom: inner.bottom - p, top: inner.top + p + label });
  }
  return unionBox(boxes);
}

export function exportSize(box: Box): { width: number; height: number; scale: number } {
  const w = 1.12 * (box.right - box.left);
  const h = 1.12 * (box.top - box.bottom);
  let s = Math.min(3, EXPORT_MAX_SIDE / w, EXPORT_MAX_SIDE / h);
  s = Math.max(s, 640 / Math.max(w, h));
  s = Math.min(s, EXPORT_MAX_SIDE / w, EXPORT_MAX_SIDE / h);
  const side = (v: number) => Math.min(EXPORT_MAX_SIDE, Math.max(1, Math.round(v)));
  return { width: side(w * s), height: side(h * s), scale: s };
}

export function suggestedPngName(canvasName: string): string {
  const base = canvasName.replace(/\.lumora-canvas$/i, '').replace(/[^\p{L}\p{N}_.\- ]+/gu, '_').trim();
  return `${base || 'canvas'}.png`;
}
