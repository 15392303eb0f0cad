import { describe, expect, it } from 'vitest';
import type { Entity } from '../../../libs/schema';
import { folderRows } from './AssetPanel';
import { fitThumb, wheelCentre, wheelResults, wheelSpot, WHEEL_EDGE_PX } from './SimilarWheel';

const img = (id: string, phash: string | null, over: Partial<Entity> = {}) => ({ id, kind: 'file', fileType: 'image', phash, ...over }) as unknown as Entity;
// 8-byte hashes: the same bytes, then one that differs in 3 bits, then one in 16
const H0 = btoa(String.fromCharCode(0, 0, 0, 0, 0, 0, 0, 0));
const H3 = btoa(String.fromCharCode(7, 0, 0, 0, 0, 0, 0, 0));
const H16 = btoa(String.fromCharCode(255, 255, 0, 0, 0, 0, 0, 0));

describe('similar-images wheel', () => {
  it('drops near copies, non-images and the source; keeps eight', () => {
    const found = [img('same', H0), img('close', H3), img('video', H16, { fileType: 'video' }), img('src', H16), ...Array.from({ length: 10 }, (_, i) => img(`f${i}`, H16))];
    expect(wheelResults(img('src', H0), found).map((e) => e.id)).toEqual(['f0', 'f1', 'f2', 'f3', 'f4', 'f5', 'f6', 'f7']);
    // without a source hash nothing counts as a copy
    expect(wheelResults(img('src', null), [img('same', H0)]).map((e) => e.id)).toEqual(['same']);
  });
  it.each([
    [{ x: 10, y: 10 }, { x: WHEEL_EDGE_PX, y: WHEEL_EDGE_PX }],
    [{ x: 1270, y: 790 }, { x: 1280 - WHEEL_EDGE_PX, y: 800 - WHEEL_EDGE_PX }],
    [{ x: 600, y: 400 }, { x: 600, y: 400 }],
  ])('opened at %j sits at %j', (at, want) => {
    const c = wheelCentre(at, { width: 1280, height: 800 });
    expect(c.x).toBeCloseTo(want.x);
    expect(c.y).toBeCloseTo(want.y);
  });
  it('starts at the top and goes clockwise, tilted in turn', () => {
    const [a, b] = [wheelSpot(0, 4), wheelSpot(1, 4)];
    expect(a.dx).toBeCloseTo(0);
    expect(a.dy).toBeCloseTo(-124);
    expect(b.dx).toBeCloseTo(124);
    expect([0, 1, 2, 3, 4, 5, 6].map((i) => wheelSpot(i, 8).tilt)).toEqual([-6, 5, -5, 6, -4, 4, -6]);
  });
  it('fits thumbnails into 92 pixels, 78 square when the size is unknown', () => {
    expect(fitThumb(400, 200)).toEqual({ width: 92, height: 46 });
    expect(fitThumb(0, 0)).toEqual({ width: 78, height: 78 });
  });
});

describe('asset panel folders', () => {
  const dir = (id: string, name: string, parentId: string | null = null) => ({ id, name, parentId, kind: 'directory' }) as unknown as Entity;
  const dirs = [dir('b', 'Birds'), dir('a', 'animals'), dir('c', 'Cats', 'a'), dir('k', 'Kittens', 'c')];
  it('lists the tree by name, children under their parents', () => {
    expect(folderRows(dirs, '').map((r) => `${r.depth}:${r.dir.name}`)).toEqual(['0:animals', '1:Cats', '2:Kittens', '0:Birds']);
  });
  it('a search keeps the matches and their ancestors', () => {
    expect(folderRows(dirs, 'kit').map((r) => r.dir.name)).toEqual(['animals', 'Cats', 'Kittens']);
    expect(folderRows(dirs, 'zzz')).toEqual([]);
  });
});
