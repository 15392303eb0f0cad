import { describe, expect, it } from 'vitest';
import { displayHeight, type IncomingImage } from '../../../libs/canvasFormat';
import { placeImages } from './commands';
import { elementBox } from './geometry';
import type { CanvasElement } from '../../../libs/canvasFormat';

// Pictures as a library hands them over: portraits, panoramas, a photo turned by
// its EXIF orientation (the size as shown), squares, a picture without a stored
// size and one with a single known side.
const SHAPES: Array<Pick<IncomingImage, 'width' | 'height'>> = [
  { width: 3000, height: 4000 }, { width: 6000, height: 1000 }, { width: 40, height: 120 }, { width: 500, height: 500 },
  {}, { width: 640, height: 0 }, { width: 1920, height: 1080 }, { width: null, height: 300 },
];
const batch = (n: number, tag: string): IncomingImage[] => Array.from({ length: n }, (_, i) => ({ entityId: `${tag}-${i}`, ...SHAPES[(i * 3 + n) % SHAPES.length]! }));

const overlapping = (els: CanvasElement[]): string[] => {
  const out: string[] = [];
  els.forEach((a, i) => els.slice(i + 1).forEach((b) => {
    const p = elementBox(a), q = elementBox(b);
    if (p.left < q.right && q.left < p.right && p.bottom < q.top && q.bottom < p.top) out.push(`${a.id} × ${b.id}`);
  }));
  return out;
};

describe('a batch of pictures of mixed shapes on the canvas', () => {
  it('each image gets the height the column stacked it by, and no two of a batch overlap', () => {
    let elements: CanvasElement[] = [];
    for (const [n, at] of [[81, { x: 0, y: 0 }], [30, { x: 40, y: -20 }], [40, null], [77, { x: 900, y: 300 }]] as const) {
      const images = batch(n, `b${n}`);
      const placed = placeImages(elements, images, at, true);
      const added = placed.elements.slice(elements.length);
      expect(added.map((e) => e.height)).toEqual(images.map(displayHeight));
      expect(overlapping(added)).toEqual([]);
      // and the batch keeps off what was there
      expect(overlapping(placed.elements).filter((p) => !p.split(' × ').every((id) => added.some((e) => e.id === id)))).toEqual([]);
      elements = placed.elements;
    }
  });
});
