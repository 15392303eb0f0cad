// Page-lived memories of the grid: laid-out results by content signature,
// measured sizes by cache key, and the remembered order of "random" sorts.
import type { LayoutDescriptor } from '../../shared/grid/types';
import type { LayoutResult } from '../../shared/grid/layouts';

export class LruMap<K, V> {
  private map = new Map<K, V>();
  constructor(readonly limit: number) {}
  get(key: K): V | undefined {
    const v = this.map.get(key);
    if (v !== undefined) {
      this.map.delete(key);
      this.map.set(key, v);
    }
    return v;
  }
  set(key: K, value: V): void {
    this.map.delete(key);
    this.map.set(key, value);
    while (this.map.size > this.limit) this.map.delete(this.map.keys().next().value as K);
  }
  get size(): number { return this.map.size; }
  clear(): void { this.map.clear(); }
}

export const layoutCache = new LruMap<string, { signature: string; result: LayoutResult }>(24);
export const sizeCache = new LruMap<string, { width: number; height: number }>(64);

const FNV_OFFSET = 2166136261;
const FNV_PRIME = 16777619;
const fold = (h: number, v: number) => Math.imul(h ^ v, FNV_PRIME) >>> 0;
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

function foldId(h: number, id: string): number {
  for (let i = 0; i < id.length; i++) h = fold(h, id.charCodeAt(i));
  return h;
}

/** Count, hyphen, FNV-1a over ids and sizes in base 36; empty for no items. */
export function descriptorSignature(list: readonly LayoutDescriptor[]): string {
  if (list.length === 0) return '';
  let h = FNV_OFFSET;
  for (const d of list) {
    h = foldId(h, d.id);
    h = fold(h, num(d.width));
    h = fold(h, num(d.height));
  }
  return `${list.length}-${h.toString(36)}`;
}

export function itemSignature(list: readonly { id: string; type: string; width?: number; height?: number }[]): string {
  if (list.length === 0) return '';
  let h = FNV_OFFSET;
  for (const item of list) {
    h = foldId(h, item.id);
    if (item.type === 'image' || item.type === 'group') {
      h = fold(h, num(item.width));
      h = fold(h, num(item.height));
    }
  }
  return `${list.length}-${h.toString(36)}`;
}

export function layoutCacheKey(p: {
  cacheKey: string; mode: string; width: number; height: number; gap: number; imageSize: number; directoryHeight: number; captionHeight: number; captionFields: readonly string[];
}): string {
  return [p.cacheKey, p.mode, p.width, p.height, p.gap, p.imageSize, p.directoryHeight, p.captionHeight, p.captionFields.join(',')].join('|');
}

/** Returns the stored layout when its signature still matches, else computes and stores. */
export function cachedLayout(key: string | null, signature: string, compute: () => LayoutResult): LayoutResult {
  if (key === null) return compute();
  const hit = layoutCache.get(key);
  if (hit && hit.signature === signature) return hit.result;
  const result = compute();
  layoutCache.set(key, { signature, result });
  return result;
}

const randomOrders = new Map<string, string[]>();

/**
 * The order of a "random" sort, kept for the page's life per signature: the
 * first list is shuffled; later lists keep known ids in their order and put
 * each new id at a uniformly random place.
 */
export function stableRandomOrder(signature: string, ids: readonly string[], random: () => number = Math.random): string[] {
  const known = randomOrders.get(signature);
  if (!known) {
    const order = [...ids];
    for (let i = order.length - 1; i > 0; i--) {
      const j = Math.floor(random() * (i + 1));
      [order[i], order[j]] = [order[j]!, order[i]!];
    }
    randomOrders.set(signature, order);
    return order;
  }
  const present = new Set(ids);
  const order = known.filter((id) => present.has(id));
  const knownSet = new Set(known);
  let added = false;
  for (const id of ids) {
    if (knownSet.has(id)) continue;
    order.splice(Math.floor(random() * (order.length + 1)), 0, id);
    added = true;
  }
  if (added) randomOrders.set(signature, order);
  return order;
}

export function randomOrderSignature(p: {
  workspaceId: string; scope: unknown; parentId?: string | null; contentFilter?: string | null; trash?: boolean; flatten: boolean; query: string; filters: unknown;
}): string {
  const scope = p.scope ? JSON.stringify(p.scope) : p.parentId ?? 'root';
  return [p.workspaceId, scope, p.contentFilter || 'all', p.trash ? 'trash' : '', p.flatten ? 'flat' : 'collapsed', p.query, JSON.stringify(p.filters)].join('|');
}

export function resetGridMemoriesForTests(): void {
  layoutCache.clear();
  sizeCache.clear();
  randomOrders.clear();
}
