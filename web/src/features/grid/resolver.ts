// Lazy resolution of descriptors into full items, in chunks of 64, with up to
// three tries per id. Lives with one grid; rebuilt stale when the list changes.
import { continuesFirstScreen, isFirstScreen } from './firstScreen';
import type { GridItem, LayoutDescriptor } from '../../shared/grid/types';

export const CHUNK = 64;
export const MAX_FAILURES = 3;

export type ResolveItems = (ids: string[]) => Promise<GridItem[]>;

export class DescriptorResolver {
  readonly cache = new Map<string, GridItem>();
  readonly stale = new Set<string>();
  readonly inFlight = new Set<string>();
  readonly failures = new Map<string, number>();
  private lastList = '';
  private descriptors: readonly LayoutDescriptor[] | null = null;
  private generation = 0;

  constructor(private onChange: () => void) {}

  /** Keeps items whose ids remain, marked stale; drops the rest; forgets failures. */
  setDescriptors(list: readonly LayoutDescriptor[]): void {
    if (list === this.descriptors) return;
    // The whole answer after its first screenful: what was resolved and what
    // is on its way stays as it is.
    const continued = this.descriptors !== null && isFirstScreen(this.descriptors) && continuesFirstScreen(this.descriptors, list);
    this.descriptors = list;
    if (continued) return;
    this.generation++;
    const ids = new Set(list.map((d) => d.id));
    for (const id of [...this.cache.keys()]) {
      if (ids.has(id)) this.stale.add(id);
      else { this.cache.delete(id); this.stale.delete(id); }
    }
    this.failures.clear();
    this.inFlight.clear();
    this.lastList = '';
  }

  /**
   * Ids to fetch after a render: unresolved ones in the bare viewport first,
   * then the other unresolved candidates, then stale rendered ones.
   */
  idsToFetch(inViewport: readonly string[], rendered: readonly string[]): string[] {
    const out: string[] = [];
    const seen = new Set<string>();
    const want = (id: string) => !seen.has(id) && !this.inFlight.has(id) && (this.failures.get(id) ?? 0) < MAX_FAILURES;
    for (const id of inViewport) if (!this.cache.has(id) && want(id)) { seen.add(id); out.push(id); }
    for (const id of rendered) if (!this.cache.has(id) && want(id)) { seen.add(id); out.push(id); }
    for (const id of rendered) if (this.stale.has(id) && want(id)) { seen.add(id); out.push(id); }
    return out;
  }

  /** Starts a pass unless the list is empty or the same as the last one asked for. */
  request(ids: string[], resolve: ResolveItems): Promise<void> | null {
    if (ids.length === 0) return null;
    const key = ids.join(',');
    if (key === this.lastList) return null;
    this.lastList = key;
    return this.pass(ids, resolve);
  }

  private async pass(ids: string[], resolve: ResolveItems): Promise<void> {
    const generation = this.generation;
    for (const id of ids) this.inFlight.add(id);
    const chunks: string[][] = [];
    for (let i = 0; i < ids.length; i += CHUNK) chunks.push(ids.slice(i, i + CHUNK));
    const fail = (id: string) => this.failures.set(id, (this.failures.get(id) ?? 0) + 1);
    await Promise.all(chunks.map(async (chunk) => {
      let items: GridItem[] | null = null;
      try { items = await resolve(chunk); } catch { items = null; }
      if (generation !== this.generation) return;
      for (const id of chunk) this.inFlight.delete(id);
      if (items === null) { for (const id of chunk) fail(id); return; }
      const got = new Set<string>();
      for (const item of items) {
        got.add(item.id);
        this.cache.set(item.id, item);
        this.stale.delete(item.id);
        this.failures.delete(item.id);
      }
      for (const id of chunk) if (!got.has(id)) fail(id);
    }));
    if (generation !== this.generation) return;
    this.onChange();
    const again = ids.filter((id) => !this.cache.has(id) && (this.failures.get(id) ?? 0) > 0 && (this.failures.get(id) ?? 0) < MAX_FAILURES);
    if (again.length > 0) {
      this.lastList = '';
      await this.pass(again, resolve);
    }
  }
}
