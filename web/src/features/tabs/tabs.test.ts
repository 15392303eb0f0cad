import { describe, expect, it } from 'vitest';
import { pathCrumbs, shortenMiddle, visibleCrumbs } from '../navigator/breadcrumbItems';
import { isFileSegment } from './useTabTracker';
import { displayOrder, moveTab, neighbourAfterClose, tabOffsets, visibleRange } from './tabLayout';

const t = (id: string) => ({ id, name: id });
const tabs = ['a', 'b', 'c', 'd', 'e'].map(t);
const pinned = { c: { pinned: true as const } };

describe('tab layout', () => {
  it('shows pinned tabs first', () => {
    expect(displayOrder(tabs, pinned).map((x) => x.id)).toEqual(['c', 'a', 'b', 'd', 'e']);
  });
  it('places tabs by measured widths, 120 until measured, 2 px apart', () => {
    expect(tabOffsets(['a', 'b', 'c'], { a: 50 })).toEqual({ lefts: [0, 52, 174], total: 294 });
  });
  it('renders the tabs near the viewport with five either side', () => {
    const lefts = Array.from({ length: 100 }, (_, i) => i * 102);
    const widths = lefts.map(() => 100);
    expect(visibleRange(lefts, widths, 2040, 510)).toEqual([15, 31]);
    expect(visibleRange([], [], 0, 100)).toEqual([0, -1]);
  });
  it.each([
    ['middle of five opens the one that slides in', 'c', 'd'],
    ['last opens the one before', 'e', 'd'],
  ])('closing: %s', (_, id, want) => {
    expect(neighbourAfterClose(tabs, id)?.id).toBe(want);
  });
  it('closing the only tab leaves the dashboard', () => {
    expect(neighbourAfterClose([t('a')], 'a')).toBeNull();
  });
  it('moves within a pinned group only', () => {
    const order = displayOrder(tabs, pinned);
    expect(moveTab(order, pinned, 0, 2)).toBeNull();
    expect(moveTab(order, pinned, 1, 3)?.map((x) => x.id)).toEqual(['c', 'b', 'd', 'a', 'e']);
    expect(moveTab(order, pinned, 1, 1)).toBeNull();
  });
});

describe('tracker and breadcrumb', () => {
  it.each([['/Art/a.jpg', true], ['/Art/v1.2', true], ['/Art/sub', false], ['/', false]])('%s is a file: %s', (p, want) => {
    expect(isFileSegment(p)).toBe(want);
  });
  it('splits a path into parents and the current item', () => {
    expect(pathCrumbs('/Art/sub/a.jpg', 'i1')).toEqual([
      { name: 'Art', path: '/', id: null, current: false },
      { name: 'sub', path: '/Art', id: null, current: false },
      { name: 'a.jpg', path: '/Art/sub', id: 'i1', current: true },
    ]);
  });
  it('shows the last four items after "..."', () => {
    const crumbs = pathCrumbs('/a/b/c/d/e/f', null);
    expect(visibleCrumbs(crumbs)).toMatchObject({ hidden: true, items: [{ name: 'c' }, { name: 'd' }, { name: 'e' }, { name: 'f' }] });
  });
  it('shortens names in the middle', () => {
    expect(shortenMiddle('a'.repeat(10), 25)).toBe('a'.repeat(10));
    const cut = shortenMiddle('0123456789abcdefghijklmnopqrstuvwxyz', 25);
    expect(Array.from(cut)).toHaveLength(25);
    expect(cut).toMatch(/^0123456789ab….*z$/);
  });
});
