// The three tile layouts of the item grid, as pure functions. Positions carry
// the caption in their height; `sortedByAxis` lets the window search bisect.

import { captionBlockHeight } from '../../libs/folderSettings';

export type LayoutMode = 'vertical' | 'horizontal' | 'justified';
export type CaptionField = 'name' | 'path' | 'dimensions' | 'fileSize' | 'itemCount';
export const CAPTION_ORDER: readonly CaptionField[] = ['name', 'path', 'dimensions', 'fileSize', 'itemCount'];

export interface ItemDimensions { width: number; height: number; isNonImage: boolean }
export interface LayoutInput {
  itemCount: number;
  getItemDimensions: (index: number) => ItemDimensions;
  containerWidth: number;
  containerHeight: number;
  gap: number;
  minSize: number;
  nonImageHeight: number;
  captionHeight: number;
}
export interface Position { x: number; y: number; width: number; height: number }
export interface AxisEntry { index: number; position: number }
export interface LayoutResult { positions: Position[]; totalSize: number; sortedByAxis: AxisEntry[]; maxItemSize: number }

const EMPTY: LayoutResult = { positions: [], totalSize: 0, sortedByAxis: [], maxItemSize: 0 };
const clamp = (v: number, lo: number, hi: number) => (v < lo ? lo : v > hi ? hi : v);

// A tile is a view on four slots of one Float64Array per layout. A plain
// {x, y, width, height} object boxes each of its doubles, five heap objects a
// tile, and at 50,000 tiles the collector took most of the layout time.
// Every layout places each tile at the current minimum of its accumulators
// (masonry) or row by row (justified), so starts never decrease along the
// index order: the axis list is the index order, and each tile is its own
// axis entry (`axis` picks x or y as its position).
class Tile implements Position, AxisEntry {
  constructor(private readonly buf: Float64Array, readonly index: number, private readonly axis: number) {}
  get x(): number { return this.buf[this.index * 4]!; }
  get y(): number { return this.buf[this.index * 4 + 1]!; }
  get width(): number { return this.buf[this.index * 4 + 2]!; }
  get height(): number { return this.buf[this.index * 4 + 3]!; }
  get position(): number { return this.buf[this.index * 4 + this.axis]!; }
}

function result(buf: Float64Array, count: number, horizontal: boolean, totalSize: number, maxItemSize: number): LayoutResult {
  const tiles: Tile[] = new Array(count);
  const axis = horizontal ? 0 : 1;
  for (let i = 0; i < count; i++) tiles[i] = new Tile(buf, i, axis);
  return { positions: tiles, totalSize, sortedByAxis: tiles, maxItemSize };
}

/** Index of the smallest value, the lowest index on ties. */
function shortest(acc: Float64Array): number {
  let best = 0;
  for (let i = 1; i < acc.length; i++) if (acc[i]! < acc[best]!) best = i;
  return best;
}

export function computeVerticalLayout(input: LayoutInput): LayoutResult {
  const { itemCount, containerWidth, gap, minSize, nonImageHeight, captionHeight } = input;
  if (itemCount <= 0) return EMPTY;
  const columns = Math.max(1, Math.floor((containerWidth + gap) / (minSize + gap)));
  const columnWidth = (containerWidth - (columns - 1) * gap) / columns;
  const heights = new Float64Array(columns);
  const buf = new Float64Array(itemCount * 4);
  let maxItemSize = 0;
  const nonImage = Math.max(nonImageHeight, 200);
  for (let i = 0; i < itemCount; i++) {
    const d = input.getItemDimensions(i);
    const col = shortest(heights);
    let h: number;
    if (d.isNonImage) h = nonImage;
    else h = clamp(d.width > 0 ? columnWidth * (d.height / d.width) : columnWidth, 200, 800);
    h += captionHeight;
    buf[i * 4] = col * (columnWidth + gap);
    buf[i * 4 + 1] = heights[col]!;
    buf[i * 4 + 2] = columnWidth;
    buf[i * 4 + 3] = h;
    heights[col] = heights[col]! + h + gap;
    if (h > maxItemSize) maxItemSize = h;
  }
  let totalSize = 0;
  for (const h of heights) if (h > totalSize) totalSize = h;
  return result(buf, itemCount, false, totalSize, maxItemSize);
}

export function computeHorizontalLayout(input: LayoutInput): LayoutResult {
  const { itemCount, containerHeight, gap, minSize, nonImageHeight, captionHeight } = input;
  if (itemCount <= 0) return EMPTY;
  const rowUnit = Math.max(minSize, 200) + captionHeight;
  const rows = Math.max(1, Math.floor((containerHeight + gap) / (rowUnit + gap)));
  // A box too short for the caption alone must not give negative tiles.
  const imageHeight = Math.max(0, (containerHeight - (rows - 1) * gap) / rows - captionHeight);
  const rowPitch = imageHeight + captionHeight + gap;
  const widths = new Float64Array(rows);
  const buf = new Float64Array(itemCount * 4);
  let maxItemSize = 0;
  const nonImage = Math.max(nonImageHeight, 200);
  for (let i = 0; i < itemCount; i++) {
    const d = input.getItemDimensions(i);
    const row = shortest(widths);
    const w = d.isNonImage ? nonImage : clamp(d.height > 0 ? imageHeight * (d.width / d.height) : imageHeight, 100, 600);
    buf[i * 4] = widths[row]!;
    buf[i * 4 + 1] = row * rowPitch;
    buf[i * 4 + 2] = w;
    buf[i * 4 + 3] = imageHeight + captionHeight;
    widths[row] = widths[row]! + w + gap;
    if (w > maxItemSize) maxItemSize = w;
  }
  let totalSize = 0;
  for (const w of widths) if (w > totalSize) totalSize = w;
  return result(buf, itemCount, true, totalSize, maxItemSize);
}

export function computeJustifiedLayout(input: LayoutInput): LayoutResult {
  const { itemCount, containerWidth, gap, minSize, nonImageHeight, captionHeight } = input;
  if (itemCount <= 0) return EMPTY;
  const base = new Float64Array(itemCount);
  for (let i = 0; i < itemCount; i++) {
    const d = input.getItemDimensions(i);
    base[i] = d.isNonImage ? Math.max(nonImageHeight, minSize) : d.height > 0 ? minSize * (d.width / d.height) : minSize;
  }
  const buf = new Float64Array(itemCount * 4);
  let maxItemSize = 0;
  let y = 0;
  let start = 0;
  while (start < itemCount) {
    let end = start + 1;
    let sum = base[start]!;
    while (end < itemCount && sum + base[end]! + (end - start) * gap <= containerWidth) {
      sum += base[end]!;
      end++;
    }
    const n = end - start;
    const available = containerWidth - (n - 1) * gap;
    const scale = Math.max(0.3, sum > 0 ? available / sum : 1);
    const rowHeight = minSize * scale + captionHeight;
    let used = 0;
    for (let i = start; i < end; i++) used += base[i]! * scale;
    const diff = available - used;
    const extra = Math.abs(diff) > 0.01 ? diff / n : 0;
    let x = 0;
    for (let i = start; i < end; i++) {
      const w = base[i]! * scale + extra;
      buf[i * 4] = x;
      buf[i * 4 + 1] = y;
      buf[i * 4 + 2] = w;
      buf[i * 4 + 3] = rowHeight;
      x += w + gap;
    }
    if (rowHeight > maxItemSize) maxItemSize = rowHeight;
    y += rowHeight + gap;
    start = end;
  }
  return result(buf, itemCount, false, y - gap, maxItemSize);
}

export function computeLayout(mode: LayoutMode, input: LayoutInput): LayoutResult {
  if (mode === 'horizontal') return computeHorizontalLayout(input);
  if (mode === 'justified') return computeJustifiedLayout(input);
  return computeVerticalLayout(input);
}

/** Height of the caption strip under a tile; the folder settings own the rule. */
export const captionHeightFor = captionBlockHeight;

/** The required fields plus, when a scope set them explicitly, the chosen ones, in canonical order. */
export function shownCaptionFields(required: readonly string[] | undefined, chosen: readonly string[], scoped: boolean, explicit: boolean): CaptionField[] {
  const set = new Set<string>(required ?? []);
  if (scoped && explicit) for (const f of chosen) set.add(f);
  return CAPTION_ORDER.filter((f) => set.has(f));
}

/**
 * Indices to render for a scroll offset: two bisections over the sorted axis
 * list, then the exact overlap test (tiles taller than the buffer reach back).
 */
export function visibleRange(layout: LayoutResult, horizontal: boolean, offset: number, viewport: number, buffer: number): number[] {
  const start = Math.max(0, offset - buffer);
  const end = offset + viewport + buffer;
  const list = layout.sortedByAxis;
  let lo = 0;
  let hi = list.length;
  const from = start - layout.maxItemSize;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (list[mid]!.position >= from) hi = mid;
    else lo = mid + 1;
  }
  const first = lo;
  hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (list[mid]!.position > end) hi = mid;
    else lo = mid + 1;
  }
  const out: number[] = [];
  for (let i = first; i < lo; i++) {
    const p = layout.positions[list[i]!.index]!;
    const near = horizontal ? p.x : p.y;
    const far = near + (horizontal ? p.width : p.height);
    if (far >= start && near <= end) out.push(list[i]!.index);
  }
  return out;
}
