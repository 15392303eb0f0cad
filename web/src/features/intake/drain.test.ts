import { beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, fakeInvokeModule, fakeNative, FakeDisk } from '../../test/fakeBridge';
import { resetFakeBackend } from '../../test/fakeBackend';
import type { Workspace } from '../../libs/schema';
import { workspaceStore } from '../../stores/workspaceStore';
import { checkQueueItem, drainPendingImports, importBatchesStore, isImportSuppressed, suppressImportFor } from './drain';

vi.mock('../../platform/invoke', () => fakeInvokeModule());
const queue = vi.hoisted(() => ({ items: [] as unknown[], cleared: [] as Array<{ ids: string[]; paths: string[] }> }));
vi.mock('../../libs/importQueue', () => ({
  fetchPendingImports: async () => ({ items: queue.items }),
  clearPendingImports: async (ids: string[], paths: string[]) => {
    queue.cleared.push({ ids, paths });
    queue.items = queue.items.filter((i) => !ids.includes((i as { id: string }).id));
  },
}));
vi.mock('../../ui/toast', () => ({ toast: { success: () => undefined, error: () => undefined } }));

const WS = 'ws1';
const ROOT = '/lib';
let rows: Map<string, Record<string, unknown>>;
let disk: FakeDisk;

function item(id: string, extra: Record<string, unknown> = {}) {
  return {
    id, workspaceId: WS, folderPath: '/web', parentId: null, rootId: null, createdAt: '', sourceName: null, sourceUrl: null,
    contentTags: [], filePath: `${ROOT}/web/${id}.png`, filename: `${id}.png`, extractedMetadata: null, ...extra,
  };
}

beforeEach(() => {
  rows = new Map<string, Record<string, unknown>>([
    ['u1', { id: 'u1', kind: 'user', preferences: {} }],
    ['dweb', { id: 'dweb', kind: 'directory', workspaceId: WS, path: '/', name: 'web', deletedAt: null }],
  ]);
  disk = new FakeDisk().add(`${ROOT}/web/a.png`, `${ROOT}/web/b.png`, `${ROOT}/web/c.png`);
  resetFakeBackend(fakeNative(disk));
  queue.items = [];
  queue.cleared = [];
  for (const c of ['db_refresh_workspace_counts', 'db_process_thumbnails_streaming', 'db_migrate_profile_if_needed', 'db_open_profile_db']) bridge.on(c, () => null);
  bridge.on('db_get_one_by_id', ({ id }) => rows.get(id as string) ?? null);
  bridge.on('db_get_many_any', () => [...rows.values()].filter((r) => r.workspaceId === WS));
  bridge.on('db_get_many_directory', () => [...rows.values()].filter((r) => r.kind === 'directory'));
  bridge.on('db_get_many_tag', () => [{ id: 'tsky', name: 'Sky', workspaceId: WS }]);
  bridge.on('db_create_one_image', ({ entity }) => { if ((entity as { name: string }).name === 'refused.png') throw 'row refused'; rows.set((entity as { id: string }).id, { ...(entity as object), kind: 'file' }); return entity; });
  bridge.on('db_create_many_image', ({ items }) => {
    for (const e of items as Array<Record<string, unknown>>) {
      if (e.name === 'refused.png') throw 'row refused';
      rows.set(e.id as string, { ...e, kind: 'file' });
    }
    return null;
  });
  bridge.on('db_create_one_tag', ({ entity }) => entity);
  bridge.on('db_update_one', ({ entity }) => { rows.set((entity as { id: string }).id, entity as Record<string, unknown>); return entity; });
  bridge.on('db_update_many', ({ entities }) => { for (const e of entities as Array<{ id: string }>) rows.set(e.id, e as Record<string, unknown>); return 1; });
  bridge.on('get_file_metadata', () => ({ size: 9, width: 3, height: 4, is_hidden: false }));
  bridge.on('db_apply_extracted_metadata', () => ({ appliedTagIds: ['x'], createdTagIds: [] }));
  workspaceStore.setState({ workspace: { id: WS, rootPath: ROOT, roots: null } as unknown as Workspace, pipelineLockCount: 0, pipelineActive: false });
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
});

// New rows go in chunks (db_create_many_image), one by one only when a chunk is refused.
const created = () => [
  ...bridge.callsOf('db_create_many_image').flatMap((a) => a.items as Array<Record<string, unknown>>),
  ...bridge.callsOf('db_create_one_image').map((a) => a.entity as Record<string, unknown>),
];

describe('queue records are outside input', () => {
  const roots = [{ id: WS, path: ROOT }];
  it.each([
    [{ filename: '../x.png' }, 'filename'],
    [{ filename: 'a/b.png' }, 'filename'],
    [{ folderPath: '/web/../../etc' }, 'folderPath'],
    [{ folderPath: 'web' }, 'folderPath'],
    [{ filePath: '/etc/passwd' }, 'filePath'],
    [{ filePath: `${ROOT}/../etc/x.png` }, 'filePath'],
    [{ workspaceId: 'other' }, 'another workspace'],
    [{ rootId: 'nope' }, 'unknown root'],
  ])('refuses %o', (patch, why) => {
    expect(checkQueueItem(item('a', patch), roots, WS)).toContain(why);
  });
  it('accepts a plain record', () => {
    expect(checkQueueItem(item('a'), roots, WS)).toMatchObject({ id: 'a', filename: 'a.png', folderPath: '/web' });
  });
});

describe('drainPendingImports', () => {
  it('creates rows under the folder at folderPath, skips missing files and refused records, and clears all of them', async () => {
    queue.items = [item('a'), item('gone'), item('evil', { folderPath: '/../..' }), item('b')];
    const n = await drainPendingImports(WS, ROOT, 'u1');
    expect(n).toBe(4);
    expect(created().map((e) => [e.name, e.path, e.parentId, e.width])).toEqual([['a.png', '/web', 'dweb', 3], ['b.png', '/web', 'dweb', 3]]);
    expect(queue.cleared).toEqual([{ ids: ['evil', 'a', 'gone', 'b'], paths: [`${ROOT}/web/a.png`, `${ROOT}/web/gone.png`, `${ROOT}/web/b.png`] }]);
    expect(bridge.callsOf('db_process_thumbnails_streaming')).toHaveLength(1);
    expect(workspaceStore.getState().pipelineLockCount).toBe(0);
    expect(isImportSuppressed()).toBe(true);
  });

  it('an item whose folder is gone lands at the top of its root', async () => {
    queue.items = [item('a', { parentId: 'trashed-folder' })];
    await drainPendingImports(WS, ROOT, 'u1');
    expect(created()[0]).toMatchObject({ path: '/', parentId: null });
  });

  it('creates a new tag once for two items, reuses known ones case-insensitively, and sets the source', async () => {
    queue.items = [item('a', { contentTags: ['sky', 'New'], sourceUrl: 'https://x.com/p' }), item('b', { contentTags: ['new'] })];
    await drainPendingImports(WS, ROOT, 'u1');
    expect(bridge.callsOf('db_create_one_tag').map((a) => (a.entity as { name: string }).name)).toEqual(['New']);
    const a = [...rows.values()].find((r) => r.name === 'a.png')!;
    expect(a.sourceUrl).toBe('https://x.com/p');
    expect(JSON.parse(String(a.contentTags))).toHaveLength(2);
    expect(JSON.parse(String(a.contentTags))[0]).toBe('tsky');
  });

  it('applies embedded metadata only when it holds something', async () => {
    queue.items = [item('a', { extractedMetadata: { flatTags: ['k'], hierarchicalTags: [] } }), item('b', { extractedMetadata: { flatTags: [], hierarchicalTags: [] } })];
    await drainPendingImports(WS, ROOT, 'u1');
    expect(bridge.callsOf('db_apply_extracted_metadata').map((c) => (c.args as { extracted: unknown }).extracted)).toEqual([{ flatTags: ['k'], hierarchicalTags: [] }]);
  });

  it('a drain started while another runs waits and finds the queue empty', async () => {
    queue.items = [item('a')];
    const [first, second] = await Promise.all([drainPendingImports(WS, ROOT, 'u1'), drainPendingImports(WS, ROOT, 'u1')]);
    expect([first, second]).toEqual([1, 0]);
    expect(created()).toHaveLength(1);
  });

  it('a row the back end refuses costs only itself: the chunk goes again one by one', async () => {
    disk.add(`${ROOT}/web/refused.png`);
    queue.items = [item('a'), item('refused'), item('b', { extractedMetadata: { flatTags: ['k'], hierarchicalTags: [] } })];
    expect(await drainPendingImports(WS, ROOT, 'u1')).toBe(3);
    expect(bridge.callsOf('db_create_one_image').map((a) => (a.entity as { name: string }).name)).toEqual(['a.png', 'refused.png', 'b.png']);
    expect([...rows.values()].filter((r) => r.kind === 'file').map((r) => r.name).sort()).toEqual(['a.png', 'b.png']);
    expect(bridge.callsOf('db_apply_extracted_metadata')).toHaveLength(1);
    expect(queue.cleared[0]!.ids).toEqual(['a', 'refused', 'b']);
  });

  it('an empty queue takes no lock and makes no thumbnails', async () => {
    expect(await drainPendingImports(WS, ROOT, 'u1')).toBe(0);
    expect(bridge.callsOf('db_process_thumbnails_streaming')).toEqual([]);
  });
});

describe('import batches and suppression', () => {
  it('counts pending totals per request and ignores a known request', () => {
    const b = importBatchesStore.getState();
    b.clear();
    b.pushBatch('r1', 3);
    b.pushBatch('r1', 9);
    b.pushBatch('r2', 2);
    expect(importBatchesStore.getState()).toMatchObject({ totalPending: 5, active: true });
    importBatchesStore.getState().popBatch('r1');
    importBatchesStore.getState().popBatch('r2');
    expect(importBatchesStore.getState()).toMatchObject({ totalPending: 0, active: false });
  });
  it('suppression only moves later', () => {
    // Far past any deadline an earlier drain set.
    const t0 = Date.now() + 86_400_000;
    vi.useFakeTimers({ now: t0 });
    suppressImportFor(5000);
    suppressImportFor(10);
    vi.setSystemTime(t0 + 4000);
    expect(isImportSuppressed()).toBe(true);
    vi.setSystemTime(t0 + 6000);
    expect(isImportSuppressed()).toBe(false);
    vi.useRealTimers();
  });
});
