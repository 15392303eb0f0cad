import { beforeEach, describe, expect, it } from 'vitest';
import { workspaceStore } from '../stores/workspaceStore';
import type { Entity, Workspace } from './schema';
import {
  contentBaseFor, displayOriginalUrl, displayPath, effectiveSort, entityItem, importTargetOf, parseRoots, rootLabel, sortSpecFor, thumbnailUrl,
  type RootEntry,
} from './roots';

const ws = (roots: string | null): Workspace =>
  ({ id: 'w1', kind: 'workspace', userId: 'u', name: 'W', rootPath: '/art/', roots, createdAt: '', updatedAt: '' }) as Workspace;

beforeEach(() => workspaceStore.getState().setWorkspace(undefined));

describe('roots', () => {
  it.each([null, '', '[]', 'not json'])('falls back to one root for roots %j', (text) => {
    expect(parseRoots(ws(text))).toEqual([{ id: 'w1', path: '/art', alias: null }]);
  });

  it('reads a root list, normalising paths', () => {
    expect(parseRoots(ws('[{"id":"w1","path":"/art/"},{"id":"r2","path":"/more//refs","alias":"Refs"}]')))
      .toEqual([{ id: 'w1', path: '/art', alias: null }, { id: 'r2', path: '/more/refs', alias: 'Refs' }]);
  });

  it('labels clashing base names with their parent folder', () => {
    const a: RootEntry = { id: 'a', path: '/d/Refs/Art', alias: null };
    const b: RootEntry = { id: 'b', path: '/e/Backup/Art', alias: null };
    expect([rootLabel(a, [a, b]), rootLabel(b, [a, b])]).toEqual(['Art (Refs)', 'Art (Backup)']);
    const aliased = { ...a, alias: ' Mine ' };
    expect([rootLabel(aliased, [aliased, b]), rootLabel(b, [aliased, b])]).toEqual(['Mine', 'Art']);
  });

  it('shows paths with the root label only when there are several roots', () => {
    const one = [{ id: 'w1', path: '/art', alias: null }];
    const two = [...one, { id: 'r2', path: '/x/more', alias: null }];
    expect(displayPath(one, 'w1', '/sub')).toBe('/sub');
    expect(displayPath(two, 'r2', '/')).toBe('more');
    expect(displayPath(two, 'r2', '/sub')).toBe('more/sub');
  });

  it('classifies import targets', () => {
    const roots = [{ id: 'w1', path: '/a', alias: null }, { id: 'r2', path: '/b', alias: null }];
    expect([null, 'w1', 'r2', 'f9'].map((id) => importTargetOf(id, roots))).toEqual([
      { kind: 'primary-root' }, { kind: 'primary-root' }, { kind: 'root', rootId: 'r2' }, { kind: 'folder', folderId: 'f9' },
    ]);
  });

  it('finds content bases through the open workspace', () => {
    expect(contentBaseFor('/art', { rootId: 'r2' })).toBe('/art');
    workspaceStore.getState().setWorkspace(ws('[{"id":"w1","path":"/art"},{"id":"r2","path":"/more"}]'));
    expect(contentBaseFor('/art', { rootId: 'r2' })).toBe('/more');
    expect(contentBaseFor('/art', { rootId: 'w1' })).toBe('/art');
    expect(contentBaseFor('/art', { rootId: 'gone' })).toBe('/art');
  });
});

describe('addresses', () => {
  it('shards thumbnails by the id and adds the version', () => {
    const url = thumbnailUrl('/data', 'ab12cd', 'png', '2024');
    expect(url).toBe('/thumb/' + encodeURIComponent('/data/lumora-thumbnails/ab/12/ab12cd.png') + '?v=2024');
    expect(thumbnailUrl('/data', 'abc')).toBe('/thumb/' + encodeURIComponent('/data/lumora-thumbnails/abc.webp'));
  });

  it('shows HEIC and RAW originals through their HQ proxy', () => {
    expect(displayOriginalUrl('/art', '/data', '/', 'IMG.CR2', 'ab12x', null)).toBe('/thumb/' + encodeURIComponent('/data/lumora-thumbnails/ab/12/ab12x_hq.jpg'));
    expect(displayOriginalUrl('/art', '/data', '/s', 'a #1.png', 'ab12x', 'v 1')).toBe('/original/' + encodeURIComponent('/art/s/a #1.png') + '?v=v%201');
    // The webview decodes no TIFF: the back end's rendition stands in for the original.
    expect(displayOriginalUrl('/art', '/data', '/s', 'temple-137.TIF', 'ab12x', 'v1')).toBe('/rendition/' + encodeURIComponent('/art/s/temple-137.TIF') + '?v=v1');
    expect(displayOriginalUrl('/art', '/data', '/s', 'tiff.png', 'ab12x', null)).toBe('/original/' + encodeURIComponent('/art/s/tiff.png'));
  });

  it('turns entities into grid items', () => {
    const canvas = entityItem({ id: 'c1234', kind: 'file', fileType: 'canvas', name: 'Board.lumora-canvas' } as Entity, '/art', '/data');
    expect(canvas).toMatchObject({ type: 'canvas', name: 'Board' });
    const image = entityItem({ id: 'i1234', kind: 'file', fileType: 'image', name: 'a.png', path: '/', width: 0, thumbnailExt: 'jpg', updatedAt: 't' } as Entity, '/art', '/data');
    expect(image).toMatchObject({ type: 'image', width: 300, height: 300 });
    expect(image && 'url' in image && image.url).toBe('/thumb/' + encodeURIComponent('/data/lumora-thumbnails/i1/23/i1234.jpg') + '?v=t');
    expect(entityItem({ id: 't', kind: 'tag' }, '/art', '/data')).toBeNull();
  });
});

describe('sorting', () => {
  it.each([
    ['date-asc', { field: 'createdAt', direction: 'asc' }], ['edited-desc', { field: 'updatedAt', direction: 'desc' }],
    ['size-asc', { field: 'sizeInBytes', direction: 'asc' }], ['random', { field: 'createdAt', direction: 'desc' }],
    ['relevance', { field: 'relevance', direction: 'desc' }],
  ])('%s', (option, spec) => {
    expect(sortSpecFor(option)).toEqual(spec);
  });

  it('drops relevance without a query and prefers colour matching', () => {
    expect(effectiveSort({ userSort: { field: 'relevance', direction: 'desc' }, hasQuery: false, hasColorFilter: false })).toEqual({ field: 'createdAt', direction: 'desc' });
    expect(effectiveSort({ hasQuery: true, hasColorFilter: true })).toEqual({ field: 'colorMatch', direction: 'asc' });
    expect(effectiveSort({ hasQuery: true, hasColorFilter: false })).toEqual({ field: 'relevance', direction: 'desc' });
  });
});
