import { describe, expect, it } from 'vitest';
import { continuesFirstScreen, FIRST_SCREEN, firstScreenPrefix, isFirstScreen, wantsFirstScreen } from './firstScreen';
import { DescriptorResolver } from './resolver';
import type { GridItem, LayoutDescriptor } from '../../shared/grid/types';

const img = (i: number): LayoutDescriptor => ({ id: `i${i}`, itemType: 'image', width: 100 + i, height: 80 });
const dir = (i: number): LayoutDescriptor => ({ id: `d${i}`, itemType: 'directory' });
const range = (n: number, f: (i: number) => LayoutDescriptor) => Array.from({ length: n }, (_, i) => f(i));

describe('wantsFirstScreen', () => {
  it.each([
    [{ sort: 'createdAt', filters: [], contentFilter: null }, true],
    [{ sort: 'createdAt', filters: [], contentFilter: null, limit: 50_000 }, true],
    [{ sort: 'createdAt', filters: [], contentFilter: null, limit: FIRST_SCREEN }, false],
    [{ sort: 'createdAt', filters: [], contentFilter: null, limit: 10 }, false],
    [{ sort: 'random', filters: [], contentFilter: null }, false],
    [{ sort: 'name', filters: [{ type: 'duplicate', value: true }], contentFilter: null }, false],
    [{ sort: 'name', filters: [{ type: 'rating', value: 3 }, null], contentFilter: 'images' }, true],
  ])('%j → %s', (args, want) => expect(wantsFirstScreen(args)).toBe(want));
});

describe('firstScreenPrefix', () => {
  it('keeps a capped answer whose folders stayed under their half', () => {
    const list = [...range(3, dir), ...range(FIRST_SCREEN - 3, img)];
    expect(firstScreenPrefix(list, FIRST_SCREEN, null)).toEqual(list);
  });
  it('keeps only the folders when they filled their half (more may come first in the whole answer)', () => {
    const list = [...range(FIRST_SCREEN / 2, dir), ...range(FIRST_SCREEN / 2, img)];
    expect(firstScreenPrefix(list, FIRST_SCREEN, null)).toEqual(range(FIRST_SCREEN / 2, dir));
    expect(firstScreenPrefix(list, FIRST_SCREEN, 'all')).toEqual(range(FIRST_SCREEN / 2, dir));
  });
  it('keeps everything under a content filter, which is not split', () => {
    const list = range(FIRST_SCREEN, dir);
    expect(firstScreenPrefix(list, FIRST_SCREEN, 'folders')).toEqual(list);
  });
  it('marks its result, and only its result, as a first screen', () => {
    const list = range(5, img);
    const out = firstScreenPrefix(list, FIRST_SCREEN, null);
    expect(isFirstScreen(out)).toBe(true);
    expect(isFirstScreen(list)).toBe(false);
    expect(isFirstScreen(null)).toBe(false);
  });
});

describe('continuesFirstScreen', () => {
  const whole = range(50, img);
  it.each([
    ['the same start', whole.slice(0, 20), true],
    ['the whole itself', whole, true],
    ['empty', [], true],
    ['longer than the whole', range(51, img), false],
    ['another order', [whole[1]!, whole[0]!], false],
    ['another size for the same id', [{ ...whole[0]!, width: 1 }], false],
    ['another kind for the same id', [{ ...whole[0]!, itemType: 'canvas' as const }], false],
  ])('%s', (_name, first, want) => expect(continuesFirstScreen(first, whole)).toBe(want));
});

describe('the resolver after the first screen', () => {
  const item = (d: LayoutDescriptor): GridItem => ({ type: 'canvas', id: d.id, data: { id: d.id } } as unknown as GridItem);
  it('keeps resolved items fresh and their requests in flight when the whole answer continues the first screen', async () => {
    const first = firstScreenPrefix(range(10, img), FIRST_SCREEN, null);
    const r = new DescriptorResolver(() => {});
    r.setDescriptors(first);
    await r.request(['i0', 'i1'], async (ids) => ids.map((id) => item({ id, itemType: 'canvas' })));
    let release!: () => void;
    const held = r.request(['i2'], (ids) => new Promise((ok) => { release = () => ok(ids.map((id) => item({ id, itemType: 'canvas' }))); }));
    r.setDescriptors(range(100, img));
    expect(r.stale.size).toBe(0);
    expect(r.inFlight.has('i2')).toBe(true);
    release();
    await held;
    expect([...r.cache.keys()].sort()).toEqual(['i0', 'i1', 'i2']);
  });
  it('marks items stale as before when the whole answer starts otherwise', async () => {
    const first = firstScreenPrefix(range(10, img), FIRST_SCREEN, null);
    const r = new DescriptorResolver(() => {});
    r.setDescriptors(first);
    await r.request(['i0', 'i1'], async (ids) => ids.map((id) => item({ id, itemType: 'canvas' })));
    r.setDescriptors([img(1), img(0), ...range(100, img).slice(2)]);
    expect([...r.stale].sort()).toEqual(['i0', 'i1']);
  });
  it('marks items stale on a new list that follows a whole answer, as before', async () => {
    const r = new DescriptorResolver(() => {});
    r.setDescriptors(range(10, img));
    await r.request(['i0'], async (ids) => ids.map((id) => item({ id, itemType: 'canvas' })));
    r.setDescriptors(range(20, img));
    expect([...r.stale]).toEqual(['i0']);
  });
});
