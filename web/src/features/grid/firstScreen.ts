// The grid's first screenful: a small layout answer asked for beside the whole
// one, so the first tiles do not wait for tens of thousands of descriptors.
import type { LayoutDescriptor } from '../../shared/grid/types';

/** Cells asked for first: a screen and its scroll buffer at the smallest tile size on a large display. */
export const FIRST_SCREEN = 1000;

export interface FirstScreenArgs {
  limit?: number;
  sort: string;
  filters: readonly unknown[];
  contentFilter: string | null;
}

/**
 * Whether a first screenful is worth asking for and will be the start of the
 * whole answer: a random order shuffles the whole list, and the duplicate
 * filter sorts its groups after the cap.
 */
export function wantsFirstScreen(a: FirstScreenArgs): boolean {
  if (a.limit !== undefined && a.limit <= FIRST_SCREEN) return false;
  if (a.sort === 'random') return false;
  return !a.filters.some((f) => (f as { type?: string } | null)?.type === 'duplicate');
}

/**
 * The part of a capped answer that the whole answer starts with. Without a
 * content filter the back end gives folders at most half the cap, then files:
 * a capped answer whose folders filled their half may have more folders in the
 * whole answer, so only its folders are sure to come first.
 */
export function firstScreenPrefix(list: readonly LayoutDescriptor[], limit: number, contentFilter: string | null): LayoutDescriptor[] {
  const split = !(contentFilter === 'folders' || contentFilter === 'images' || contentFilter === 'canvas') && limit >= 2;
  let folders = 0;
  if (split) while (folders < list.length && list[folders]!.itemType === 'directory') folders++;
  const out = split && folders >= limit >> 1 ? list.slice(0, folders) : [...list];
  firstScreens.add(out);
  return out;
}

const firstScreens = new WeakSet<readonly LayoutDescriptor[]>();

/** Whether a list is a first screenful, shown until the whole answer replaces it. */
export function isFirstScreen(list: readonly LayoutDescriptor[] | null): boolean {
  return list !== null && firstScreens.has(list);
}

/** Whether `whole` begins with the cells of `first` in the same order and sizes. */
export function continuesFirstScreen(first: readonly LayoutDescriptor[], whole: readonly LayoutDescriptor[]): boolean {
  if (first.length > whole.length) return false;
  for (let i = 0; i < first.length; i++) {
    const a = first[i]!;
    const b = whole[i]!;
    if (a.id !== b.id || a.itemType !== b.itemType || (a.width ?? null) !== (b.width ?? null) || (a.height ?? null) !== (b.height ?? null)) return false;
  }
  return true;
}
