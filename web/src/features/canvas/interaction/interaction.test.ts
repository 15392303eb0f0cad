import { devicePixel, rgbHex } from './sample';
import { getStroke } from 'perfect-freehand';
import { describe, expect, it } from 'vitest';
import { defaultCanvasDocument, type CanvasDrawingElement, type CanvasElement, type CanvasImageElement, type CanvasLayer } from '../../../libs/canvasFormat';
import { commitCrop, cropRefusal, cropStep, cropStillValid, CROP_IDLE, START_FRAME, WHOLE } from './crop';
import { drawingHit, erasableAt } from './eraser';
import { elementAt, groupLabelAt, groupLabelBoxes, handleAt, handleCursor, marqueeHits, rectOf, ROTATE_CURSOR, selectionFrame } from './hit';
import { clampZoom, fitView, panBy, screenToWorld, wheelStep, zoomAbout } from './navigation';
import { finishStroke, splitDashes, strokeOutline, StrokePreview, PREVIEW_OVERLAP, PREVIEW_RUN, type StrokePt } from './stroke';
import { moveOffset, resizeMany, resizeOne, rotateMany, rotationDelta, snapStep, type Handle } from './transform';

const root = defaultCanvasDocument().layers[0]!;
const el = (id: string, extra: Partial<CanvasElement> = {}): CanvasElement => ({
  id, type: 'shape', shape: 'rectangle', style: { fillColor: '#000', strokeColor: 'transparent', strokeWidth: 0 }, layerId: 'default',
  x: 0, y: 0, width: 100, height: 100, rotation: 0, index: 'a0', locked: false, opacity: 1, visible: true, aspectRatioLocked: false, ...extra,
} as CanvasElement);
const image = (extra: Partial<CanvasImageElement> = {}): CanvasImageElement => ({ ...el('img'), type: 'image', imageEntityId: 'e1', aspectRatioLocked: true, width: 400, height: 200, ...extra } as CanvasImageElement);
const group = (id: string, extra: Partial<CanvasLayer> = {}): CanvasLayer => ({ id, name: id, parentId: null, index: 'a1', opacity: 1, blendMode: 'pass-through', visible: true, locked: false, ...extra });
const deg = (d: number) => (d * Math.PI) / 180;
const near = (a: number, b: number, e = 1e-6) => Math.abs(a - b) < e;

describe('navigation', () => {
  it('zooming about a point keeps the world point under it, clamped to 0.01..50', () => {
    const v = { x: 30, y: -20, zoom: 1.5 };
    for (const [sx, sy, f] of [[100, -50, 2], [-300, 200, 0.5], [0, 0, 3], [250, 120, 1e6]] as const) {
      const before = screenToWorld(v, sx, sy);
      const next = zoomAbout(v, sx, sy, f);
      expect(next.zoom).toBe(clampZoom(v.zoom * f));
      const after = screenToWorld(next, sx, sy);
      expect(near(after.x, before.x) && near(after.y, before.y)).toBe(true);
    }
    expect(clampZoom(0.001)).toBe(0.01);
    expect(clampZoom(80)).toBe(50);
  });
  it('wheel: zoom, vertical and sideways pans with canvasScrollToZoom on and off', () => {
    const z = (dy: number) => ({ kind: 'zoom', factor: 2 ** (-dy * 0.003) });
    const table: Array<[{ x: number; y: number }, { mod: boolean; shift: boolean }, boolean, unknown]> = [
      [{ x: 0, y: 100 }, { mod: false, shift: false }, true, z(100)],
      [{ x: 0, y: 100 }, { mod: true, shift: false }, true, { kind: 'pan', dx: 0, dy: 100 }],
      [{ x: 0, y: 100 }, { mod: false, shift: true }, true, { kind: 'pan', dx: 100, dy: 0 }],
      [{ x: 30, y: 100 }, { mod: false, shift: true }, true, { kind: 'pan', dx: 30, dy: 0 }],
      [{ x: 0, y: -40 }, { mod: true, shift: false }, false, z(-40)],
      [{ x: 20, y: 40 }, { mod: false, shift: false }, false, { kind: 'pan', dx: 20, dy: 40 }],
      [{ x: 0, y: 40 }, { mod: false, shift: true }, false, { kind: 'pan', dx: 40, dy: 0 }],
    ];
    for (const [d, keys, on, want] of table) expect(wheelStep(d, keys, on)).toEqual(want);
  });
  it('a pan of (dx, dy) screen pixels moves the camera by (dx / zoom, -dy / zoom)', () => {
    expect(panBy({ x: 0, y: 0, zoom: 2 }, 100, 40)).toEqual({ x: 50, y: -20, zoom: 2 });
  });
  it('fits content at 92 % of the view, a zero extent ignored', () => {
    expect(fitView({ left: -100, right: 100, bottom: -50, top: 50 }, 920, 920)!.zoom).toBeCloseTo(4.232, 9);
    expect(fitView({ left: 0, right: 400, bottom: 10, top: 10 }, 920, 600)).toMatchObject({ x: 200, y: 10, zoom: expect.closeTo(2.116, 9) });
    expect(fitView(null, 100, 100)).toBeNull();
  });
});

describe('hit testing and marquee', () => {
  const els = [
    el('a', { x: 0, y: 0, index: 'a0' }),
    el('b', { x: 40, y: 0, index: 'a1' }),
    el('turned', { x: 300, y: 0, width: 200, height: 20, rotation: deg(45) }),
    el('hidden', { x: 0, y: 0, visible: false, index: 'a9' }),
    el('inHidden', { x: 0, y: 0, layerId: 'g', index: 'a8' }),
  ];
  const layers = [root, group('g', { visible: false })];
  it('the front-most shown element under a point', () => {
    expect(elementAt(els, layers, { x: 20, y: 0 })?.id).toBe('b');
    expect(elementAt(els, layers, { x: -30, y: 0 })?.id).toBe('a');
    expect(elementAt(els, layers, { x: 500, y: 500 })).toBeNull();
    // the rotated bar's own rectangle, not its bounds
    expect(elementAt(els, layers, { x: 300 + 60, y: 60 })?.id).toBe('turned');
    expect(elementAt(els, layers, { x: 300 + 60, y: -60 })).toBeNull();
  });
  it('a marquee takes shown elements whose rotated rectangle it touches', () => {
    const table: Array<[[number, number, number, number], string[]]> = [
      [[-200, -200, 200, 200], ['a', 'b']],
      [[85, 10, 95, 40], ['b']],
      // inside the rotated bar's bounds but off the bar itself
      [[360, -80, 390, -50], []],
      [[355, 50, 365, 65], ['turned']],
    ];
    for (const [[x0, y0, x1, y1], want] of table) expect(marqueeHits(els, layers, rectOf({ x: x0, y: y0 }, { x: x1, y: y1 })).sort()).toEqual(want);
  });
});

describe('moving, resizing and rotating', () => {
  it('snapping puts the moved set\'s top-left corner on the grid; Alt moves freely', () => {
    const bounds = { left: 13, right: 113, bottom: -13, top: 87 };
    expect(moveOffset(bounds, 20, -10, snapStep({ snapToGrid: true }, false))).toEqual({ dx: -13, dy: 13 });
    expect(moveOffset(bounds, 20, -10, snapStep({ snapToGrid: true, gridSize: 20 }, false))).toEqual({ dx: 27, dy: -7 });
    expect(moveOffset(bounds, 20, -10, snapStep({ snapToGrid: true }, true))).toEqual({ dx: 20, dy: -10 });
    expect(snapStep({ snapToGrid: false, gridSize: 50 }, false)).toBeNull();
  });
  it('resizes one element by each handle, keeping the ratio unless unlocked', () => {
    const img = image();
    const text = el('t', { width: 400, height: 200, aspectRatioLocked: false });
    const table: Array<[CanvasElement, Handle, { x: number; y: number }, { x: number; y: number; width: number; height: number }]> = [
      // right edge of an image: ratio kept, grown equally up and down
      [img, 'r', { x: 400, y: 0 }, { x: 100, y: 0, width: 600, height: 300 }],
      // the same on text: only the width changes
      [text, 'r', { x: 400, y: 0 }, { x: 100, y: 0, width: 600, height: 200 }],
      [img, 't', { x: 0, y: 200 }, { x: 0, y: 50, width: 600, height: 300 }],
      // a corner drag extends the short side away from the fixed corner
      [img, 'tr', { x: 300, y: 100 }, { x: 50, y: 25, width: 500, height: 250 }],
      [img, 'bl', { x: -200, y: -300 }, { x: -200, y: -100, width: 800, height: 400 }],
      [text, 'br', { x: 300, y: -250 }, { x: 50, y: -75, width: 500, height: 350 }],
      // no side below 20
      [text, 'l', { x: 900, y: 0 }, { x: 190, y: 0, width: 20, height: 200 }],
    ];
    for (const [e, h, p, want] of table) {
      const g = resizeOne(e, h, p, null);
      for (const k of ['x', 'y', 'width', 'height'] as const) expect(g[k], `${e.id} ${h} ${k}`).toBeCloseTo(want[k], 6);
    }
  });
  it('resizes in the element\'s rotated frame: the opposite edge stays put', () => {
    const e = el('r', { width: 200, height: 100, rotation: deg(90) });
    // rotated 90°: the local right edge points up
    const g = resizeOne(e, 'r', { x: 0, y: 200 }, null);
    expect([g.x, g.y, g.width, g.height].map((v) => Math.round(v))).toEqual([0, 50, 300, 100]);
  });
  it('resizes several with their bounds, ratio kept, centres in place', () => {
    const a = el('a', { x: -100, y: 0, width: 100, height: 100 });
    const b = el('b', { x: 100, y: 0, width: 100, height: 100 });
    const g = resizeMany([a, b], 'r', { x: 450, y: 0 }, null);
    expect(g.get('a')).toMatchObject({ x: -50, y: 0, width: 200, height: 200 });
    expect(g.get('b')).toMatchObject({ x: 350, y: 0, width: 200, height: 200 });
  });
  it('rotation with Shift keeps to multiples of 15° from the start', () => {
    for (const [d, want] of [[7, 0], [8, 15], [22, 15], [-38, -45], [100, 105]] as const) {
      expect(rotationDelta(deg(30), deg(30 + d), true)).toBeCloseTo(deg(want), 9);
    }
    expect(rotationDelta(deg(170), deg(-170), false)).toBeCloseTo(deg(20), 9);
    const r = rotateMany([el('a', { x: 100, y: 0 })], { x: 0, y: 0 }, deg(90));
    expect(r.get('a')!.x).toBeCloseTo(0, 9);
    expect(r.get('a')!.y).toBeCloseTo(100, 9);
    expect(r.get('a')!.rotation).toBeCloseTo(deg(90), 9);
  });
});

describe('pen strokes', () => {
  const line = (n: number, len: number): StrokePt[] => Array.from({ length: n }, (_, i) => [(i / (n - 1)) * len, 0, 0.5]);
  it('splits by dash style', () => {
    expect(splitDashes(line(5, 100), 'solid', 10)).toHaveLength(1);
    // dots every 14 units over 100: 0, 14, ..., 98
    expect(splitDashes(line(11, 100), 'dotted', 10).map((p) => Math.round(p[0]![0]))).toEqual([0, 14, 28, 42, 56, 70, 84, 98]);
    // dashes of 25 with gaps of 18 over 100: [0, 25], [43, 68], [86, 100]
    const dashes = splitDashes(line(11, 100), 'dashed', 10);
    expect(dashes.map((d) => [Math.round(d[0]![0]), Math.round(d.at(-1)![0])])).toEqual([[0, 25], [43, 68], [86, 100]]);
    // recorded points inside a dash are kept, pressure interpolated at its ends
    expect(dashes[0]!.map((p) => p[0])).toEqual([0, 10, 20, 25]);
    const ramp: StrokePt[] = [[0, 0, 0], [100, 0, 1]];
    expect(splitDashes(ramp, 'dashed', 10)[0]!.at(-1)![2]).toBeCloseTo(0.25, 9);
  });
  it('outlines with the freehand parameters: thinning only with recorded pressure, the end finished only when final', () => {
    const pts: StrokePt[] = Array.from({ length: 30 }, (_, i) => [i * 5, Math.sin(i / 3) * 20, 0.2 + (i % 5) * 0.15]);
    const flat = (o: number[][]) => o.flatMap((p) => p);
    const style = { thickness: 12, smoothing: 0.5, dashStyle: 'solid' as const };
    expect(strokeOutline(pts, style, true, true)).toEqual([flat(getStroke(pts, { size: 12, smoothing: 0.5, streamline: 0.5, thinning: 0.5, simulatePressure: false, last: true }))]);
    expect(strokeOutline(pts, style, false, false)).toEqual([flat(getStroke(pts, { size: 12, smoothing: 0.5, streamline: 0.5, thinning: 0, simulatePressure: true, last: false }))]);
    expect(strokeOutline(pts, { ...style, dashStyle: 'dashed' }, false, false).length).toBeGreaterThan(1);
  });
  describe('the live preview, outlined a piece at a time', () => {
    const wave = (n: number): StrokePt[] => Array.from({ length: n }, (_, i) => [i * 6, Math.sin(i / 9) * 80, 0.3 + (i % 7) * 0.1]);
    const style = { thickness: 8, smoothing: 0.5, dashStyle: 'solid' as const };
    const bounds = (polys: number[][]) => {
      const b = [Infinity, -Infinity, Infinity, -Infinity];
      for (const f of polys) for (let i = 0; i + 1 < f.length; i += 2) { b[0] = Math.min(b[0]!, f[i]!); b[1] = Math.max(b[1]!, f[i]!); b[2] = Math.min(b[2]!, f[i + 1]!); b[3] = Math.max(b[3]!, f[i + 1]!); }
      return b;
    };
    it.each([[true], [false]])('solid (recorded pressure %s): finished runs stay as they are, and together they cover the whole outline', (recorded) => {
      const all = wave(500);
      const preview = new StrokePreview(style, recorded);
      let kept: number[][] = [];
      for (let n = 2; n <= all.length; n += 3) {
        const o = preview.update(all.slice(0, n));
        // what was finished is the very same polygons, never outlined again
        kept.forEach((f, i) => expect(o.done[i]).toBe(f));
        kept = [...o.done];
        expect(o.done.length).toBe(Math.floor((n - 1) / PREVIEW_RUN));
      }
      const o = preview.update(all);
      // each run is the outline of its own points, beginning a few points into the run before
      expect(o.done[1]).toEqual(strokeOutline(all.slice(PREVIEW_RUN - PREVIEW_OVERLAP, 2 * PREVIEW_RUN + 1), style, recorded, true)[0]);
      const whole = bounds(strokeOutline(all, style, recorded, false));
      bounds([...o.done, ...o.tail]).forEach((v, i) => expect(Math.abs(v - whole[i]!)).toBeLessThan(1));
    });
    it.each([['dashed' as const], ['dotted' as const]])('%s: the pieces are the stroke\'s own, each outlined once', (dash) => {
      const all = wave(300);
      const preview = new StrokePreview({ ...style, dashStyle: dash }, false);
      let o = preview.update(all.slice(0, 150));
      const first = o.done[0];
      o = preview.update(all);
      expect(o.done[0]).toBe(first);
      expect([...o.done, ...o.tail]).toEqual(strokeOutline(all, { ...style, dashStyle: dash }, false, false));
    });
    it('a stroke replaced by a straight line (Shift) starts over', () => {
      const all = wave(300);
      const preview = new StrokePreview(style, false);
      expect(preview.update(all).done.length).toBeGreaterThan(0);
      const straight: StrokePt[] = [all[0]!, [500, 0, 0.5]];
      expect(preview.update(straight)).toEqual({ done: [], tail: strokeOutline(straight, style, false, false) });
    });
  });
  it('a finished stroke is stored around its outline\'s centre; pressure only when asked', () => {
    const d = finishStroke(line(20, 300).map(([x, y, p]) => [x + 1000, y + 500, p] as StrokePt), { thickness: 10, smoothing: 0.5, dashStyle: 'solid' }, '#ff0000', false)!;
    expect(d.x).toBeCloseTo(1150, 0);
    expect(d.y).toBeCloseTo(500, 0);
    expect(d.width).toBeGreaterThan(300);
    expect(d.height).toBe(20);
    expect(d.points[0]).toBeCloseTo(-150, 0);
    expect(d.pressure).toBeUndefined();
    expect(finishStroke([], { thickness: 10, smoothing: 0.5, dashStyle: 'solid' }, '#000', true)).toBeNull();
  });
});

describe('eraser', () => {
  const drawing = (id: string, extra: Partial<CanvasDrawingElement> = {}): CanvasElement => ({
    ...el(id), type: 'drawing', points: [-50, 0, 50, 0], color: '#000', thickness: 10, smoothing: 0.5, dashStyle: 'solid',
    outline: [[-50, -5, 50, -5, 50, 5, -50, 5]], ...extra,
  } as CanvasElement);
  it('hits inside the outline or within the radius of an edge, in the drawing\'s turned frame', () => {
    const d = drawing('d', { x: 100, y: 100, rotation: deg(90) }) as CanvasDrawingElement;
    expect(drawingHit(d, { x: 100, y: 140 }, 2)).toBe(true);
    expect(drawingHit(d, { x: 140, y: 100 }, 2)).toBe(false);
    expect(drawingHit(d, { x: 108, y: 100 }, 4)).toBe(true);
    expect(drawingHit(d, { x: 108, y: 100 }, 2)).toBe(false);
  });
  it('collects drawings only, never locked ones or those in locked groups', () => {
    const els = [drawing('free'), drawing('locked', { locked: true }), drawing('inLocked', { layerId: 'g' }), el('shape'), image({ x: 0, y: 0 })];
    expect(erasableAt(els, [root, group('g', { locked: true })], { x: 0, y: 0 }, 8)).toEqual(['free']);
  });
});

describe('crop', () => {
  it('refuses rotated and locked images with the reason', () => {
    expect(cropRefusal(image({ rotation: 0.2 }), [root])).toBe('Reset rotation to crop');
    expect(cropRefusal(image({ locked: true }), [root])).toBe('Unlock to crop');
    expect(cropRefusal(image({ layerId: 'g' }), [root, group('g', { locked: true })])).toBe('Unlock to crop');
    expect(cropRefusal(image(), [root])).toBeNull();
  });
  it('runs start, frame, reset and end, and ends once the image is turned or gone', () => {
    let s = cropStep(CROP_IDLE, { type: 'start', elementId: 'img' });
    expect(s).toEqual({ status: 'cropping', elementId: 'img', frame: START_FRAME, aspect: 'Free' });
    s = cropStep(s, { type: 'aspect', aspect: '16:9' });
    s = cropStep(s, { type: 'resetFrame' });
    expect(s).toMatchObject({ frame: WHOLE, aspect: 'Free' });
    expect(cropStep(CROP_IDLE, { type: 'frame', frame: WHOLE })).toBe(CROP_IDLE);
    expect(cropStillValid(s, [image()], [root])).toBe(true);
    expect(cropStillValid(s, [image({ rotation: 1 })], [root])).toBe(false);
    expect(cropStillValid(s, [], [root])).toBe(false);
    expect(cropStep(s, { type: 'end' })).toBe(CROP_IDLE);
  });
  it('commits the frame inside the current crop, mirrored when flipped; too small or whole changes nothing', () => {
    const f = { x: 0.25, y: 0, width: 0.5, height: 0.5 };
    expect(commitCrop(image(), f)).toMatchObject({ crop: { x: 0.25, y: 0, width: 0.5, height: 0.5 }, x: 0, y: 50, width: 200, height: 100 });
    const inner = commitCrop(image({ crop: { x: 0.5, y: 0.5, width: 0.5, height: 0.5 } }), { x: 0, y: 0.5, width: 0.5, height: 0.5 })!;
    expect(inner.crop).toEqual({ x: 0.5, y: 0.75, width: 0.25, height: 0.25 });
    expect(commitCrop(image({ flipX: true }), { x: 0, y: 0, width: 0.25, height: 1 })!.crop).toEqual({ x: 0.75, y: 0, width: 0.25, height: 1 });
    expect(commitCrop(image(), { x: 0, y: 0, width: 1, height: 1 })).toBeNull();
    expect(commitCrop(image(), { x: 0.0005, y: 0, width: 0.9995, height: 1 })).toBeNull();
    expect(commitCrop(image(), { x: 0, y: 0, width: 0.04, height: 0.5 })).toBeNull();
  });
});

describe('handles', () => {
  it('finds corner, edge and rotation handles at a constant screen size, in the frame\'s turn', async () => {
    const { handleAt, selectionFrame } = await import('./hit');
    const f = selectionFrame([el('a', { width: 200, height: 100 })])!;
    const table: Array<[number, { x: number; y: number }, string | null]> = [
      [1, { x: 100, y: 50 }, 'tr'], [1, { x: 103, y: -47 }, 'br'], [1, { x: 0, y: 52 }, 't'], [1, { x: -100, y: 0 }, 'l'],
      [1, { x: 108.5, y: 58.5 }, 'rot-tr'], [1, { x: 0, y: 0 }, null],
      // at zoom 2 the same screen distance is half the world distance
      [2, { x: 102, y: 52 }, 'tr'], [2, { x: 104.25, y: 54.25 }, 'rot-tr'],
    ];
    for (const [zoom, p, want] of table) expect(handleAt(f, p, zoom), JSON.stringify({ zoom, p })).toBe(want);
    const turned = selectionFrame([el('a', { width: 200, height: 100, rotation: deg(90) })])!;
    expect(handleAt(turned, { x: 0, y: 100 }, 1)).toBe('r');
  });
});

describe('colour sampler', () => {
  it.each([
    ['top left of a 2× buffer', 10, 20, { x: 0, y: 399 }],
    ['bottom right', 109.9, 219.9, { x: 199, y: 0 }],
    ['middle', 60, 120, { x: 100, y: 199 }],
    ['left of the canvas', 9, 120, null],
    ['below the canvas', 60, 220, null],
  ])('%s', (_n, cx, cy, want) => {
    expect(devicePixel({ left: 10, top: 20, width: 100, height: 200 }, { width: 200, height: 400 }, cx, cy)).toEqual(want);
  });
  it('writes six hexadecimal digits', () => {
    expect(rgbHex(0, 15, 255)).toBe('#000fff');
    expect(rgbHex(300, -2, 127.6)).toBe('#ff0080');
  });
});

describe('group labels', () => {
  // a label's text is 10 units wide per character at any size, for round numbers
  const measure = (t: string) => t.length * 10;
  const g = group('g', { name: 'Refs' });
  const inner = group('h', { name: 'In', parentId: 'g', index: 'a2' });
  const a = el('a', { layerId: 'g', x: 0, y: 0 });
  const b = el('b', { layerId: 'h', x: 300, y: 0 });
  it('sit above the group content, a background padding and its label size counted', () => {
    const [outer] = groupLabelBoxes([a, b], [root, g, inner], measure);
    expect(outer!.layer.id).toBe('g');
    expect(outer!.box).toEqual({ left: -50, right: -50 + 42, bottom: 58, top: 58 + 26 });
    const padded = group('g', { name: 'Refs', background: { enabled: true, color: null, opacity: 0.2, padding: 24, cornerRadius: 8, showLabel: true, labelSize: 40 } });
    expect(groupLabelBoxes([a], [root, padded], measure)[0]!.box).toEqual({ left: -74, right: -74 + 42, bottom: 82, top: 82 + 52 });
  });
  it.each([
    ['on the outer label', { x: -40, y: 70 }, 'g'],
    ['on the inner label', { x: 260, y: 70 }, 'h'],
    ['beside the labels', { x: 100, y: 70 }, null],
    ['on the content', { x: 0, y: 0 }, null],
  ])('%s', (_n, p, want) => { expect(groupLabelAt([a, b], [root, g, inner], p, measure)?.id ?? null).toBe(want); });
  it('hidden groups and groups with nothing drawn have none', () => {
    expect(groupLabelBoxes([a], [root, { ...g, visible: false }], measure)).toEqual([]);
    expect(groupLabelBoxes([{ ...a, opacity: 0 } as CanvasElement], [root, g], measure)).toEqual([]);
    expect(groupLabelBoxes([], [root, g], measure)).toEqual([]);
  });
});

describe('the pointer over the handles', () => {
  const img = { id: 'i', type: 'image', imageEntityId: 'e', layerId: 'default', x: 0, y: 0, width: 200, height: 100, rotation: 0, index: 'a0', locked: false, opacity: 1 } as CanvasElement;
  it.each([
    // rotation, handle, cursor
    [0, 'tl', 'nwse-resize'], [0, 'tr', 'nesw-resize'], [0, 't', 'ns-resize'], [0, 'r', 'ew-resize'],
    [Math.PI / 2, 'r', 'ns-resize'], [Math.PI / 4, 'r', 'nesw-resize'], [Math.PI, 'tl', 'nwse-resize'], [-Math.PI / 4, 't', 'nesw-resize'],
  ] as const)('turned by %f, handle %s shows %s', (rot, handle, cursor) => {
    expect(handleCursor(handle, rot)).toBe(cursor);
  });
  it('just outside a corner is the rotation zone, with its own pointer', () => {
    const f = selectionFrame([img])!;
    // zoom 1: the top-right corner is at (100, 50); the zone's centre lies 12 px out on the diagonal
    const d = 12 / Math.SQRT2;
    const h = handleAt(f, { x: 100 + d, y: 50 + d }, 1)!;
    expect(h).toBe('rot-tr');
    expect(handleCursor(h, 0)).toBe(ROTATE_CURSOR);
    expect(ROTATE_CURSOR).toMatch(/^url\("data:image\/svg\+xml,.+"\) 12 12, crosshair$/);
  });
});
