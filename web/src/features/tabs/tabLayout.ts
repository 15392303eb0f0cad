// Pure rules of the tab strip: order, placement, the rendered window and
// where the view goes when a tab closes.
import type { TabEntry, TabFlags } from '../../stores/tabHistory';

export const TAB_GAP = 2;
export const UNMEASURED_WIDTH = 120;
export const OVERSCAN = 5;
export const INITIAL_LAST = 30;

export const isPinned = (meta: Record<string, TabFlags>, id: string): boolean => Boolean(meta[id]?.pinned);

/** Pinned tabs first, each group in stored order. */
export function displayOrder(tabs: TabEntry[], meta: Record<string, TabFlags>): TabEntry[] {
  return [...tabs.filter((t) => isPinned(meta, t.id)), ...tabs.filter((t) => !isPinned(meta, t.id))];
}

/** Left edge of every tab and the strip's width. */
export function tabOffsets(ids: string[], widths: Record<string, number>): { lefts: number[]; total: number } {
  const lefts: number[] = [];
  let x = 0;
  for (const id of ids) {
    lefts.push(x);
    x += (widths[id] ?? UNMEASURED_WIDTH) + TAB_GAP;
  }
  return { lefts, total: Math.max(0, x - TAB_GAP) };
}

/** First and last index to render for a scroll position and viewport width. */
export function visibleRange(lefts: number[], widthsInOrder: number[], scroll: number, viewport: number): [number, number] {
  const n = lefts.length;
  if (n === 0) return [0, -1];
  let first = lefts.findIndex((l, i) => l + widthsInOrder[i]! >= scroll);
  if (first < 0) first = n - 1;
  let past = lefts.findIndex((l) => l > scroll + viewport);
  if (past < 0) past = n - 1;
  return [Math.max(0, first - OVERSCAN), Math.min(n - 1, past + OVERSCAN)];
}

/** The tab to show after closing `id` (display order), or null for the dashboard. */
export function neighbourAfterClose(order: TabEntry[], id: string): TabEntry | null {
  const at = order.findIndex((t) => t.id === id);
  const rest = order.filter((t) => t.id !== id);
  if (rest.length === 0) return null;
  if (at < 0) return rest[0]!;
  return rest[at] ?? rest[at - 1] ?? rest[0]!;
}

/**
 * The display order after moving `from` onto `to`'s place, or null when the
 * move crosses between pinned and unpinned tabs.
 */
export function moveTab(order: TabEntry[], meta: Record<string, TabFlags>, from: number, to: number): TabEntry[] | null {
  if (from === to || from < 0 || to < 0 || from >= order.length || to >= order.length) return null;
  if (isPinned(meta, order[from]!.id) !== isPinned(meta, order[to]!.id)) return null;
  const list = [...order];
  const [moved] = list.splice(from, 1);
  list.splice(to, 0, moved!);
  return list;
}
