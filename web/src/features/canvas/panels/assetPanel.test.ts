import { describe, expect, it } from 'vitest';
import type { Entity } from '../../../libs/schema';
import { ancestorsOf, clampPanelWidth, parseDraggedAssets } from './AssetPanel';

const dir = (id: string, parentId: string | null) => ({ id, name: id.toUpperCase(), parentId, kind: 'directory' }) as unknown as Entity;

describe('asset panel', () => {
  it.each([
    ['a top folder has none', 'a', []],
    ['a deep folder lists them top-most first', 'c', ['a', 'b']],
    ['a loop in the parents ends the walk', 'x', ['y']],
    ['an unknown folder has none', 'zz', []],
  ])('ancestors: %s', (_n, id, want) => {
    const dirs = [dir('a', null), dir('b', 'a'), dir('c', 'b'), dir('x', 'y'), dir('y', 'x')];
    expect(ancestorsOf(dirs, id).map((d) => d.id)).toEqual(want);
  });

  it.each([
    [360, 1280, 360], [100, 1280, 280], [2000, 1280, 1024], [500, 300, 280],
  ])('width %d in an editor %d wide is %d', (w, editor, want) => { expect(clampPanelWidth(w, editor)).toBe(want); });

  it.each([
    ['images with and without sizes', '[{"entityId":"a","width":40,"height":30},{"entityId":"b","width":0}]', [{ entityId: 'a', width: 40, height: 30 }, { entityId: 'b' }]],
    ['not JSON', 'file:///etc/passwd', []],
    ['not a list', '{"entityId":"a"}', []],
    ['entries without an id are dropped', '[{"id":"a"},null,{"entityId":"b"}]', [{ entityId: 'b' }]],
  ])('a drop of %s', (_n, text, want) => { expect(parseDraggedAssets(text)).toEqual(want); });
});
