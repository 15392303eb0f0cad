import { describe, expect, it } from 'vitest';
import type { CanvasElement } from '../../../libs/canvasFormat';
import { drawnImageSizes, exportTexturePlan, gate } from './ExportDialog';
import { watermarkLayout } from './watermark';
import { suggestedCanvasImagePath } from '../../../libs/files/canvasExport';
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

describe('export textures', () => {
  const info = (width: number, height: number) => ({ entityId: 'e', url: 'full', thumbnailUrl: 'thumb', width, height, isAnimated: false });
  it.each([
    [640, info(3000, 2000), 'thumb', 4096],
    [641, info(3000, 2000), 'full', 641],
    [5000, info(3000, 2000), 'full', 3000], // never above the image itself
    [9000, info(0, 0), 'full', 4096], // unknown size: the drawn size, at most 4096
    [1200, info(0, 0), 'full', 1200],
  ])('drawn %d px', (drawn, i, url, maxSide) => {
    expect(exportTexturePlan(drawn, i)).toEqual({ url, maxSide });
  });
  it('an entity shown twice is sized by its largest element; a zero height counts as 400', () => {
    const sizes = drawnImageSizes([el('a', 0, 0, { width: 100, height: 0 }), el('a', 0, 0, { width: 300 }), el('b', 0, 0)], 2);
    expect([...sizes]).toEqual([['a', 800], ['b', 200]]);
  });
});

describe('watermark', () => {
  it.each([[400, 18], [1000, 30], [8192, 72]])('an image %d px high gets a %d px font', (h, f) => {
    const l = watermarkLayout(1000, h);
    expect(l.size).toBe(f);
    expect(l.addressBaseline).toBeCloseTo(h - 0.9 * f);
    expect(l.addressBaseline - l.lineBaseline).toBeCloseTo(1.12 * f);
    expect(l.right).toBeCloseTo(1000 - 0.9 * f);
  });
});

describe('save place', () => {
  it('starts on the desktop, or with the bare name when it cannot be found', async () => {
    expect(await suggestedCanvasImagePath('Board.png', async () => '/home/ann/Desktop')).toBe('/home/ann/Desktop/Board.png');
    expect(await suggestedCanvasImagePath('Board.png', async () => { throw new Error('no desktop'); })).toBe('Board.png');
  });
});

describe('originals decoded a few at a time', () => {
  it('runs at most n at once, in order, and a failed one gives up its place', async () => {
    const run = gate(2);
    let active = 0; let most = 0;
    const started: number[] = [];
    const ends: Array<(ok: boolean) => void> = [];
    const calls = [0, 1, 2, 3, 4].map((i) => run(() => new Promise<number>((resolve, reject) => {
      started.push(i); active++; most = Math.max(most, active);
      ends[i] = (ok) => { active--; if (ok) resolve(i); else reject(new Error(`call ${i}`)); };
    })).catch((e: Error) => e.message));
    const settle = () => new Promise((r) => setTimeout(r, 0));
    await settle();
    expect(started).toEqual([0, 1]);
    ends[0]!(false);
    await settle();
    expect(started).toEqual([0, 1, 2]);
    // each finished call lets the next waiting one start
    for (const i of [1, 2, 3, 4]) { ends[i]!(true); await settle(); }
    expect(started).toEqual([0, 1, 2, 3, 4]);
    expect(await Promise.all(calls)).toEqual(['call 0', 1, 2, 3, 4]);
    expect(most).toBe(2);
  });
});
