import { describe, expect, it } from 'vitest';
import type { CanvasElement } from '../format';
import { exportSize, farOffText, suggestedPngName, thumbnailSignature, thumbnailSize, trimFarOff } from './sizing';

const el = (id: string, x: number, y: number, extra: Partial<CanvasElement> = {}) => ({
  id, type: 'image', imageEntityId: id, layerId: 'default', x, y, width: 100, height: 100, rotation: 0, index: 'a0', locked: false, opacity: 1, ...extra,
}) as CanvasElement;

describe('thumbnail', () => {
  it.each([[{ left: 0, right: 400, bottom: 0, top: 100 }, 800, 200], [{ left: 0, right: 10, bottom: 0, top: 10 }, 400, 400]])('size of %o', (box, w, h) => {
    expect(thumbnailSize(box)).toEqual({ width: w, height: h });
  });
  it('degenerate bounds give no size', () => { expect(thumbnailSize({ left: 0, right: 0, bottom: 0, top: 5 })).toBeNull(); });
  it('the signature follows geometry only', () => {
    const a = el('a', 0, 0);
    expect(thumbnailSignature([{ ...a, imageEntityId: 'other' } as CanvasElement])).toBe(thumbnailSignature([a]));
    expect(thumbnailSignature([{ ...a, x: 1 }])).not.toBe(thumbnailSignature([a]));
  });
});

describe('export', () => {
  const cluster = Array.from({ length: 10 }, (_, i) => el(`c${i}`, (i % 5) * 120, Math.floor(i / 5) * 120));
  it('leaves one far image out and says so', () => {
    const r = trimFarOff([...cluster, el('far', 100000, 0)]);
    expect(r.trimmed).toBe(1);
    expect(farOffText(r.trimmed)).toBe('1 far-off item left out to keep the export readable.');
  });
  it('keeps everything when 3 of 10 are far away', () => {
    const spread = [...cluster.slice(0, 7), el('f1', 1e5, 0), el('f2', 1e5, 1e3), el('f3', -1e5, 0)];
    expect(trimFarOff(spread).trimmed).toBe(0);
  });
  it.each([
    [{ left: 0, right: 100, bottom: 0, top: 50 }, 640, 320],
    [{ left: 0, right: 1e6, bottom: 0, top: 1e5 }, 8192, 819],
  ])('size of %o', (box, w, h) => {
    const s = exportSize(box);
    expect([s.width, s.height]).toEqual([w, h]);
  });
  it.each([['Board: one.lumora-canvas', 'Board_ one.png'], ['***.LUMORA-CANVAS', 'canvas.png'.replace('canvas', '_')], ['  .lumora-canvas', 'canvas.png']])('%s → %s', (name, want) => {
    expect(suggestedPngName(name)).toBe(want);
  });
});
