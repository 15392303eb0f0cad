import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, fakeInvokeModule, fakeNative, FakeDisk } from '../test/fakeBridge';
import { resetDbNativeForTests } from './db/facade';
import {
  createFolderWithDb, findUniqueName, moveFileWithDb, renameEntityWithDb, withWatcherPaused,
} from './fs';
import { bindNative } from './native';
import type { Entity } from './schema';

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
  bridge.on('db_create_one_directory', ({ entity }) => {
    rows.set((entity as Entity).id, entity as Entity);
    return entity;
  });
  for (const c of ['pause_watching', 'resume_watching', 'add_import_ignore_paths', 'remove_import_ignore_paths']) bridge.on(c, () => null);
}

beforeEach(() => {
  bridge.reset();
  resetDbNativeForTests();
  rows = new Map();
  disk = new FakeDisk().add(ROOT);
  bindNative(fakeNative(disk));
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
