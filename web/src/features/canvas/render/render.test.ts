import { describe, expect, it, vi } from 'vitest';
import { placeTile, tilesOf } from '../capture/render';
import type { Entity } from '../../../libs/schema';
import { imageInfo } from '../editor/images';
import { FrameClock } from './animated';
import { LoadQueue } from './loadQueue';
import { NOTIFY_MS, TextureBank } from './textures';
import { mergedOutline, parseColor, roundedRect, shadowLayout, shapeOutline, swatchLayout, wrapText } from './paint';

describe('colours', () => {
  it.each([
    ['transparent', null], ['', null], ['#fff', { r: 1, g: 1, b: 1, a: 1 }], ['#00000080', { r: 0, g: 0, b: 0, a: 128 / 255 }],
    ['red', { r: 1, g: 1, b: 1, a: 1 }], ['#12', { r: 1, g: 1, b: 1, a: 1 }],
  ])('%s', (text, want) => { expect(parseColor(text)).toEqual(want); });
});

describe('outlines', () => {
  it('a huge corner radius is capped at half the shorter side', () => {
    const pts = roundedRect(200, 100, 1000);
    for (const [x, y] of pts) { expect(Math.abs(x)).toBeLessThanOrEqual(0.5 + 1e-9); expect(Math.abs(y)).toBeLessThanOrEqual(0.5 + 1e-9); }
  });
  it('a star with inner ratio 0 is drawn at 0.05 and touches all sides', () => {
    const pts = shapeOutline('star', { fillColor: '#fff', strokeColor: 'transparent', strokeWidth: 0, starPoints: 5, starInnerRatio: 0 }, 100, 100);
    expect(pts).toHaveLength(10);
    expect(Math.max(...pts.map((p) => p[1]))).toBeCloseTo(0.5);
    expect(Math.min(...pts.map((p) => p[0]))).toBeCloseTo(-0.5);
    const r = Math.hypot(...pts[1]!);
    expect(r).toBeGreaterThan(0);
  });
  it('a self-crossing drawing outline merges into simple polygons', () => {
    const bowtie = [0, 0, 10, 10, 10, 0, 0, 10];
    expect(mergedOutline(bowtie).length).toBe(2);
    expect(mergedOutline([0, 0, 1, 1])).toEqual([]);
  });
});

describe('text and swatch layout', () => {
  it('wraps by words and keeps empty lines', () => {
    expect(wrapText('aa bb cc\n\ndd', 5, (s) => s.length)).toEqual(['aa bb', 'cc', '', 'dd']);
  });
  it('a label below shrinks the colour area by the band', () => {
    expect(swatchLayout(260, true, 'below', 48)).toEqual({ areaY: 40.8, areaH: 260 - 81.6, labelY: -130 + 40.8 });
    expect(swatchLayout(260, false, 'below').labelY).toBeNull();
  });
});

describe('load queue', () => {
  it('keeps at most the limit in flight, retries once, then gives up', async () => {
    vi.useFakeTimers();
    const resolvers: Array<(ok: boolean) => void> = [];
    const failed: string[] = [];
    const q = new LoadQueue<string>({
      limit: 2, attempts: 2, retryDelayMs: 1000,
      load: (key) => new Promise((res, rej) => resolvers.push((ok) => (ok ? res(key) : rej(new Error('404'))))),
      onLoaded: () => undefined, onFailed: (k) => failed.push(k),
    });
    for (const k of ['a', 'b', 'c', 'd']) q.add(k, k);
    expect(q.inFlight).toBe(2);
    resolvers.shift()!(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(q.inFlight).toBe(2);
    resolvers.shift()!(true);
    resolvers.shift()!(true);
    await vi.advanceTimersByTimeAsync(1000);
    resolvers.shift()!(true);
    resolvers.shift()!(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(failed).toEqual(['a']);
    expect(q.peakActive).toBe(2);
    expect(q.finished).toBe(4);
    vi.useRealTimers();
  });
});

describe('texture bank', () => {
  it('tells its listeners of many arrivals once, and of each later batch again', async () => {
    vi.useFakeTimers();
    const bank = new TextureBank({ load: (url) => Promise.resolve({ dispose: () => undefined, image: { width: 1, height: 1 }, url } as never) });
    const heard: number[] = [];
    bank.subscribe(() => heard.push(bank.snapshot));
    for (let i = 0; i < 50; i += 1) bank.requestThumb(`e${i}`, `/thumb/${i}`);
    await vi.advanceTimersByTimeAsync(0);
    expect(bank.thumbs.size).toBe(50);
    expect(heard).toEqual([]);
    await vi.advanceTimersByTimeAsync(NOTIFY_MS);
    expect(heard).toEqual([50]);
    bank.markMissing('gone');
    await vi.advanceTimersByTimeAsync(NOTIFY_MS);
    expect(heard).toEqual([50, 51]);
    bank.dispose();
    vi.useRealTimers();
  });
});

describe('animated thumbnails', () => {
  it.each([
    // durations, steps, frame shown after each step
    [[100, 50, 200], [99, 1, 49, 1, 199, 1], [0, 1, 1, 2, 2, 0]],
    [[100, 100], [250], [0]], // a long pause skips whole loops, then lands mid-frame
    [[100], [1000], [0]], // one frame never changes
    [[100, 100], [0, -5, Number.NaN], [0, 0, 0]],
  ])('%j stepped by %j', (durations, steps, shown) => {
    const clock = new FrameClock(durations);
    expect(steps.map((ms) => { clock.advance(ms); return clock.index; })).toEqual(shown);
  });
});

describe('images drawn animated', () => {
  const row = (name: string, extra: Record<string, unknown>) => ({ id: 'abcd1234', kind: 'file', name, path: '/', updatedAt: '2026-12-30T00:00:00Z', ...extra }) as unknown as Entity;
  it.each([
    // name, row fields, animated, drawn from the thumbnail
    ['a.gif', { thumbnailExt: 'gif', phash: 'f' }, true, true],
    ['a.gif', { thumbnailExt: 'webp', phash: 'f' }, false, true], // a single-frame GIF has a still thumbnail
    ['a.GIF', {}, true, false], // no thumbnail yet: the file itself, which may move
    ['a.png', {}, false, false],
    ['a.webp', { thumbnailExt: 'webp' }, false, true],
  ])('%s %j', (name, extra, animated, fromThumb) => {
    const info = imageInfo(row(name, extra), '/lib', '/lib');
    expect(info.isAnimated).toBe(animated);
    expect(info.thumbnailUrl!.startsWith('/thumb/')).toBe(fromThumb);
  });
});

describe('shape shadows', () => {
  it.each([
    [100, 50, 0, 116, 66, 1], // padding at least 8
    [100, 50, 10, 150, 100, 1], // 2.5 × blur
    [4000, 1000, 0, 4016, 1016, 2048 / 4016], // canvas capped at 2048 pixels a side
  ])('%d × %d blur %d', (w, h, blur, qw, qh, scale) => {
    const l = shadowLayout(w, h, blur);
    expect([l.width, l.height]).toEqual([qw, qh]);
    expect(l.scale).toBeCloseTo(scale);
    expect(Math.max(l.pxWidth, l.pxHeight)).toBeLessThanOrEqual(2048);
  });
});

describe('stills drawn in tiles', () => {
  it.each([[5, 3, 2, 2, 6], [4, 4, 4, 4, 1], [1, 7, 3, 3, 3]])('%ix%i in tiles of %ix%i: %i tiles covering each pixel once', (w, h, tw, th, n) => {
    const tiles = tilesOf(w, h, tw, th);
    expect(tiles).toHaveLength(n);
    const hits = new Array<number>(w * h).fill(0);
    for (const t of tiles) for (let y = t.y; y < t.y + t.height; y++) for (let x = t.x; x < t.x + t.width; x++) hits[y * w + x]! += 1;
    expect(hits.every((c) => c === 1)).toBe(true);
  });
  it('tiles read bottom row first assemble into the picture top row first', () => {
    const [w, h] = [5, 3];
    // the picture: pixel (x, y from the top) holds x in red and y in green
    const out = new Uint8ClampedArray(w * h * 4);
    for (const t of tilesOf(w, h, 2, 2)) {
      const raw = new Uint8Array(t.width * t.height * 4);
      for (let r = 0; r < t.height; r++) for (let c = 0; c < t.width; c++) {
        const o = ((t.height - 1 - r) * t.width + c) * 4; // GL rows: bottom first
        raw.set([t.x + c, t.y + r, 0, 255], o);
      }
      placeTile(out, w, t, raw);
    }
    for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) expect([out[(y * w + x) * 4], out[(y * w + x) * 4 + 1]]).toEqual([x, y]);
  });
});
