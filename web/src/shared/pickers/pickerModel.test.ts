import { describe, expect, it } from 'vitest';
import type { Entity } from '../../libs/schema';
import {
  buildPickerTree, folderCheckState, folderKey, hiddenSet, isIncluded, rootCheckState, rootKey, searchFolders, toggleFolder, toggleRoot,
  withRecentPick, type RecursiveSelection,
} from './pickerModel';

const dir = (id: string, name: string, parentId: string | null, path: string, rootId: string | null = null): Entity =>
  ({ id, kind: 'directory', name, parentId, path, rootId });
// ws: Art/(Hands/(Left), Feet), Zoo ; r2: Other
const dirs = [
  dir('art', 'Art', null, '/'), dir('hands', 'Hands', 'art', '/Art'), dir('left', 'Left', 'hands', '/Art/Hands'), dir('feet', 'Feet', 'art', '/Art'),
  dir('zoo', 'Zoo', null, '/'), dir('other', 'Other', null, '/', 'r2'),
];
const roots = [{ id: 'ws', path: '/pics', alias: null }, { id: 'r2', path: '/more', alias: 'More' }];
const key = (id: string) => folderKey(dirs.find((d) => d.id === id)!, 'ws');
const empty = (): RecursiveSelection => ({ included: new Set(), excluded: new Set() });
const state = (sel: RecursiveSelection, id: string) => folderCheckState(key(id), sel.included, sel.excluded);

describe('folder picker tree', () => {
  it('hides an excluded folder with its whole subtree, also from search', () => {
    const hidden = hiddenSet(dirs, ['hands']);
    expect([...hidden].sort()).toEqual(['hands', 'left']);
    expect(searchFolders(dirs, hidden, 'LEF')).toEqual([]);
    expect(searchFolders(dirs, hidden, 'e').map((d) => d.id)).toEqual(['feet', 'other']);
  });

  it('puts root nodes first, their folders below, only expanded folders opened', () => {
    const tree = buildPickerTree({ directories: dirs, canvases: [], excludeIds: [], roots, isExpanded: (id) => id === 'art', isRootCollapsed: (id) => id === 'r2' });
    expect(tree.nodes.map((n) => `${n.id}${n.depth}`).join(' ')).toBe('ws0 art1 feet2 hands2 zoo1 r20');
    expect(tree.nodes.find((n) => n.id === 'art')?.childCount).toBe(2);
    expect(tree.nodes.find((n) => n.id === 'r2')).toMatchObject({ type: 'root', expanded: false, hasTreeChildren: true });
  });

  it('keys folders by root and full path', () => {
    expect(key('left')).toBe('ws /Art/Hands/Left');
    expect(key('other')).toBe('r2 /Other');
    expect(rootKey('ws')).toBe('ws ');
  });
});

describe('recursive include and exclude', () => {
  it('unchecking a subfolder of a chosen folder makes it mixed and excludes the subfolder; checking again removes the exclusion', () => {
    let sel = toggleFolder(empty(), key('art'));
    expect([state(sel, 'art'), state(sel, 'hands'), state(sel, 'left')]).toEqual([true, true, true]);
    sel = toggleFolder(sel, key('hands'));
    expect([...sel.excluded]).toEqual([key('hands')]);
    expect([state(sel, 'art'), state(sel, 'hands'), state(sel, 'left'), state(sel, 'feet')]).toEqual(['mixed', false, false, true]);
    sel = toggleFolder(sel, key('hands'));
    expect([...sel.excluded]).toEqual([]);
    expect(state(sel, 'art')).toBe(true);
  });

  it('choosing a parent after a child drops the child\'s own entry', () => {
    let sel = toggleFolder(empty(), key('left'));
    expect(state(sel, 'art')).toBe('mixed');
    sel = toggleFolder(sel, key('art'));
    expect([...sel.included]).toEqual([key('art')]);
  });

  it('does not let "/Art" cover "/Artwork"', () => {
    expect(isIncluded('ws /Artwork', new Set(['ws /Art']), new Set())).toBe(false);
    expect(isIncluded('ws /Art/Hands', new Set(['ws /Art']), new Set())).toBe(true);
    expect(isIncluded('ws /Art/Hands/Left', new Set(['ws /Art', 'ws /Art/Hands/Left']), new Set(['ws /Art/Hands']))).toBe(true);
  });

  it('roots: chosen with an exclusion on them is mixed; a checked top-level folder makes the root mixed; clicking drops the root\'s entries', () => {
    let sel = toggleRoot(empty(), 'ws', false);
    expect(state(sel, 'hands')).toBe(true);
    expect(state(sel, 'other')).toBe(false);
    sel = toggleFolder(sel, key('zoo'));
    expect(rootCheckState('ws', sel, [])).toBe('mixed');
    // A mixed root turns on: its exclusion goes; a checked root turns off.
    sel = toggleRoot(sel, 'ws', false);
    expect([[...sel.included], [...sel.excluded]]).toEqual([['ws '], []]);
    sel = toggleRoot(sel, 'ws', true);
    expect([...sel.included, ...sel.excluded]).toEqual([]);
    sel = toggleFolder(sel, key('zoo'));
    expect(rootCheckState('ws', sel, [state(sel, 'art'), state(sel, 'zoo')])).toBe('mixed');
    expect(rootCheckState('r2', sel, [state(sel, 'other')])).toBe(false);
  });
});

describe('recent picks', () => {
  it('puts the pick first, once, keeps five, per workspace', () => {
    let map = withRecentPick(undefined, 'ws', 'a');
    for (const id of ['b', 'c', 'd', 'e', 'f', 'c']) map = withRecentPick(map, 'ws', id);
    map = withRecentPick(map, 'other', 'z');
    expect(map).toEqual({ ws: ['c', 'f', 'e', 'd', 'b'], other: ['z'] });
  });
});
