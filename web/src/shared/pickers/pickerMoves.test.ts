import { describe, expect, it } from 'vitest';
import type { Entity } from '../../libs/schema';
import { bulkMovePickerOptions, itemsLabel } from './pickerMoves';

const e = (id: string, kind: string, parentId: string | null, rootId: string | null = null) => ({ id, kind, parentId, rootId } as Entity);

describe('bulk move picker options', () => {
  it.each([
    ['one parent: disabled and preselected; folders hidden', [e('a', 'file', 'p'), e('b', 'directory', 'p')], { excludeIds: ['b'], disabledIds: ['p'], initialSelectedId: 'p' }],
    ['top level of the primary root: the root marker disabled', [e('a', 'file', null), e('b', 'file', null)], { excludeIds: [], disabledIds: ['__workspace_root__'], initialSelectedId: null }],
    ['top level of another root: that root disabled', [e('a', 'file', null, 'r2')], { excludeIds: [], disabledIds: ['r2'], initialSelectedId: null }],
    ['top level of two roots: nothing disabled', [e('a', 'file', null, 'r2'), e('b', 'file', null)], { excludeIds: [], disabledIds: [], initialSelectedId: null }],
    ['two parents: nothing disabled', [e('a', 'file', 'p'), e('b', 'file', 'q')], { excludeIds: [], disabledIds: [], initialSelectedId: null }],
  ])('%s', (_name, list, expected) => {
    expect(bulkMovePickerOptions(list, 'ws')).toEqual(expected);
  });

  it('names the count', () => {
    expect([itemsLabel(1), itemsLabel(3)]).toEqual(['1 item', '3 items']);
  });
});
