import { beforeEach, describe, expect, it, vi } from 'vitest';
import { cachedLayout, descriptorSignature, itemSignature, LruMap, resetGridMemoriesForTests, stableRandomOrder } from './gridCache';
import { DescriptorResolver } from './resolver';
import type { GridItem, LayoutDescriptor } from '../../shared/grid/types';

beforeEach(() => resetGridMemoriesForTests());

function fnv(values: number[]): number {
  let h = 2166136261;
  for (const v of values) h = Math.imul(h ^ v, 16777619) >>> 0;
  return h;
}

describe('signature', () => {
  it('is count, hyphen, FNV-1a in base 36 over id codes, width and height', () => {
    expect(descriptorSignature([])).toBe('');
    const d: LayoutDescriptor[] = [{ id: 'ab', itemType: 'image', width: 3, height: 4 }, { id: 'c', itemType: 'directory' }];
    expect(descriptorSignature(d)).toBe('2-' + fnv([97, 98, 3, 4, 99, 0, 0]).toString(36));
    expect(descriptorSignature([{ ...d[0]!, width: 5 }, d[1]!])).not.toBe(descriptorSignature(d));
  });
  it('item mode folds sizes only for images and groups', () => {
    const folder = { id: 'f', type: 'directory', width: 9, height: 9 };
    expect(itemSignature([folder])).toBe('1-' + fnv([102]).toString(36));
    expect(itemSignature([{ id: 'f', type: 'image', width: 9, height: 9 }])).toBe('1-' + fnv([102, 9, 9]).toString(36));
  });
  it('a stored layout is reused only while the signature matches', () => {
    const compute = vi.fn(() => ({ positions: [], totalSize: 1, sortedByAxis: [], maxItemSize: 0 }));
    cachedLayout('k', 's1', compute);
    cachedLayout('k', 's1', compute);
    expect(compute).toHaveBeenCalledTimes(1);
    cachedLayout('k', 's2', compute);
    expect(compute).toHaveBeenCalledTimes(2);
    cachedLayout(null, 's2', compute);
    expect(compute).toHaveBeenCalledTimes(3);
  });
  it('the LRU drops the least recently used', () => {
    const m = new LruMap<string, number>(2);
    m.set('a', 1); m.set('b', 2); m.get('a'); m.set('c', 3);
    expect([m.get('a'), m.get('b'), m.get('c')]).toEqual([1, undefined, 3]);
  });
});

describe('stable random order', () => {
  it('shuffles once, keeps known ids in order and inserts new ones', () => {
    let seed = 7;
    const rnd = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
    const first = stableRandomOrder('sig', ['a', 'b', 'c', 'd', 'e'], rnd);
    expect([...first].sort()).toEqual(['a', 'b', 'c', 'd', 'e']);
    expect(stableRandomOrder('sig', ['e', 'd', 'c', 'b', 'a'], rnd)).toEqual(first);
    const grown = stableRandomOrder('sig', ['a', 'b', 'c', 'd', 'e', 'new'], rnd);
    expect(grown.filter((id) => id !== 'new')).toEqual(first);
    expect(grown).toContain('new');
    expect(stableRandomOrder('sig', ['a', 'c'], rnd)).toEqual(first.filter((id) => id === 'a' || id === 'c'));
    expect(stableRandomOrder('sig', ['a', 'b', 'c', 'd', 'e', 'new'], rnd)).toEqual(grown);
  });
});

const item = (id: string): GridItem => ({ type: 'directory', id, name: id, data: { id, kind: 'directory' } as never });
const descriptors = (n: number): LayoutDescriptor[] => Array.from({ length: n }, (_, i) => ({ id: `d${i}`, itemType: 'directory' }));
const settle = () => new Promise((r) => setTimeout(r, 0));

describe('descriptor resolution', () => {
  it('orders viewport ids first, then other candidates, then stale ones; skips in-flight and failed', async () => {
    const res = new DescriptorResolver(() => {});
    res.setDescriptors(descriptors(4));
    res.cache.set('d3', item('d3'));
    res.setDescriptors(descriptors(4).slice());
    expect(res.stale.has('d3')).toBe(true);
    res.failures.set('d2', 3);
    expect(res.idsToFetch(['d1'], ['d0', 'd1', 'd2', 'd3'])).toEqual(['d1', 'd0', 'd3']);
  });

  it('chunks by 64, keeps a partial answer and retries the missing ids up to three times', async () => {
    const calls: string[][] = [];
    const resolve = vi.fn(async (ids: string[]) => { calls.push(ids); return ids.filter((id) => id !== 'd5').map(item); });
    const res = new DescriptorResolver(() => {});
    const list = descriptors(100);
    res.setDescriptors(list);
    await res.request(list.map((d) => d.id), resolve);
    await settle();
    expect(calls.slice(0, 2).map((c) => c.length)).toEqual([64, 36]);
    expect(calls.slice(2)).toEqual([['d5'], ['d5']]);
    expect(res.cache.size).toBe(99);
    expect(res.failures.get('d5')).toBe(3);
    expect(res.idsToFetch(['d5'], ['d5'])).toEqual([]);
  });

  it('a failing call counts one failure per id of its chunk, three passes then stops', async () => {
    const resolve = vi.fn(async () => { throw new Error('offline'); });
    const changes = vi.fn();
    const res = new DescriptorResolver(changes);
    const list = descriptors(2);
    res.setDescriptors(list);
    await res.request(['d0', 'd1'], resolve);
    expect(resolve).toHaveBeenCalledTimes(3);
    expect(res.failures.get('d0')).toBe(3);
    expect(res.inFlight.size).toBe(0);
    // a new descriptor list forgets the failures
    res.setDescriptors(descriptors(2));
    expect(res.idsToFetch(['d0'], [])).toEqual(['d0']);
  });

  it('a second request with the same list starts nothing; a new list drops vanished items', async () => {
    const resolve = vi.fn(async (ids: string[]) => ids.map(item));
    const res = new DescriptorResolver(() => {});
    res.setDescriptors(descriptors(3));
    await res.request(['d0', 'd1'], resolve);
    expect(res.request(['d0', 'd1'], resolve)).toBeNull();
    res.setDescriptors(descriptors(1));
    expect([...res.cache.keys()]).toEqual(['d0']);
    expect(res.stale.has('d0')).toBe(true);
  });
});
