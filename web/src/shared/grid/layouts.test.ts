import { describe, expect, it } from 'vitest';
import { captionHeightFor, computeLayout, shownCaptionFields, visibleRange, type ItemDimensions, type LayoutMode, type LayoutResult } from './layouts';
import { descriptorDimensions, itemDimensions } from './types';

const img = (width: number, height: number): ItemDimensions => ({ width, height, isNonImage: false });
const dir: ItemDimensions = { width: 0, height: 0, isNonImage: true };

function layout(mode: LayoutMode, dims: ItemDimensions[], o: Partial<{ w: number; h: number; gap: number; min: number; nonImage: number; caption: number }> = {}): LayoutResult {
  return computeLayout(mode, {
    itemCount: dims.length, getItemDimensions: (i) => dims[i]!, containerWidth: o.w ?? 1000, containerHeight: o.h ?? 800,
    gap: o.gap ?? 8, minSize: o.min ?? 200, nonImageHeight: o.nonImage ?? 120, captionHeight: o.caption ?? 0,
  });
}
const r = (p: { x: number; y: number; width: number; height: number }) => [p.x, p.y, p.width, p.height].map((v) => Math.round(v * 100) / 100);

describe('layouts', () => {
  // columns for 1000 wide, gap 8, min 200: floor(1008/208) = 4, width (1000-24)/4 = 244.
  const cases: Array<{ name: string; mode: LayoutMode; dims: ItemDimensions[]; o?: Parameters<typeof layout>[2]; tiles?: number[][]; total?: number; max?: number }> = [
    { name: 'no items', mode: 'vertical', dims: [], tiles: [], total: 0, max: 0 },
    { name: 'no items, justified', mode: 'justified', dims: [], tiles: [], total: 0 },
    { name: 'narrower than one tile gives one full-width column', mode: 'vertical', dims: [img(100, 100)], o: { w: 150 }, tiles: [[0, 0, 150, 200]], total: 208 },
    { name: 'panorama clamps to 200 high', mode: 'vertical', dims: [img(4000, 500)], tiles: [[0, 0, 244, 200]] },
    { name: 'strip clamps to 800 high', mode: 'vertical', dims: [img(500, 4000)], tiles: [[0, 0, 244, 800]], max: 800 },
    { name: 'missing width is a square tile, then clamped', mode: 'vertical', dims: [img(0, 0)], tiles: [[0, 0, 244, 244]] },
    { name: 'folder is max(nonImage, 200) with caption', mode: 'vertical', dims: [dir], o: { caption: 16 }, tiles: [[0, 0, 244, 216]] },
    { name: 'shortest column, lowest index on ties', mode: 'vertical', dims: [img(100, 200), img(100, 100), img(100, 100), img(100, 100), img(100, 100)],
      tiles: [[0, 0, 244, 488], [252, 0, 244, 244], [504, 0, 244, 244], [756, 0, 244, 244], [252, 252, 244, 244]], total: 504 },
    { name: 'horizontal rows and clamps', mode: 'horizontal', dims: [img(4000, 100), img(10, 1000), dir], o: { h: 416 },
      // rows floor(424/208)=2, imageHeight (416-8)/2 = 204, pitch 212
      tiles: [[0, 0, 600, 204], [0, 212, 100, 204], [108, 212, 200, 204]], total: 608, max: 600 },
    { name: 'horizontal missing height is square', mode: 'horizontal', dims: [img(300, 0)], o: { h: 300 }, tiles: [[0, 0, 300, 300]] },
    { name: 'horizontal caption shrinks the picture, not the row', mode: 'horizontal', dims: [img(100, 100)], o: { h: 300, caption: 32 }, tiles: [[0, 0, 268, 300]] },
    { name: 'justified fills rows and stretches the last', mode: 'justified', dims: [img(200, 200), img(200, 200), img(200, 200), img(200, 200), img(200, 200)], o: { w: 620, gap: 10 },
      // three of 200 + 2 gaps = 620 fit exactly; the last two stretch to (620-10)/2 = 305 and grow to 305 high.
      tiles: [[0, 0, 200, 200], [210, 0, 200, 200], [420, 0, 200, 200], [0, 210, 305, 305], [315, 210, 305, 305]], total: 515 },
    { name: 'justified last single small square spans the width', mode: 'justified', dims: [img(100, 100)], o: { w: 900, min: 100 }, tiles: [[0, 0, 900, 900]], total: 900 },
    { name: 'justified scale floor 0.3 leaves overflow spread', mode: 'justified', dims: [img(10000, 100)], o: { w: 1000, min: 200 },
      // base 20000, scale max(0.3, 0.05) = 0.3 -> 6000 wide, less the 5000 spread back to fill 1000
      tiles: [[0, 0, 1000, 60]] },
    { name: 'justified non-image base is max(nonImage, min)', mode: 'justified', dims: [dir, dir], o: { w: 408, nonImage: 120 }, tiles: [[0, 0, 200, 200], [208, 0, 200, 200]] },
  ];
  it.each(cases)('$name', ({ mode, dims, o, tiles, total, max }) => {
    const res = layout(mode, dims, o);
    if (tiles) expect(res.positions.map(r)).toEqual(tiles);
    if (total !== undefined) expect(res.totalSize).toBeCloseTo(total, 5);
    if (max !== undefined) expect(res.maxItemSize).toBeCloseTo(max, 5);
    const axis = res.sortedByAxis.map((e) => e.position);
    expect(axis).toEqual([...axis].sort((a, b) => a - b));
    expect(res.sortedByAxis.length).toBe(dims.length);
  });

  it('every justified row spans the full width', () => {
    const dims = Array.from({ length: 200 }, (_, i) => img(100 + (i * 37) % 400, 100 + (i * 53) % 300));
    const res = layout('justified', dims, { w: 1234 });
    const rows = new Map<number, number>();
    for (const p of res.positions) rows.set(p.y, Math.max(rows.get(p.y) ?? 0, p.x + p.width));
    for (const right of rows.values()) expect(right).toBeCloseTo(1234, 5);
  });

  it('descriptor and item dimensions', () => {
    expect(descriptorDimensions({ id: 'g', itemType: 'group', width: 900, height: 100 })).toEqual(img(1, 1));
    expect(descriptorDimensions({ id: 'd', itemType: 'directory', width: 50 })).toEqual({ width: 50, height: 0, isNonImage: true });
    expect(descriptorDimensions({ id: 'i', itemType: 'image', width: null, height: 3 })).toEqual(img(0, 3));
    expect(itemDimensions({ type: 'canvas', id: 'c', name: 'c', thumbnailUrl: '', data: { id: 'c', kind: 'file' } as never })).toEqual(dir);
    // A group tile is square in every layout.
    const g = layout('vertical', [descriptorDimensions({ id: 'g', itemType: 'group' })]);
    expect(g.positions[0]!.height).toBeCloseTo(244);
  });
});

describe('captionHeightFor', () => {
  it.each([
    [[], 0], [['name'], 16], [['fileSize'], 16], [['name', 'fileSize'], 32], [['dimensions', 'fileSize', 'itemCount'], 16],
    [['name', 'path'], 32], [['name', 'path', 'dimensions'], 48], [['bogus'], 0],
  ])('%j -> %i', (fields, h) => expect(captionHeightFor(fields as string[])).toBe(h));

  it('shown fields: required plus explicit scoped choices, canonical order', () => {
    expect(shownCaptionFields(['fileSize'], ['path', 'name'], true, true)).toEqual(['name', 'path', 'fileSize']);
    expect(shownCaptionFields(['fileSize'], ['path', 'name'], false, true)).toEqual(['fileSize']);
    expect(shownCaptionFields(undefined, ['name'], true, false)).toEqual([]);
  });
});

describe('visibleRange', () => {
  it('bisects and keeps tall tiles that start above the window', () => {
    // one column: tile 0 is 800 high, tiles below are 200.
    const dims = [img(100, 800), ...Array.from({ length: 50 }, () => img(100, 100))];
    const res = layout('vertical', dims, { w: 100, min: 100 });
    // offset 700, viewport 100, no buffer: tile 0 (0..800) overlaps, tile 1 starts at 808.
    expect(visibleRange(res, false, 700, 100, 0)).toEqual([0]);
    expect(visibleRange(res, false, 800, 20, 0)).toEqual([0, 1]);
    const all = visibleRange(res, false, 0, 1000, 800);
    expect(all[0]).toBe(0);
    expect(all.every((i) => res.positions[i]!.y <= 1800)).toBe(true);
    expect(visibleRange(layout('vertical', []), false, 0, 100, 0)).toEqual([]);
  });
  it('works along x for the horizontal layout', () => {
    const res = layout('horizontal', Array.from({ length: 20 }, () => img(100, 100)), { h: 200 });
    const seen = visibleRange(res, true, 1000, 400, 0);
    expect(seen.length).toBeGreaterThan(0);
    for (const i of seen) {
      const p = res.positions[i]!;
      expect(p.x + p.width).toBeGreaterThanOrEqual(1000);
      expect(p.x).toBeLessThanOrEqual(1400);
    }
  });
});
