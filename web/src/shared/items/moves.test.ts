import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeInvokeModule } from '../../test/fakeBridge';
import { navigatorLockGuard } from '../../stores/navigatorLock';
import { useAppStore } from '../../stores/appStore';
import { folderDestination, moveEntities, originalOf, undoMove } from './moves';
import { expandFoldersForTrash, restoreEntities, trashEntities } from './trash';
import { row, ROOT, setUpLibrary, WS, type Library } from './library.testkit';

vi.mock('../../platform/invoke', () => fakeInvokeModule());

let lib: Library;
beforeEach(() => {
  lib = setUpLibrary([
    row('a', 'directory', '/', 'a'),
    row('ab', 'directory', '/', 'ab'),
    row('dest', 'directory', '/', 'dest'),
    row('x', 'file', '/a', 'x.jpg', { parentId: 'a', fileType: 'image' }),
    row('y', 'file', '/a', 'y.jpg', { parentId: 'a', fileType: 'image' }),
    row('z', 'file', '/a', 'z.jpg', { parentId: 'a', fileType: 'image' }),
    row('deep', 'file', '/a/sub', 'd.jpg', { fileType: 'image' }),
    row('other', 'file', '/ab', 'o.jpg', { parentId: 'ab', fileType: 'image' }),
    row('r2', 'file', '/a', 'x.jpg', { rootId: 'root2', fileType: 'image' }),
  ]);
});

const files = () => ['x', 'y', 'z'].map((id) => lib.rows.get(id)!);
const dest = () => folderDestination(lib.rows.get('dest')!);

describe('moveEntities and undoMove with failures at each step', () => {
  it.each([
    ['the first item', '/x.jpg', ['y', 'z']],
    ['a middle item', '/y.jpg', ['x', 'z']],
    ['the last item', '/z.jpg', ['x', 'y']],
  ])('%s failing on disk keeps its row and the rest still move', async (_n, failing, moved) => {
    lib.disk.failFrom.add(failing);
    const progress: string[] = [];
    const result = await moveEntities({ entities: files(), destDir: dest(), destPath: '/dest', workspaceId: WS, workspacePath: ROOT, onProgress: (i, n) => progress.push(`${i}/${n}`) });
    expect(result.succeeded.map((e) => e.id)).toEqual(moved);
    expect(result.failed).toHaveLength(1);
    expect(progress).toEqual(['0/3', '1/3', '2/3', '3/3']);
    const failedId = result.failed[0]!.entity.id;
    expect(lib.rows.get(failedId)).toMatchObject({ path: '/a', parentId: 'a' });
    for (const id of moved) expect(lib.rows.get(id)).toMatchObject({ path: '/dest', parentId: 'dest' });
    expect(navigatorLockGuard.getState().isLocked).toBe(false);
  });

  it('undo: a vanished item, a gone parent and a disk refusal each fail alone', async () => {
    const originals = files().map(originalOf);
    await moveEntities({ entities: files(), destDir: dest(), destPath: '/dest', workspaceId: WS, workspacePath: ROOT });
    lib.rows.delete('x');
    lib.disk.failFrom.add('/dest/z.jpg');
    const extra = { ...originalOf(lib.rows.get('other')!), id: 'other', parentId: 'gone' };
    const result = await undoMove({ originals: [...originals, extra], workspaceId: WS, workspacePath: ROOT });
    expect(result.succeeded.map((o) => o.id)).toEqual(['y']);
    expect(result.failed.map((f) => String(f.error instanceof Error ? f.error.message : f.error))).toEqual([
      'Item "x.jpg" no longer exists',
      'disk refused /art/dest/z.jpg',
      'Original parent for "o.jpg" no longer exists',
    ]);
    expect(lib.rows.get('y')).toMatchObject({ path: '/a', parentId: 'a' });
  });

  it.each([
    ['a row of that name in the destination', () => { lib.rows.set('taken', row('taken', 'file', '/dest', 'y.jpg', { parentId: 'dest' })); }, 'A file named "y.jpg" already exists in "dest"'],
    ['a file of that name on disk only', () => { lib.disk.add('/art/dest/y.jpg'); }, 'Destination already exists: /art/dest/y.jpg'],
    ['its file gone from disk', () => { lib.disk.remove('/art/a/y.jpg'); }, 'Source folder does not exist: /art/a/y.jpg'],
  ])('a file refused for %s keeps its row; the others move', async (_n, arrange, text) => {
    await arrange();
    const result = await moveEntities({ entities: files(), destDir: dest(), destPath: '/dest', workspaceId: WS, workspacePath: ROOT });
    expect(result.succeeded.map((e) => e.id)).toEqual(['x', 'z']);
    expect(result.failed.map((f) => (f.error as Error).message)).toEqual([text]);
    expect(lib.rows.get('y')).toMatchObject({ path: '/a', parentId: 'a' });
  });

  it.each([
    ['files of one batch', ['x', 'y']],
    ['a folder, moved on its own', ['ab']],
  ])('%s that moved count as moved when the folder preset cannot be written', async (_n, ids) => {
    lib.rows.set('dest', { ...lib.rows.get('dest')!, metadataPreset: JSON.stringify({ fields: { rating: 3 }, mergeMode: 'fill', enabled: true }) });
    lib.failCommand('db_get_one_by_id', 'preset read failed');
    const result = await moveEntities({ entities: ids.map((id) => lib.rows.get(id)!), destDir: dest(), destPath: '/dest', workspaceId: WS, workspacePath: ROOT });
    expect(result.failed).toEqual([]);
    expect(result.succeeded.map((e) => e.id)).toEqual(ids);
    for (const id of ids) expect(lib.rows.get(id)).toMatchObject({ path: '/dest', parentId: 'dest' });
  });

  it('a failed read before the renames fails every file of the batch and moves none', async () => {
    lib.failCommand('db_get_entities_by_ids', 'database busy');
    const result = await moveEntities({ entities: files(), destDir: dest(), destPath: '/dest', workspaceId: WS, workspacePath: ROOT });
    expect(result.succeeded).toEqual([]);
    expect(result.failed.map((f) => f.entity.id)).toEqual(['x', 'y', 'z']);
    expect(lib.disk.rename).not.toHaveBeenCalled();
  });

  it('a batch of files checks the destination, its names and the watcher once, not per file', async () => {
    const { bridge } = await import('../../test/fakeBridge');
    await moveEntities({ entities: files(), destDir: dest(), destPath: '/dest', workspaceId: WS, workspacePath: ROOT });
    expect(bridge.callsOf('pause_watching')).toHaveLength(1);
    expect(bridge.callsOf('add_import_ignore_paths')).toHaveLength(1);
    expect(bridge.callsOf('db_get_many_any')).toHaveLength(1);
    expect(bridge.callsOf('db_update_many')).toHaveLength(1);
    // The destination read, and the preset's read of it after the move.
    expect(bridge.callsOf('db_get_one_directory')).toHaveLength(2);
    expect(lib.disk.rename).toHaveBeenCalledTimes(3);
    expect(lib.snapshot().filter((s) => s.includes('/dest|'))).toHaveLength(3);
  });

  it('a large batch cancelled part way leaves each file moved with its row, or in place with its row', async () => {
    const many = Array.from({ length: 60 }, (_, i) => row(`m${i}`, 'file', '/a', `m${i}.jpg`, { parentId: 'a', fileType: 'image' }));
    for (const e of many) { lib.rows.set(e.id, e); lib.disk.add(`${ROOT}/a/${e.name}`); }
    const abort = new AbortController();
    const result = await moveEntities({
      entities: many, destDir: dest(), destPath: '/dest', workspaceId: WS, workspacePath: ROOT, signal: abort.signal,
      onProgress: (i) => { if (i === 5) abort.abort(); },
    });
    // The renames already under way when Cancel came still finish.
    expect(result.succeeded.length).toBeGreaterThanOrEqual(5);
    expect(result.succeeded.length).toBeLessThan(20);
    for (const e of many) {
      const moved = result.succeeded.some((s) => s.id === e.id);
      expect(lib.rows.get(e.id)).toMatchObject(moved ? { path: '/dest', parentId: 'dest' } : { path: '/a', parentId: 'a' });
      expect(lib.disk.paths.has(`${ROOT}/${moved ? 'dest' : 'a'}/${e.name}`)).toBe(true);
    }
  });

  it('undo skips items already under the given parent', async () => {
    const result = await undoMove({ originals: files().map(originalOf), workspaceId: WS, workspacePath: ROOT, skipIfParentEquals: 'a' });
    expect(result).toEqual({ succeeded: [], failed: [] });
    expect(lib.disk.rename).not.toHaveBeenCalled();
  });
});

describe('trash', () => {
  it('a folder takes its own descendants on its root only, not a sibling sharing the prefix', async () => {
    const list = await expandFoldersForTrash([lib.rows.get('a')!], WS);
    expect(list.map((e) => e.id).sort()).toEqual(['a', 'deep', 'x', 'y', 'z']);
  });

  it('soft-deletes the whole list in one call, clears expansion flags, and restores the same list', async () => {
    useAppStore.getState().setData('expanded-a', true);
    const { bridge } = await import('../../test/fakeBridge');
    const list = await trashEntities([lib.rows.get('a')!], WS);
    expect(bridge.callsOf('db_soft_delete_many')).toEqual([{ ids: list.map((e) => e.id) }]);
    expect(useAppStore.getState().getData('expanded-a')).toBe(false);
    expect(lib.snapshot()).toHaveLength(4);
    await restoreEntities(list, WS);
    expect(bridge.callsOf('db_restore_many')).toEqual([{ ids: list.map((e) => e.id) }]);
    expect(lib.snapshot()).toHaveLength(9);
  });

  it('from the trash page a folder takes its trashed descendants', async () => {
    for (const id of ['a', 'x', 'other']) lib.rows.get(id)!.deletedAt = '2026-12-16T00:00:00.000Z';
    const list = await expandFoldersForTrash([lib.rows.get('a')!], WS, true);
    expect(list.map((e) => e.id).sort()).toEqual(['a', 'x']);
  });
});
