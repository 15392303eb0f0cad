import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, fakeInvokeModule, fakeNative, FakeDisk, renameManyVia } from '../test/fakeBridge';
import { resetFakeBackend } from '../test/fakeBackend';
import {
  createCanvasWithDb, createFolderWithDb, createImageWithDb, ensureDefaultImportFolder, findUniqueName, moveFileWithDb,
  moveFolderTo, moveFolderWithDb, renameEntityWithDb, withWatcherPaused,
} from './fs';
import { bindNative, type NativeFs } from './native';
import type { Entity, Workspace } from './schema';
import { workspaceStore } from '../stores/workspaceStore';

vi.mock('../platform/invoke', () => fakeInvokeModule());

const WS = 'ws';
const ROOT = '/art';
let rows: Map<string, Entity>;
let disk: FakeDisk;

function row(id: string, kind: string, path: string, name: string, extra: Partial<Entity> = {}): Entity {
  return { id, kind, workspaceId: WS, path, name, parentId: null, deletedAt: null, ...extra };
}

function matches(e: Entity, f: Record<string, unknown>): boolean {
  if (f.workspaceId !== undefined && e.workspaceId !== f.workspaceId) return false;
  if (f.name !== undefined && e.name !== f.name) return false;
  if (f.rootId !== undefined && (e.rootId ?? null) !== f.rootId) return false;
  if (typeof f.path === 'string' && e.path !== f.path) return false;
  if (f.path && typeof f.path === 'object' && !String(e.path).startsWith((f.path as { $prefix: string }).$prefix)) return false;
  if (!f.includeDeleted && e.deletedAt) return false;
  return true;
}

function fakeDatabase(): void {
  bridge.on('db_migrate_profile_if_needed', () => null).on('db_open_profile_db', () => null);
  bridge.on('db_get_many_any', ({ filter }) => [...rows.values()].filter((e) => matches(e, (filter ?? {}) as Record<string, unknown>)));
  bridge.on('db_get_one_by_id', ({ id }) => rows.get(id as string) ?? null);
  bridge.on('db_get_one_directory', ({ id }) => rows.get(id as string) ?? null);
  bridge.on('db_update_many', ({ entities }) => {
    for (const e of entities as Entity[]) rows.set(e.id, e);
    return (entities as Entity[]).length;
  });
  for (const c of ['db_create_one_directory', 'db_create_one_image', 'db_create_one_canvas']) {
    bridge.on(c, ({ entity }) => {
      rows.set((entity as Entity).id, entity as Entity);
      return entity;
    });
  }
  bridge.on('db_hard_delete_one', ({ id }) => {
    rows.delete(id as string);
    return null;
  });
  bridge.on('db_get_many_directory', () => [...rows.values()].filter((e) => e.kind === 'directory'));
  for (const c of ['pause_watching', 'resume_watching', 'add_import_ignore_paths', 'remove_import_ignore_paths']) bridge.on(c, () => null);
}

beforeEach(() => {
  rows = new Map();
  disk = new FakeDisk().add(ROOT);
  resetFakeBackend(fakeNative(disk));
  fakeDatabase();
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
});
afterEach(() => vi.useRealTimers());

const snapshot = () => [...rows.values()].map((e) => `${e.id}:${e.path}|${e.name}`).sort();

describe('rename and move restore the rows when the disk step fails', () => {
  beforeEach(() => {
    rows.set('d1', row('d1', 'directory', '/', 'art'));
    rows.set('s1', row('s1', 'directory', '/art', 'sub'));
    rows.set('f1', row('f1', 'file', '/art/sub', 'art', { fileType: 'image' }));
    rows.set('t1', row('t1', 'file', '/art', 'old.png', { deletedAt: '2026-01-01T00:00:00.000Z' }));
    rows.set('x1', row('x1', 'file', '/artist', 'keep.png'));
    disk.add('/art/art', '/art/art/sub', '/art/art/sub/art');
  });

  it('rewrites descendants from the old prefix only, trashed rows included', async () => {
    await renameEntityWithDb(ROOT, rows.get('d1')!, 'painting', WS);
    expect(snapshot()).toEqual([
      'd1:/|painting', 'f1:/painting/sub|art', 's1:/painting|sub', 't1:/painting|old.png', 'x1:/artist|keep.png',
    ]);
    expect(disk.paths.has('/art/painting/sub/art')).toBe(true);
  });

  it.each([
    ['a folder busy in another program', 'Access is denied. (os error 5)', 'Cannot rename/move folder because it is being used by another program (like File Explorer or a terminal). Please close it and try again.'],
    ['an unrelated disk error', 'No space left on device (os error 28)', 'No space left on device (os error 28)'],
  ])('rename: %s', async (_name, diskError, reported) => {
    const before = snapshot();
    disk.failRename = diskError;
    await expect(renameEntityWithDb(ROOT, rows.get('d1')!, 'painting', WS)).rejects.toThrow(reported);
    expect(snapshot()).toEqual(before);
  });

  it('move: a failed rename on disk leaves the file where the database says it is', async () => {
    rows.set('d2', row('d2', 'directory', '/', 'dest'));
    disk.add('/art/dest');
    const before = snapshot();
    disk.failRename = 'Sharing violation (os error 32)';
    await expect(moveFileWithDb(ROOT, rows.get('f1')!, { id: 'd2', path: '/', name: 'dest' }, WS)).rejects.toThrow(/being used by another program/);
    expect(snapshot()).toEqual(before);
    expect(rows.get('f1')!.parentId).toBeNull();
  });

  it('move: refuses a name that exists at the destination before changing anything', async () => {
    rows.set('d2', row('d2', 'directory', '/', 'dest'));
    rows.set('f2', row('f2', 'file', '/dest', 'art'));
    const before = snapshot();
    await expect(moveFileWithDb(ROOT, rows.get('f1')!, { id: 'd2', path: '/', name: 'dest' }, WS)).rejects.toThrow('A file named "art" already exists in "dest"');
    expect(snapshot()).toEqual(before);
    expect(bridge.callsOf('db_update_many')).toEqual([]);
  });
});

describe('watcher guard', () => {
  it('pauses once for overlapping writes on one folder and resumes 1.5 s after the last', async () => {
    vi.useFakeTimers();
    let finishA: () => void = () => undefined;
    const a = withWatcherPaused('/art/', () => new Promise<void>((r) => { finishA = r; }));
    await withWatcherPaused('/art', async () => undefined);
    await vi.advanceTimersByTimeAsync(2000);
    expect(bridge.callsOf('resume_watching')).toEqual([]);
    finishA();
    await a;
    await vi.advanceTimersByTimeAsync(1499);
    expect(bridge.callsOf('resume_watching')).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(bridge.callsOf('pause_watching')).toEqual([{ path: '/art' }]);
    expect(bridge.callsOf('resume_watching')).toEqual([{ path: '/art' }]);
  });

  it('counts per folder, so each folder is resumed', async () => {
    vi.useFakeTimers();
    let finishA: () => void = () => undefined;
    const a = withWatcherPaused('/a', () => new Promise<void>((r) => { finishA = r; }));
    await withWatcherPaused('/b', async () => undefined);
    finishA();
    await a;
    await vi.advanceTimersByTimeAsync(1500);
    expect(bridge.callsOf('pause_watching')).toEqual([{ path: '/a' }, { path: '/b' }]);
    expect(bridge.callsOf('resume_watching').map((c) => c.path).sort()).toEqual(['/a', '/b']);
  });

  it('drops ignore paths 15 s later, also when the task fails, and never fails on watcher errors', async () => {
    vi.useFakeTimers();
    bridge.on('pause_watching', () => { throw 'watcher gone'; });
    await expect(withWatcherPaused('/a', async () => { throw new Error('task'); }, ['/a/x'])).rejects.toThrow('task');
    expect(bridge.callsOf('add_import_ignore_paths')).toEqual([{ paths: ['/a/x'] }]);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(bridge.callsOf('remove_import_ignore_paths')).toEqual([{ paths: ['/a/x'] }]);
  });
});

describe('names and creation', () => {
  it('finds the next free name, on disk and in the database, trash included', async () => {
    rows.set('p1', row('p1', 'file', '/', 'photo.png'));
    rows.set('p2', row('p2', 'file', '/', 'photo (2).png', { deletedAt: 'x' }));
    disk.add('/art/photo (3).png');
    await expect(findUniqueName(WS, '/', 'photo.png', ROOT)).resolves.toBe('photo (4).png');
    rows.set('h', row('h', 'file', '/', '.hidden'));
    await expect(findUniqueName(WS, '/', '.hidden', ROOT)).resolves.toBe('.hidden (2)');
  });

  it('reports a trashed folder of the same name before creating anything', async () => {
    rows.set('t', row('t', 'directory', '/', 'Refs', { deletedAt: 'x' }));
    await expect(createFolderWithDb('/art/Refs', 'u', WS, ROOT)).rejects.toThrow('A folder named "Refs" exists in the trash. Restore or permanently delete it first.');
    rows.get('t')!.deletedAt = null;
    await expect(createFolderWithDb('/art/Refs', 'u', WS, ROOT)).rejects.toThrow('A folder named "Refs" already exists');
    expect(disk.mkdir).not.toHaveBeenCalled();
  });

  it('creates the row, then the folder, with its parent id', async () => {
    rows.set('p', row('p', 'directory', '/', 'top'));
    const made = await createFolderWithDb('/art/top/New', 'u', WS, ROOT);
    expect(rows.get(made.id)).toMatchObject({ name: 'New', path: '/top', parentId: 'p', kind: 'directory' });
    expect(disk.paths.has('/art/top/New')).toBe(true);
  });

  it('refuses when the content root is offline', async () => {
    await expect(createFolderWithDb('/gone/x', 'u', WS, '/gone')).rejects.toThrow("This folder's root is offline. Reconnect the drive and try again.");
  });
});

// A disk that knows folders from files, so trees can be listed and copied.
class TreeDisk implements NativeFs {
  readonly paths = new Set<string>();
  readonly dirs = new Set<string>();
  failRename: string | null = null;
  failCopy: string | null = null;
  failRemove: string | null = null;
  add(...paths: string[]): this {
    for (const p of paths) this.paths.add(p);
    return this;
  }
  folder(...paths: string[]): this {
    for (const p of paths) this.dirs.add(p);
    return this.add(...paths);
  }
  exists = vi.fn(async (path: string) => this.paths.has(path));
  writeTextFile = vi.fn(async (path: string, _text: string) => {
    this.paths.add(path);
  });
  rename = vi.fn(async (from: string, to: string) => {
    if (this.failRename !== null) throw new Error(this.failRename);
    for (const set of [this.paths, this.dirs]) {
      for (const p of [...set]) {
        if (p === from || p.startsWith(from + '/')) {
          set.delete(p);
          set.add(to + p.slice(from.length));
        }
      }
    }
  });
  renameMany = vi.fn(renameManyVia(this));
  readDir = vi.fn(async (path: string) =>
    [...this.paths]
      .filter((p) => p.startsWith(path + '/') && !p.slice(path.length + 1).includes('/'))
      .map((p) => ({ name: p.slice(path.length + 1), isDirectory: this.dirs.has(p) })));
  mkdir = vi.fn(async (path: string, _options?: { recursive?: boolean }) => {
    this.dirs.add(path);
    this.paths.add(path);
  });
  copyFile = vi.fn(async (_from: string, to: string) => {
    if (this.failCopy && to.endsWith(this.failCopy)) throw new Error('No space left on device (os error 28)');
    this.paths.add(to);
  });
  remove = vi.fn(async (path: string, _options?: { recursive?: boolean }) => {
    if (this.failRemove === path) throw new Error('Permission denied (os error 13)');
    for (const p of [...this.paths]) if (p === path || p.startsWith(path + '/')) this.paths.delete(p);
  });
}

function openWorkspace(): void {
  workspaceStore.getState().setWorkspace({
    id: WS, rootPath: ROOT, roots: JSON.stringify([{ id: WS, path: ROOT }, { id: 'r2', path: '/b' }]),
  } as unknown as Workspace);
}

describe('moves between content folders', () => {
  let tree: TreeDisk;
  beforeEach(() => {
    openWorkspace();
    tree = new TreeDisk().folder(ROOT, '/b', '/b/inbox', '/art/refs', '/art/refs/faces').add('/art/refs/a.png', '/art/refs/faces/f.png');
    bindNative({ ...fakeNative(), fs: tree });
    rows.set('d1', row('d1', 'directory', '/', 'refs'));
    rows.set('d2', row('d2', 'directory', '/refs', 'faces', { parentId: 'd1' }));
    rows.set('f1', row('f1', 'file', '/refs', 'a.png', { parentId: 'd1' }));
    rows.set('f2', row('f2', 'file', '/refs/faces', 'f.png', { parentId: 'd2' }));
    rows.set('t1', row('t1', 'file', '/refs', 'old.png', { deletedAt: 'x' }));
    rows.set('in', row('in', 'directory', '/', 'inbox', { rootId: 'r2' }));
  });
  afterEach(() => workspaceStore.getState().setWorkspace(undefined));

  const inbox = { id: 'in', path: '/', name: 'inbox', rootId: 'r2' };
  const full = () => [...rows.values()].map((e) => `${e.id}:${e.rootId ?? '-'}:${e.path}|${e.name}`).sort();

  it.each([
    ['the destination root is offline', '/b', "Can't move here. That root folder isn't reachable right now (is the drive connected?)"],
    ['the source root is offline', ROOT, "Can't move this item. Its root folder isn't reachable right now (is the drive connected?)"],
  ])('%s: refused before anything changes', async (_name, offline, message) => {
    tree.paths.delete(offline);
    const before = full();
    await expect(moveFileWithDb(ROOT, rows.get('f1')!, inbox, WS)).rejects.toThrow(message);
    expect(full()).toEqual(before);
    expect(bridge.callsOf('db_update_many')).toEqual([]);
    expect(tree.rename).not.toHaveBeenCalled();
  });

  it('refuses a name taken in the destination root only', async () => {
    rows.set('x', row('x', 'file', '/inbox', 'a.png', { rootId: 'r2' }));
    await expect(moveFileWithDb(ROOT, rows.get('f1')!, inbox, WS)).rejects.toThrow('A file named "a.png" already exists in "inbox"');
    rows.get('x')!.rootId = 'r3';
    await moveFileWithDb(ROOT, rows.get('f1')!, inbox, WS);
    expect(rows.get('f1')).toMatchObject({ rootId: 'r2', path: '/inbox', parentId: 'in' });
  });

  it('renames a folder over, then moves its rows, trashed ones included, into the other root', async () => {
    await moveFolderWithDb(ROOT, rows.get('d1')!, inbox, WS);
    expect(full()).toEqual([
      'd1:r2:/inbox|refs', 'd2:r2:/inbox/refs|faces', 'f1:r2:/inbox/refs|a.png', 'f2:r2:/inbox/refs/faces|f.png',
      'in:r2:/|inbox', 't1:r2:/inbox/refs|old.png',
    ]);
    expect(rows.get('d1')!.parentId).toBe('in');
    expect(tree.paths.has('/b/inbox/refs/faces/f.png')).toBe(true);
    expect(tree.copyFile).not.toHaveBeenCalled();
    // The destination is paused apart from the source, and both are resumed.
    expect(bridge.callsOf('pause_watching')).toEqual([{ path: '/b' }, { path: ROOT }]);
  });

  it('copies the tree and removes the source when the rename cannot cross drives', async () => {
    tree.failRename = 'Invalid cross-device link (os error 18)';
    await moveFolderWithDb(ROOT, rows.get('d1')!, inbox, WS);
    expect([...tree.paths].filter((p) => p.startsWith('/b/inbox/')).sort()).toEqual([
      '/b/inbox/refs', '/b/inbox/refs/a.png', '/b/inbox/refs/faces', '/b/inbox/refs/faces/f.png',
    ]);
    expect([...tree.paths].some((p) => p.startsWith('/art/refs'))).toBe(false);
    expect(rows.get('f2')).toMatchObject({ rootId: 'r2', path: '/inbox/refs/faces' });
  });

  it.each([
    ['a busy folder is not copied', { failRename: 'Sharing violation (os error 32)' }, /being used by another program/],
    ['a failed copy leaves only the source', { failRename: 'Invalid cross-device link (os error 18)', failCopy: 'f.png' }, /No space left on device/],
  ])('%s', async (_name, setup, message) => {
    Object.assign(tree, setup);
    const before = full();
    const disk = [...tree.paths].sort();
    await expect(moveFolderWithDb(ROOT, rows.get('d1')!, inbox, WS)).rejects.toThrow(message);
    expect(full()).toEqual(before);
    expect([...tree.paths].sort()).toEqual(disk);
  });

  it('puts the files back when the rows cannot be written', async () => {
    tree.failRename = 'Invalid cross-device link (os error 18)';
    bridge.on('db_update_many', () => { throw 'database is locked'; });
    const disk = [...tree.paths].sort();
    await expect(moveFolderWithDb(ROOT, rows.get('d1')!, inbox, WS)).rejects.toThrow(/database is locked/);
    expect([...tree.paths].sort()).toEqual(disk);
  });

  it('moveFolderTo moves on disk only', async () => {
    tree.folder('/art/dest');
    await moveFolderTo(ROOT, { path: '/', name: 'refs' }, { path: '/', name: 'dest' });
    expect(tree.paths.has('/art/dest/refs/faces/f.png')).toBe(true);
    expect(bridge.callsOf('db_update_many')).toEqual([]);
    await expect(moveFolderTo(ROOT, { path: '/', name: 'refs' }, { path: '/', name: 'dest' })).rejects.toThrow('Source folder does not exist: /art/refs');
  });

  it('never renames onto an existing file', async () => {
    tree.add('/art/refs/b.png');
    const before = full();
    await expect(renameEntityWithDb(ROOT, rows.get('f1')!, 'b.png', WS)).rejects.toThrow('Destination already exists: /art/refs/b.png');
    expect(full()).toEqual(before);
    expect(tree.rename).not.toHaveBeenCalled();
  });
});

describe('creating canvases and captured images', () => {
  beforeEach(() => {
    rows.set('p', row('p', 'directory', '/', 'boards'));
    disk.add('/art/boards');
  });

  it('creates the canvas row, then writes the empty board', async () => {
    const made = await createCanvasWithDb('Ideas', '/boards', 'u', WS, ROOT);
    expect(made).not.toBeNull();
    expect(rows.get(made!.id)).toMatchObject({
      name: 'Ideas.lumora-canvas', path: '/boards', parentId: 'p', extension: 'lumora-canvas', fileType: 'canvas', sizeInBytes: 0,
    });
    expect(made!.name).toBe('Ideas.lumora-canvas');
    const [path, text] = disk.writeTextFile.mock.calls[0]! as unknown as [string, string];
    expect(path).toBe('/art/boards/Ideas.lumora-canvas');
    expect(JSON.parse(text)).toEqual({
      version: 7, viewport: { x: 0, y: 0, zoom: 1 }, elements: [], showGrid: true,
      layers: [{ id: 'default', name: 'Root', parentId: null, index: 'a0', opacity: 1, blendMode: 'normal', visible: true, locked: false }],
    });
  });

  it.each([
    ['a row of that name', () => rows.set('c', row('c', 'file', '/boards', 'Ideas.lumora-canvas'))],
    ['a file left on disk (a trashed canvas)', () => disk.add('/art/boards/Ideas.lumora-canvas')],
  ])('refuses %s without writing', async (_name, setup) => {
    setup();
    await expect(createCanvasWithDb('Ideas', '/boards', 'u', WS, ROOT)).rejects.toThrow('A canvas named "Ideas" already exists');
    expect(disk.writeTextFile).not.toHaveBeenCalled();
    expect(bridge.callsOf('db_create_one_canvas')).toEqual([]);
  });

  it('removes the row again when the file cannot be written', async () => {
    disk.writeTextFile.mockRejectedValueOnce(new Error('Read-only file system (os error 30)'));
    const before = snapshot();
    await expect(createCanvasWithDb('Ideas', '/boards', 'u', WS, ROOT)).rejects.toThrow('Read-only file system');
    expect(snapshot()).toEqual(before);
  });

  it.each([
    ['a path', '/art/boards/shot.PNG', { width: 0, height: 0, sizeInBytes: 0 }],
    ['a record', { path: '/art/boards/shot.PNG', width: 640, height: 480, size: 1234 }, { width: 640, height: 480, sizeInBytes: 1234 }],
  ])('adds a captured image from %s', async (_name, result, numbers) => {
    await createImageWithDb('/art/boards/shot.PNG', 'u', WS, ROOT, async () => result);
    const made = [...rows.values()].find((e) => e.name === 'shot.PNG');
    expect(made).toMatchObject({ path: '/boards', parentId: 'p', extension: 'png', fileType: 'image', isHidden: false, ...numbers });
    expect(bridge.callsOf('add_import_ignore_paths')).toEqual([{ paths: ['/art/boards/shot.PNG'] }]);
  });

  it.each([
    ['a number', 42, 'Invalid result from createFn: 42'],
    ['a record without a path', { width: 1 }, 'Invalid result from createFn: {"width":1}'],
    ['a file outside the content folder', '/tmp/shot.png', 'The new file is not inside the content folder: /tmp/shot.png'],
  ])('refuses %s', async (_name, result, message) => {
    await expect(createImageWithDb('/art/x.png', 'u', WS, ROOT, async () => result as never)).rejects.toThrow(message);
    expect(bridge.callsOf('db_create_one_image')).toEqual([]);
  });
});

describe('default import folder', () => {
  const roots = [{ id: WS, path: ROOT, alias: null }, { id: 'r2', path: '/b', alias: null }];
  it.each([
    ['no id', null, null],
    ['the primary root', WS, WS],
    ['another root', 'r2', 'r2'],
    ['a live folder', 'live', 'live'],
    ['a trashed folder', 'trashed', null],
    ['a folder that is gone', 'gone', null],
  ])('%s', async (_name, id, kept) => {
    rows.set('live', row('live', 'directory', '/', 'Inbox'));
    rows.set('trashed', row('trashed', 'directory', '/', 'Old', { deletedAt: 'x' }));
    await expect(ensureDefaultImportFolder(WS, id, roots)).resolves.toBe(kept);
  });

  it('shares one check between concurrent calls', async () => {
    rows.set('live', row('live', 'directory', '/', 'Inbox'));
    const answers = await Promise.all([1, 2, 3].map(() => ensureDefaultImportFolder(WS, 'live', roots)));
    expect(answers).toEqual(['live', 'live', 'live']);
    expect(bridge.callsOf('db_get_one_directory')).toHaveLength(1);
    await ensureDefaultImportFolder(WS, 'live', roots);
    expect(bridge.callsOf('db_get_one_directory')).toHaveLength(2);
  });
});
