import { describe, expect, it } from 'vitest';
import {
  captionBlockHeight, countSettingsOf, directoryGridSettings, getFolderSortOrder, parseCustomFolderOrder, parseWorkspaceGridSettings,
  preferencesWithGrid, preferencesWithoutGrid, readSmartFolderList, reorderList, resolveGridSettings, rootOrderKey, sortFolderItems,
  smallTileSize, withFolderSortOrder, GRID_DEFAULTS,
} from './folderSettings';
import { onRoot } from './useFolderSettings';

const a = { id: 'a', name: 'alpha', createdAt: '2024-01-03T00:00:00.000Z', updatedAt: '2024-02-01T00:00:00.000Z' };
const b = { id: 'b', name: 'Beta', createdAt: '2024-01-01T00:00:00.000Z', updatedAt: '2024-03-01T00:00:00.000Z' };
const c = { id: 'c', name: 'gamma', createdAt: '2024-01-02T00:00:00.000Z', updatedAt: '2024-01-01T00:00:00.000Z' };
const ids = (list: Array<{ id: string }>) => list.map((x) => x.id).join('');

describe('sortFolderItems', () => {
  it.each([
    ['name-asc', {}, null, 'root', 'abc'],
    ['name-desc', {}, null, 'root', 'cba'],
    ['created-asc', {}, null, 'root', 'bca'],
    ['created-desc', {}, null, 'root', 'acb'],
    ['updated-asc', {}, null, 'root', 'cab'],
    ['updated-desc', {}, null, 'root', 'bac'],
    ['custom', { p: ['b', 'a'] }, 'p', 'root', 'bac'],
    ['custom', {}, 'p', 'root', 'abc'],
    // unlisted items follow the listed ones, by name; unknown ids in the list are ignored
    ['custom', { p: ['gone', 'c'] }, 'p', 'root', 'cab'],
    // no parent: the root key names the list
    ['custom', { root: ['c', 'b', 'a'], 'root-r2': ['a', 'c'] }, null, 'root', 'cba'],
    ['custom', { root: ['c', 'b', 'a'], 'root-r2': ['a', 'c'] }, null, 'root-r2', 'acb'],
    ['unknown-order', {}, null, 'root', 'abc'],
  ])('%s %j parent %s key %s → %s', (order, custom, parent, key, want) => {
    expect(ids(sortFolderItems([c, a, b], order, custom, parent, key))).toBe(want);
  });

  it('returns short lists as they are and leaves the input alone', () => {
    const one = [a];
    expect(sortFolderItems(one, 'name-desc', {}, null)).toBe(one);
    const input = [c, a, b];
    sortFolderItems(input, 'name-asc', {}, null);
    expect(ids(input)).toBe('cab');
  });

  it('names the top-level keys by root', () => {
    expect(rootOrderKey('ws', 'ws')).toBe('root');
    expect(rootOrderKey(null, 'ws')).toBe('root');
    expect(rootOrderKey('r2', 'ws')).toBe('root-r2');
  });
});

describe('folder sort order per root', () => {
  const ws = { id: 'ws', folderSortOrder: 'updated-desc' as const, folderSortOrders: JSON.stringify({ r2: 'name-desc' }) };
  it.each([
    [ws, 'ws', 'updated-desc'],
    [ws, 'r2', 'name-desc'],
    [ws, 'r3', 'name-asc'],
    [{ ...ws, folderSortOrders: JSON.stringify({ ws: 'created-asc' }) }, 'ws', 'created-asc'],
    [{ ...ws, folderSortOrders: '{broken' }, 'ws', 'updated-desc'],
    [{ id: 'ws', folderSortOrders: JSON.stringify({ r2: 'sideways' }) }, 'r2', 'name-asc'],
    [null, 'ws', 'name-asc'],
  ])('%j root %s → %s', (workspace, root, want) => {
    expect(getFolderSortOrder(workspace, root)).toBe(want);
  });

  it('writes one entry and keeps the others', () => {
    expect(JSON.parse(withFolderSortOrder(ws, 'ws', 'custom'))).toEqual({ r2: 'name-desc', ws: 'custom' });
  });

  it('reads count settings with the primary root falling back to the older keys', () => {
    const store: Record<string, unknown> = { 'folderCountMode-ws': 'total', 'folderCountFilter-ws': 'images', 'folderCountMode-ws-r2': 'bogus' };
    expect(countSettingsOf((k) => store[k], 'ws', 'ws')).toEqual({ countMode: 'total', countFilter: 'images' });
    expect(countSettingsOf((k) => store[k], 'ws', 'r2')).toEqual({ countMode: 'children', countFilter: 'all' });
    store['folderCountMode-ws-ws'] = 'children';
    expect(countSettingsOf((k) => store[k], 'ws', 'ws').countMode).toBe('children');
  });

  it('reads the custom order map, null only for unreadable text', () => {
    expect(parseCustomFolderOrder(null)).toEqual({});
    expect(parseCustomFolderOrder('{"p":["a",3,"b"],"q":"x"}')).toEqual({ p: ['a', 'b'] });
    expect(parseCustomFolderOrder('[oops')).toBeNull();
  });
});

describe('grid settings', () => {
  it.each([
    ['nothing anywhere', null, null, null, { settings: GRID_DEFAULTS, source: 'default', explicit: false }],
    ['workspace only', null, null, '{"gap":4,"layoutMode":"sideways","captionFields":["name","nope","name","fileSize"]}',
      { settings: { ...GRID_DEFAULTS, gap: 4, captionFields: ['name', 'fileSize'] }, source: 'workspace', explicit: true }],
    ['unreadable workspace', null, null, '{bad', { settings: GRID_DEFAULTS, source: 'default', explicit: false }],
    ['folder over workspace', 'directory', '{"gridSettings":{"imageSize":320}}', '{"gap":4}',
      { settings: { ...GRID_DEFAULTS, gap: 4, imageSize: 320 }, source: 'directory', explicit: false }],
    ['unreadable folder preferences', 'directory', '{nope', '{"gap":4}', { settings: { ...GRID_DEFAULTS, gap: 4 }, source: 'workspace', explicit: false }],
    ['smart folder with captions', 'smartFolder', { captionFields: ['path'] }, null,
      { settings: { ...GRID_DEFAULTS, captionFields: ['path'] }, source: 'smartFolder', explicit: true }],
    ['smart folder with an empty object', 'smartFolder', {}, '{"padding":0}', { settings: { ...GRID_DEFAULTS, padding: 0 }, source: 'workspace', explicit: false }],
  ] as const)('%s', (_name, kind, view, wsText, want) => {
    const viewSettings = kind === 'directory' ? directoryGridSettings(view) : kind === 'smartFolder'
      ? (Object.keys(view as object).length > 0 ? (view as object) : null) : null;
    const raw = (() => { try { return wsText ? JSON.parse(wsText) as Record<string, unknown> : null; } catch { return null; } })();
    const r = resolveGridSettings({
      view: viewSettings, viewKind: kind, workspace: parseWorkspaceGridSettings(wsText),
      workspaceRaw: raw && Array.isArray(raw.captionFields) ? { captionFields: [] } : null,
    });
    expect(r.settings).toEqual(want.settings);
    expect(r.source).toBe(want.source);
    expect(r.captionFieldsExplicit).toBe(want.explicit);
    expect(r.parentSettings).toEqual(kind ? { ...GRID_DEFAULTS, ...(parseWorkspaceGridSettings(wsText) ?? {}) } : GRID_DEFAULTS);
  });

  it.each([[200, 150], [320, 240], [107, 80], [80, 80], [50, 80], [201, 151]])('a side panel tile of a grid at %d px is %d px', (size, want) => {
    expect(smallTileSize(size)).toBe(want);
  });

  it('merges a folder patch into its own settings and keeps its other preferences', () => {
    const text = preferencesWithGrid('{"sortOrder":"custom","gridSettings":{"gap":2}}', { imageSize: 100 });
    expect(JSON.parse(text)).toEqual({ sortOrder: 'custom', gridSettings: { gap: 2, imageSize: 100 } });
  });

  it.each([
    ['{"gridSettings":{"gap":2}}', null],
    ['{"gridSettings":{"gap":2},"quickPreview":true}', '{"quickPreview":true}'],
    [null, null],
  ])('reset of %s stores %s', (before, after) => {
    expect(preferencesWithoutGrid(before)).toBe(after);
  });

  it.each([
    [[], 0], [['name'], 16], [['name', 'fileSize'], 32], [['name', 'path'], 32],
    [['name', 'path', 'dimensions', 'itemCount'], 48], [['dimensions'], 16],
  ])('caption block of %j is %i px', (fields, px) => {
    expect(captionBlockHeight(fields)).toBe(px);
  });
});

describe('smart-folder list and top-level roots', () => {
  it('reads only arrays of records', () => {
    expect(readSmartFolderList('{"a":1}')).toEqual([]);
    expect(readSmartFolderList('[nope')).toEqual([]);
    expect(readSmartFolderList('[{"id":"x","name":"X"},3,null]')).toEqual([{ id: 'x', name: 'X' }]);
  });

  it.each([
    [0, 2, 'bca'], [2, 0, 'cab'], [1, 1, 'abc'], [-1, 0, null], [0, 3, null],
  ])('moves %i to %i → %s', (from, to, want) => {
    const out = reorderList(['a', 'b', 'c'], from, to);
    expect(out ? out.join('') : null).toBe(want);
  });

  it('keeps the top level on its root, rootless items on the primary root', () => {
    const list = [{ id: '1', rootId: 'ws' }, { id: '2', rootId: null }, { id: '3', rootId: 'r2' }];
    expect(ids(onRoot(list, 'ws', 'ws'))).toBe('12');
    expect(ids(onRoot(list, null, 'ws'))).toBe('12');
    expect(ids(onRoot(list, 'r2', 'ws'))).toBe('3');
  });
});
