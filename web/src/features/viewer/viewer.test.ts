import { describe, expect, it } from 'vitest';
import { adjustmentFilter, adjustmentTransform, DEFAULT_ADJUSTMENTS, parseAdjustments, serializeAdjustments } from './adjustments';
import { closeFlushRegistry, stepFrom } from './contentList';
import { setZoom, zoomAt, zoomBy } from './zoom';

describe('adjustments', () => {
  it.each([
    ['absent', null, DEFAULT_ADJUSTMENTS],
    ['unreadable', '{oops', DEFAULT_ADJUSTMENTS],
    ['partial', '{"hue":30}', { ...DEFAULT_ADJUSTMENTS, hue: 30 }],
    ['out of range is held in range', '{"saturation":900,"rotation":-5}', { ...DEFAULT_ADJUSTMENTS, saturation: 200, rotation: 0 }],
  ])('reads %s', (_n, text, expected) => expect(parseAdjustments(text)).toEqual(expected));

  it('stores defaults as null and anything else as all eight members', () => {
    expect(serializeAdjustments({ ...DEFAULT_ADJUSTMENTS })).toBeNull();
    expect(JSON.parse(serializeAdjustments({ ...DEFAULT_ADJUSTMENTS, flipY: true })!)).toEqual({ ...DEFAULT_ADJUSTMENTS, flipY: true });
  });

  it('draws filter and transform in the fixed order, leaving defaults out', () => {
    expect(adjustmentFilter(DEFAULT_ADJUSTMENTS)).toBe('none');
    expect(adjustmentFilter({ ...DEFAULT_ADJUSTMENTS, hue: -20, contrast: 150, opacity: 50 })).toBe('hue-rotate(-20deg) contrast(1.5) opacity(0.5)');
    expect(adjustmentTransform({ ...DEFAULT_ADJUSTMENTS, rotation: 90, flipX: true, flipY: true })).toBe('rotate(90deg) scaleX(-1) scaleY(-1)');
    expect(adjustmentTransform(DEFAULT_ADJUSTMENTS)).toBe('');
  });
});

describe('zoom and pan', () => {
  it('at zoom 1 or below the pan is zero whatever came before', () => {
    expect(setZoom({ zoom: 3, x: 40, y: -10 }, 1)).toEqual({ zoom: 1, x: 0, y: 0 });
    expect(zoomBy({ zoom: 2, x: 40, y: 10 }, -1.5)).toEqual({ zoom: 0.5, x: 0, y: 0 });
    expect(zoomAt({ zoom: 2, x: 40, y: 10 }, -1.5, 100, 100)).toEqual({ zoom: 0.5, x: 0, y: 0 });
  });
  it('keeps the point under the pointer and stays within 0.1..10', () => {
    expect(zoomAt({ zoom: 1, x: 0, y: 0 }, 1, 100, -50)).toEqual({ zoom: 2, x: -100, y: 50 });
    expect(zoomBy({ zoom: 9.8, x: 0, y: 0 }, 1).zoom).toBe(10);
    expect(zoomBy({ zoom: 0.2, x: 0, y: 0 }, -1).zoom).toBe(0.1);
  });
});

describe('stepping', () => {
  it.each([
    [['a', 'b', 'c'], 'c', 1, 'a'],
    [['a', 'b', 'c'], 'a', -1, 'c'],
    [['a'], 'a', 1, null],
    [['a', 'b'], 'x', 1, null],
  ])('%j from %s by %d', (ids, cur, d, expected) => expect(stepFrom(ids, cur, d as 1 | -1)).toBe(expected));
});

describe('close-flush registry', () => {
  it('runs every registered flush and reports failures without stopping the rest', async () => {
    const ran: string[] = [];
    const off = closeFlushRegistry.register(async () => { ran.push('a'); });
    const off2 = closeFlushRegistry.register(async () => { throw new Error('x'); });
    const warned: string[] = [];
    await closeFlushRegistry.flushAll((m) => warned.push(m));
    expect(ran).toEqual(['a']);
    expect(warned).toEqual(['[popout] close-flush failed']);
    off(); off2();
  });
});
