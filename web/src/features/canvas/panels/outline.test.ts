import { describe, expect, it } from 'vitest';
import type { CanvasElement, CanvasLayer } from '../../../libs/canvasFormat';
import { deleteGroupText, dropElements, dropGroup, dropGroups, elementLabel, fullySelectedGroups, outlineRows } from './outline';

const root: CanvasLayer = { id: 'default', name: 'Root', parentId: null, index: 'a0', opacity: 1, blendMode: 'normal', visible: true, locked: false };
const group = (id: string, index: string, parentId: string | null = null, over: Partial<CanvasLayer> = {}): CanvasLayer => ({ ...root, id, name: id.toUpperCase(), index, parentId, ...over });
const rect = (id: string, index: string, layerId = 'default'): CanvasElement => ({
  id, type: 'shape', shape: 'rectangle', layerId, index, x: 0, y: 0, width: 50, height: 50, rotation: 0, locked: false, opacity: 1,
  style: { fillColor: '#fff', strokeColor: '#000', strokeWidth: 1 },
} as CanvasElement);
const text = (t: string): CanvasElement => ({ ...rect('t', 'a1'), type: 'text', text: t, fontSize: 20, fontFamily: 'Inter', color: '#000', align: 'left', verticalAlign: 'top', bold: false, italic: false } as unknown as CanvasElement);

describe('outline labels', () => {
  it.each([
    [text('Hello\nworld'), 'Hello world'],
    [text('  '), 'Text'],
    [text('abcdefghijklmnopqrstuvwxyz'), 'abcdefghijklmnopqrstuvwx…'],
    [{ ...rect('s', 'a1'), type: 'colorSwatch', color: '#3a8fe0' } as unknown as CanvasElement, 'Swatch #3A8FE0'],
    [{ ...rect('p', 'a1'), shape: 'polygon' } as CanvasElement, 'Polygon'],
    [{ ...rect('d', 'a1'), type: 'drawing' } as unknown as CanvasElement, 'Stroke'],
  ])('%#', (e, want) => { expect(elementLabel(e)).toBe(want); });
});

describe('outline rows', () => {
  it('front-most first, the root without a row, collapsed groups closed, group marks', () => {
    const layers = [root, group('g', 'a5'), group('h', 'a2', 'g'), group('c', 'a0', null, { expanded: false })];
    const elements = [rect('e1', 'a1'), rect('e9', 'a9'), rect('in', 'a1', 'g'), rect('deep', 'a1', 'h'), rect('hid', 'a1', 'c')];
    const rows = outlineRows(elements, layers, new Set(['in']));
    expect(rows.map((r) => `${r.depth}:${r.id}`)).toEqual(['0:e9', '0:g', '1:h', '2:deep', '1:in', '0:e1', '0:c']);
    const g = rows.find((r) => r.id === 'g');
    expect(g).toMatchObject({ hasSelected: true, allSelected: false });
  });
});

describe('outline drops', () => {
  const els = [rect('a', 'a1'), rect('b', 'a2'), rect('c', 'a3'), rect('x', 'a1', 'g')];
  const layers = [root, group('g', 'a5')];
  const order = (list: CanvasElement[], layer = 'default') => list.filter((e) => e.layerId === layer).sort((p, q) => (p.index < q.index ? 1 : -1)).map((e) => e.id);
  it.each([
    ['the last row to the top gap comes to the front', ['a'], { kind: 'gap', parent: 'default', above: null }, ['a', 'c', 'b']],
    ['between two rows', ['c'], { kind: 'gap', parent: 'default', above: 'b' }, ['b', 'c', 'a']],
    ['two together keep their order', ['a', 'c'], { kind: 'gap', parent: 'default', above: 'b' }, ['b', 'c', 'a']],
  ] as const)('%s', (_n, ids, target, want) => {
    expect(order(dropElements(els, layers, [...ids], target)!)).toEqual(want);
  });
  it('right after itself changes nothing', () => {
    expect(dropElements(els, layers, ['b'], { kind: 'gap', parent: 'default', above: 'c' })).toBeNull();
  });
  it('onto a group row: into it, in front of its elements', () => {
    const next = dropElements(els, layers, ['b'], { kind: 'group', id: 'g' })!;
    expect(order(next, 'g')).toEqual(['b', 'x']);
  });
  it('a group never goes into itself or its own sub-groups', () => {
    const ls = [root, group('g', 'a5'), group('h', 'a1', 'g')];
    expect(dropGroup(ls, 'g', { kind: 'group', id: 'h' })).toBeNull();
    expect(dropGroup(ls, 'g', { kind: 'gap', parent: 'h', above: null })).toBeNull();
    expect(dropGroup(ls, 'h', { kind: 'gap', parent: 'default', above: null })!.find((l) => l.id === 'h')).toMatchObject({ parentId: null });
    const into = dropGroup([...ls, group('k', 'a7')], 'k', { kind: 'group', id: 'g' })!;
    expect(into.find((l) => l.id === 'k')!.index > 'a1').toBe(true);
  });
  it('the delete confirmation names where the elements go', () => {
    expect(deleteGroupText(group('g', 'a1'))).toBe('"G" and its sub-groups will be removed. Elements inside will be moved to the canvas.');
    expect(deleteGroupText(group('h', 'a1', 'g'))).toBe('"H" and its sub-groups will be removed. Elements inside will be moved to the parent group.');
  });
});

describe('whole selected groups', () => {
  // g (a5) holds h (a1); k (a3) and m (a7) are top level
  const layers = [root, group('g', 'a5'), group('h', 'a1', 'g'), group('k', 'a3'), group('m', 'a7')];
  const els = [rect('g1', 'a1', 'g'), rect('h1', 'a1', 'h'), rect('k1', 'a1', 'k'), rect('m1', 'a1', 'm'), rect('free', 'a2')];
  it.each([
    ['a group with its sub-group, not the sub-group again', ['g1', 'h1'], ['g']],
    ['a sub-group alone', ['h1'], ['h']],
    ['half a group: none', ['g1'], []],
    ['two groups, in key order', ['m1', 'k1'], ['k', 'm']],
    ['an empty group never counts', [], []],
  ])('%s', (_n, ids, want) => { expect(fullySelectedGroups(els, layers, new Set(ids))).toEqual(want); });

  const layerOrder = (ls: ReturnType<typeof dropGroups>, parent: string | null) => ls!.layers.filter((l) => l.id !== 'default' && l.parentId === parent).sort((a, b) => (a.index < b.index ? 1 : -1)).map((l) => l.id);
  it('to the top gap: both in front, in their order; loose elements follow into the dragged group', () => {
    const next = dropGroups({ elements: els, layers }, ['k', 'm'], ['free'], { kind: 'gap', parent: 'default', above: null }, 'k');
    expect(layerOrder(next, null)).toEqual(['m', 'k', 'g']);
    expect(next!.elements.find((e) => e.id === 'free')!.layerId).toBe('k');
  });
  it('onto a group row: its front-most children, in their order', () => {
    const next = dropGroups({ elements: els, layers }, ['k', 'm'], [], { kind: 'group', id: 'g' }, 'k');
    expect(layerOrder(next, 'g')).toEqual(['m', 'k', 'h']);
  });
  it('never into one of the moving groups or their sub-groups', () => {
    expect(dropGroups({ elements: els, layers }, ['g', 'k'], [], { kind: 'group', id: 'h' }, 'g')).toBeNull();
    expect(dropGroups({ elements: els, layers }, ['g', 'k'], [], { kind: 'gap', parent: 'g', above: null }, 'g')).toBeNull();
  });
  it('a moving row above the gap gives way to the nearest one that stays', () => {
    // gap under m (moving): the groups land between the top and g
    const next = dropGroups({ elements: els, layers }, ['k', 'm'], [], { kind: 'gap', parent: 'default', above: 'm' }, 'k');
    expect(layerOrder(next, null)).toEqual(['m', 'k', 'g']);
  });
});
