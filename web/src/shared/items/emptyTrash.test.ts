import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Entity } from '../../libs/schema';
import { bridge, fakeInvokeModule } from '../../test/fakeBridge';
import { row, ROOT, setUpLibrary, WS, type Library } from './library.testkit';
import { emptyTrash, LIST_FOLDER_FROM, topLevelTrash, trashCounts } from './emptyTrash';

vi.mock('../../platform/invoke', () => fakeInvokeModule());

const GONE = '2026-12-18T10:00:00.000Z';
const dir = (id: string, path: string, name: string, extra: Partial<Entity> = {}) => row(id, 'directory', path, name, { deletedAt: GONE, ...extra });
const img = (id: string, path: string, name: string, extra: Partial<Entity> = {}) => row(id, 'file', path, name, { fileType: 'image', deletedAt: GONE, ...extra });
const canvas = (id: string, path: string, name: string) => row(id, 'file', path, name, { fileType: 'canvas', deletedAt: GONE });

describe('trash counting', () => {
  it.each<[string, Entity[], { total: number; folders: number; images: number; canvases: number }, string[]]>([
    ['a folder and its file count once', [dir('b', '/a', 'b'), img('x', '/a/b', 'x.png')], { total: 1, folders: 1, images: 0, canvases: 0 }, ['b']],
    ['a sibling folder sharing the name\'s start stays', [dir('b', '/a', 'b'), img('x', '/a/b', 'x.png'), img('y', '/a/bc', 'y.png')], { total: 2, folders: 1, images: 1, canvases: 0 }, ['b', 'y']],
    ['deeper items and nested trashed folders go with the outer folder', [dir('a', '/', 'a'), dir('b', '/a', 'b'), img('z', '/a/b/c', 'z.png'), canvas('k', '/a', 'Board.lumora-canvas')], { total: 1, folders: 1, images: 0, canvases: 0 }, ['a']],
    ['a folder at the top keeps a file named like it beside it', [dir('a', '/', 'a'), img('ab', '/ab', 'x.png'), img('top', '/', 'a.png')], { total: 3, folders: 1, images: 2, canvases: 0 }, ['a', 'ab', 'top']],
    ['items without a path stay', [dir('b', '/a', 'b'), { id: 'np', kind: 'file', workspaceId: WS, fileType: 'image', deletedAt: GONE } as Entity], { total: 2, folders: 1, images: 1, canvases: 0 }, ['b', 'np']],
    ['a folder of another content root takes nothing of this one', [dir('b', '/a', 'b', { rootId: 'r2' }), img('x', '/a/b', 'x.png'), img('x2', '/a/b', 'y.png', { rootId: 'r2' })], { total: 2, folders: 1, images: 1, canvases: 0 }, ['b', 'x']],
    ['images, canvases and other files', [img('i', '/', 'i.png'), canvas('c', '/', 'c.lumora-canvas'), row('v', 'file', '/', 'v.mp4', { fileType: 'video', deletedAt: GONE })], { total: 3, folders: 0, images: 1, canvases: 1 }, ['i', 'c', 'v']],
    ['nothing', [], { total: 0, folders: 0, images: 0, canvases: 0 }, []],
  ])('%s', (_name, items, counts, top) => {
    expect(trashCounts(items)).toEqual(counts);
    expect(topLevelTrash(items).map((e) => e.id)).toEqual(top);
  });
});

describe('emptying the trash', () => {
  let lib: Library;
  /** Paths the disk removal leaves in place (a read-only folder, say). */
  let stuck: Set<string>;
  const diskPath = (e: Entity) => `${ROOT}${e.path === '/' ? '' : e.path}/${e.name}`;

  function setUp(entities: Entity[]) {
    lib = setUpLibrary(entities, { dataPath: '/data' });
    stuck = new Set();
    bridge.on('hard_delete_files_from_disk', ({ items }) => {
      for (const item of items as Array<{ path: string; isDir: boolean }>) {
        for (const p of [...lib.disk.paths]) {
          if ((p === item.path || p.startsWith(item.path + '/')) && ![...stuck].some((s) => p === s || s.startsWith(p + '/'))) lib.disk.paths.delete(p);
        }
      }
      return null;
    });
    bridge.on('db_hard_delete_many', ({ ids }) => {
      for (const id of ids as string[]) lib.rows.delete(id);
      return null;
    });
  }
  const hardDeleted = () => (bridge.callsOf('db_hard_delete_many')[0]?.ids as string[] | undefined)?.slice().sort() ?? [];

  beforeEach(() => setUp([]));

  it('removes every trashed file and folder, then every row, reading the whole trash again', async () => {
    setUp([dir('b', '/a', 'b'), img('x', '/a/b', 'x.png'), img('y', '/a/bc', 'y.png'), row('live', 'file', '/', 'keep.png', { fileType: 'image' })]);
    expect(await emptyTrash(lib.workspace())).toEqual({ deleted: 3, kept: 0 });
    expect(bridge.callsOf('db_get_trash')).toEqual([{ workspaceId: WS }]);
    const [sent] = bridge.callsOf('hard_delete_files_from_disk');
    expect(sent!.thumbBase).toBe('/data');
    expect((sent!.items as Array<{ path: string; isDir: boolean; entityId: string }>).map((i) => `${i.entityId}:${i.path}:${i.isDir}`).sort())
      .toEqual(['b:/art/a/b:true', 'x:/art/a/b/x.png:false', 'y:/art/a/bc/y.png:false']);
    expect(hardDeleted()).toEqual(['b', 'x', 'y']);
    expect([...lib.rows.keys()]).toEqual(['live']);
    expect(lib.disk.paths.has('/art/keep.png')).toBe(true);
  });

  it('the data folder defaults to the workspace root for the thumbnails', async () => {
    setUp([img('x', '/', 'x.png')]);
    await emptyTrash({ ...lib.workspace(), dataPath: null });
    expect(bridge.callsOf('hard_delete_files_from_disk')[0]!.thumbBase).toBe(ROOT);
  });

  it('keeps the rows of what is still on disk, and hard-deletes the rest', async () => {
    setUp([img('ro', '/locked', 'ro.png'), img('ok', '/', 'ok.png'), dir('d', '/', 'd'), img('d1', '/d', 'gone.png'), img('d2', '/d', 'stays.png')]);
    stuck.add('/art/locked/ro.png').add('/art/d/stays.png');
    expect(await emptyTrash(lib.workspace())).toEqual({ deleted: 2, kept: 3 });
    // The folder stays with the file left in it; what did go from it is deleted.
    expect(hardDeleted()).toEqual(['d1', 'ok']);
    expect([...lib.rows.keys()].sort()).toEqual(['d', 'd2', 'ro']);
  });

  it('a trashed row whose path a live item owns is deleted although its file stays', async () => {
    setUp([row('live', 'file', '/', 'same.png', { fileType: 'image' }), img('ghost', '/', 'same.png')]);
    stuck.add('/art/same.png');
    expect(await emptyTrash(lib.workspace())).toEqual({ deleted: 1, kept: 0 });
    expect(hardDeleted()).toEqual(['ghost']);
    expect(lib.disk.paths.has('/art/same.png')).toBe(true);
  });

  it('lists a folder once for many of its items, and asks one by one for a few', async () => {
    const many = Array.from({ length: LIST_FOLDER_FROM }, (_, i) => img(`m${i}`, '/many', `m${i}.png`));
    setUp([...many, img('few', '/few', 'f.png')]);
    stuck.add('/art/many/m3.png');
    expect(await emptyTrash(lib.workspace())).toEqual({ deleted: LIST_FOLDER_FROM, kept: 1 });
    expect(lib.disk.readDir.mock.calls).toEqual([['/art/many']]);
    expect(lib.disk.exists.mock.calls).toEqual([['/art/few/f.png']]);
    expect(lib.rows.has('m3')).toBe(true);
  });

  it('a check that fails keeps its row; a folder that cannot be listed is asked path by path', async () => {
    const many = Array.from({ length: LIST_FOLDER_FROM }, (_, i) => img(`m${i}`, '/many', `m${i}.png`));
    setUp([...many, img('odd', '/', 'odd.png')]);
    lib.disk.readDir.mockRejectedValueOnce(new Error('unreadable'));
    const exists = lib.disk.exists.getMockImplementation()!;
    lib.disk.exists.mockImplementation(async (p: string) => { if (p.endsWith('odd.png')) throw new Error('refused'); return exists(p); });
    expect(await emptyTrash(lib.workspace())).toEqual({ deleted: LIST_FOLDER_FROM, kept: 1 });
    expect(lib.disk.exists.mock.calls.length).toBe(LIST_FOLDER_FROM + 1);
    expect(lib.rows.has('odd')).toBe(true);
  });

  it('a failing disk removal or row delete throws and leaves the rows; the next run finishes', async () => {
    setUp([img('x', '/', 'x.png'), img('y', '/', 'y.png')]);
    lib.failCommand('hard_delete_files_from_disk', 'disk busy');
    await expect(emptyTrash(lib.workspace())).rejects.toBe('disk busy');
    expect(bridge.callsOf('db_hard_delete_many')).toEqual([]);
    setUpHandlersAgain();
    lib.failCommand('db_hard_delete_many', 'database locked');
    await expect(emptyTrash(lib.workspace())).rejects.toBe('database locked');
    expect(lib.rows.size).toBe(2);
    setUpHandlersAgain();
    bridge.on('db_hard_delete_many', ({ ids }) => { for (const id of ids as string[]) lib.rows.delete(id); return null; });
    expect(await emptyTrash(lib.workspace())).toEqual({ deleted: 2, kept: 0 });
    expect(lib.rows.size).toBe(0);

    function setUpHandlersAgain() {
      bridge.on('hard_delete_files_from_disk', ({ items }) => {
        for (const item of items as Array<{ path: string }>) lib.disk.paths.delete(item.path);
        return null;
      });
    }
  });

  it('an empty trash does nothing', async () => {
    setUp([row('live', 'file', '/', 'keep.png', { fileType: 'image' })]);
    expect(await emptyTrash(lib.workspace())).toEqual({ deleted: 0, kept: 0 });
    expect(bridge.callsOf('hard_delete_files_from_disk')).toEqual([]);
    expect(bridge.callsOf('db_hard_delete_many')).toEqual([]);
    expect(diskPath(lib.rows.get('live')!)).toBe('/art/keep.png');
  });
});
