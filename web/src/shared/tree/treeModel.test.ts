import { describe, expect, it } from 'vitest';
import { DEFAULT_FOLDER_SETTINGS, type FolderSortOrder } from '../../libs/folderSettings';
import type { Entity } from '../../libs/schema';
import {
  ancestorIds, anyExpanded, buildTreeMaps, countFilterSets, flattenRoot, hoistAncestorsOf, rowGeometry, subtreeEnds,
  treeIndentOffset, visibleRange,
} from './treeModel';

const dir = (id: string, name: string, parentId: string | null, rootId: string | null = 'ws', createdAt = '2024-01-01T00:00:00.000Z'): Entity =>
  ({ id, kind: 'directory', name, parentId, rootId, createdAt });
const canvas = (id: string, name: string, parentId: string | null, rootId: string | null = 'ws'): Entity =>
  ({ id, kind: 'file', fileType: 'canvas', name, parentId, rootId });

// ws (primary): Zebra, apple/(Pear, board), legacy rootless "Mid"; r2: Other
const dirs = [
  dir('z', 'Zebra', null), dir('a', 'apple', null), dir('p', 'Pear', 'a'), dir('m', 'Mid', null, null), dir('o', 'Other', null, 'r2'),
  dir('x', 'Loop', 'y'), dir('y', 'Loop back', 'x'),
];
const maps = buildTreeMaps(dirs, [canvas('c', 'board.lumora-canvas', 'a')]);
const rows = (list: Array<{ id: string; depth: number }>) => list.map((n) => `${n.id}${n.depth}`).join(' ');

describe('navigator tree flattening', () => {
  it.each([
    ['collapsed primary root: its own and rootless items, by name', 'ws', [], 'name-asc', {}, null, 'a0 m0 z0'],
    ['an expanded folder is followed by its children, folders and canvases sorted together', 'ws', ['a'], 'name-asc', {}, null, 'a0 c1 p1 m0 z0'],
    ['names descending', 'ws', ['a'], 'name-desc', {}, null, 'z0 m0 a0 p1 c1'],
    ['custom order at the top of the primary root', 'ws', [], 'custom', { root: ['z'] }, null, 'z0 a0 m0'],
    ['custom order of a second root uses its own key', 'r2', [], 'custom', { root: ['z'], 'root-r2': [] }, null, 'o0'],
    ['hoisted: rows start below the folder at depth 0', 'ws', ['a'], 'name-asc', {}, 'a', 'c0 p0'],
  ] as const)('%s', (_n, rootId, expanded, sortOrder, custom, startId, want) => {
    const out = flattenRoot(maps, {
      rootId, primaryRootId: 'ws', settings: { ...DEFAULT_FOLDER_SETTINGS, sortOrder }, customFolderOrder: custom as unknown as Record<string, string[]>,
      isExpanded: (id) => (expanded as readonly string[]).includes(id), startId,
    });
    expect(rows(out)).toBe(want);
  });

  it('a re-walk after a change of expansion, order or custom order gives the rows of a fresh flattening', () => {
    const fresh = () => buildTreeMaps(dirs, [canvas('c', 'board.lumora-canvas', 'a')]);
    const kept = fresh();
    const custom = { root: ['m'] };
    const steps: Array<[FolderSortOrder, string[], Record<string, string[]>]> = [
      ['name-asc', [], custom], ['name-asc', ['a'], custom], ['custom', ['a'], custom], ['custom', ['a'], { root: ['z', 'a'] }],
      ['name-desc', ['a'], custom], ['name-asc', [], custom],
    ];
    for (const [sortOrder, expanded, order] of steps) {
      const o = { rootId: 'ws', primaryRootId: 'ws', settings: { ...DEFAULT_FOLDER_SETTINGS, sortOrder }, customFolderOrder: order, isExpanded: (id: string) => expanded.includes(id) };
      expect(rows(flattenRoot(kept, o)), `${sortOrder} ${expanded.join()} ${JSON.stringify(order)}`).toBe(rows(flattenRoot(fresh(), o)));
    }
  });

  it('marks folders with tree children and their counts', () => {
    const out = flattenRoot(maps, { rootId: 'ws', primaryRootId: 'ws', settings: DEFAULT_FOLDER_SETTINGS, customFolderOrder: {}, isExpanded: () => false, counts: { a: 7 } });
    expect(out.find((n) => n.id === 'a')).toMatchObject({ hasTreeChildren: true, childCount: 7, expanded: false, type: 'directory' });
    expect(out.find((n) => n.id === 'z')).toMatchObject({ hasTreeChildren: false, childCount: 0 });
  });

  it('stops at a parent cycle instead of hanging', () => {
    const out = flattenRoot(maps, { rootId: 'ws', primaryRootId: 'ws', settings: DEFAULT_FOLDER_SETTINGS, customFolderOrder: {}, isExpanded: () => true, startId: 'x' });
    expect(rows(out)).toBe('y0 x1');
  });

  it('lists a folder loaded twice once, even when the second copy sits below the first', () => {
    const twice = buildTreeMaps([dir('t', 'Top', null), dir('u', 'Under', 't'), dir('t', 'Top', 'u')], []);
    const out = flattenRoot(twice, { rootId: 'ws', primaryRootId: 'ws', settings: DEFAULT_FOLDER_SETTINGS, customFolderOrder: {}, isExpanded: () => true });
    expect(rows(out)).toBe('t0 u1');
  });

  it('hoist ancestors run from the top down; unknown or deleted folders give none', () => {
    expect(hoistAncestorsOf(maps, 'p')).toEqual([{ id: 'a', name: 'apple' }, { id: 'p', name: 'Pear' }]);
    expect(hoistAncestorsOf(maps, 'gone')).toEqual([]);
    expect(hoistAncestorsOf(maps, 'c')).toEqual([]);
    expect(ancestorIds(maps, 'c')).toEqual(['a']);
  });

  it('groups count filters by mode, without repeats, sorted', () => {
    expect(countFilterSets([
      { sortOrder: 'name-asc', countMode: 'total', countFilter: 'images' },
      { sortOrder: 'name-asc', countMode: 'children', countFilter: 'all' },
      { sortOrder: 'name-asc', countMode: 'total', countFilter: 'canvases' },
      { sortOrder: 'name-asc', countMode: 'total', countFilter: 'images' },
    ])).toEqual({ descendant: ['canvases', 'images'], children: ['all'] });
  });

  it('"Collapse all" leaves the Smart Folders flag out of the expanded test', () => {
    expect(anyExpanded({ 'expanded-smart-folders': true, 'nav-root-expanded-ws': true })).toBe(false);
    expect(anyExpanded({ 'expanded-a': true })).toBe(true);
    expect(anyExpanded({ 'expanded-a': false })).toBe(false);
  });
});

describe('tree row indentation', () => {
  it.each([
    [0, 'decaying', 14, 0], [4, 'decaying', 14, 56], [8, 'decaying', 14, 96], [10, 'decaying', 14, 108],
    [10, 'flat', 14, 140], [-1, 'flat', 14, 0], [5, 'decaying', 20, 80 + 14],
  ] as const)('depth %i %s size %i → %i px', (depth, mode, size, px) => {
    expect(treeIndentOffset(depth, { mode, baseStep: size })).toBe(px);
  });

  it.each([
    // depth, inline, expandable → padding, chevron, column
    [0, false, true, 8, 4, 0],
    [2, false, false, 36, 32, 0],
    [0, true, true, 28, 4, 20],
    [0, true, false, 8, 4, 0],
    [1, true, false, 42, 18, 20],
  ] as const)('row geometry at depth %i inline %s expandable %s', (depth, inline, expandable, pad, chev, col) => {
    const g = rowGeometry(depth, { inline, expandable });
    expect([g.paddingLeft, g.chevronLeft, g.chevronColumn]).toEqual([pad, chev, col]);
  });

  it('draws one guide per level above the row', () => {
    expect(rowGeometry(2, { inline: false, expandable: false, guides: true }).guides).toEqual([15, 29]);
    expect(rowGeometry(2, { inline: true, expandable: false, guides: true }).guides).toEqual([15, 29]);
    expect(rowGeometry(0, { inline: false, expandable: false, guides: true }).guides).toEqual([]);
  });
});

describe('virtual tree window', () => {
  it.each([
    ['top of a long list', 20_000, 0, 0, 640, [0, 27]],
    ['middle, list below a header', 20_000, 32_000, 100, 640, [990, 1017]],
    ['unknown viewport height reads as 600', 20_000, 0, 0, null, [0, 25]],
    ['short list', 3, 0, 0, 640, [0, 3]],
    ['scrolled past the end', 10, 5_000, 0, 640, [10, 10]],
  ] as const)('%s', (_n, count, scrollTop, listOffset, viewport, want) => {
    expect(visibleRange({ count, rowHeight: 32, scrollTop, listOffset, viewport, buffer: 200 })).toEqual(want);
  });

  it('finds the end of each row\'s visible subtree', () => {
    expect(subtreeEnds([{ depth: 0 }, { depth: 1 }, { depth: 2 }, { depth: 1 }, { depth: 0 }, { depth: 1 }])).toEqual([3, 2, 2, 3, 5, 5]);
  });
});
