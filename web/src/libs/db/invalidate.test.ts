import { QueryClient, QueryObserver, type QueryKey } from '@tanstack/react-query';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, fakeInvokeModule } from '../../test/fakeBridge';
import { resetFakeBackend } from '../../test/fakeBackend';
import { createFacade } from './facade';
import {
  affectsGraph, invalidateDirectoryPreviews, invalidateKind, invalidateParentRefresh, invalidateRootRefresh, invalidateTreeCounts,
  keysForKind, kindOf, withInvalidationsHeld, type InvalidationKind,
} from './invalidate';
import { createQueryClient, queryKeys } from './queryKeys';

vi.mock('../../platform/invoke', () => fakeInvokeModule());

const WS = 'ws-1';

// One cached query per family we care about, with keys as the screens build them.
const SEEDED: Record<string, QueryKey> = {
  users: queryKeys.users(),
  workspaceList: queryKeys.workspacesByUser('u1'),
  folderList: queryKeys.directoriesByParent(WS, 'p1'),
  otherFolderList: queryKeys.directoriesByParent(WS, 'p2'),
  filesInP1: queryKeys.filesByParent(WS, 'p1'),
  searchA: queryKeys.search({ q: 'cat', filters: [1, 2] }),
  searchB: queryKeys.search('anything'),
  layout: queryKeys.layoutDescriptors(WS, 'grid', 'q', '[]', 'createdAt', 'desc', JSON.stringify({ parentId: 'p1' })),
  graph: queryKeys.graphByWorkspace(WS),
  tags: queryKeys.tagsByWorkspace(WS),
  creators: queryKeys.creatorsByWorkspace(WS),
  canvases: queryKeys.canvasesByParent(WS, 'p1'),
  treeCounts: queryKeys.treeCounts(WS, ['file'], ['image']),
  links: queryKeys.linksForEntity('e1'),
};

function seeded(): QueryClient {
  const qc = createQueryClient();
  for (const key of Object.values(SEEDED)) qc.setQueryData(key, ['cached']);
  return qc;
}

function invalidated(qc: QueryClient): string[] {
  return Object.entries(SEEDED)
    .filter(([, key]) => qc.getQueryState(key)?.isInvalidated)
    .map(([name]) => name)
    .sort();
}

async function settle(): Promise<void> {
  await new Promise((r) => setTimeout(r, 0));
}

describe('invalidation by kind', () => {
  it.each<[InvalidationKind, object, string[]]>([
    ['user', {}, ['users']],
    ['workspace', { id: 'w' }, ['workspaceList']],
    ['tag', { workspaceId: WS }, ['searchA', 'searchB', 'tags']],
    ['creator', {}, ['creators', 'searchA', 'searchB']],
    ['linkContainer', {}, ['graph', 'layout']],
    ['image', { workspaceId: WS, parentId: 'p1', id: 'i' }, ['filesInP1', 'graph', 'layout', 'searchA', 'searchB', 'treeCounts']],
    ['image', { workspaceId: WS, affectsGraph: false }, ['filesInP1', 'layout', 'searchA', 'searchB', 'treeCounts']],
    ['canvas', { workspaceId: WS, parentId: 'p1' }, ['canvases', 'filesInP1', 'graph', 'layout', 'searchA', 'searchB', 'treeCounts']],
    ['directory', { workspaceId: WS, parentId: 'p1' }, ['folderList', 'graph', 'layout', 'otherFolderList', 'searchA', 'searchB', 'treeCounts']],
  ])('%s %j', async (kind, options, expected) => {
    const qc = seeded();
    invalidateKind(qc, kind, options);
    await settle();
    expect(invalidated(qc)).toEqual(expected.sort());
  });

  it('maps entities to kinds', () => {
    expect(kindOf({ kind: 'file', fileType: 'canvas' })).toBe('canvas');
    expect(kindOf({ kind: 'file', fileType: 'image' })).toBe('image');
    expect(kindOf({ kind: 'file', fileType: 'video' })).toBe('file');
    expect(kindOf({ kind: 'mystery' })).toBe('file');
    expect(kindOf({ kind: 'tagGroup' })).toBe('tagGroup');
  });

  it('a directory change with an explicit null parent names the root lists', () => {
    const keys = keysForKind('directory', { workspaceId: WS, parentId: null });
    expect(keys).toContainEqual(queryKeys.directoriesByParent(WS, null));
    expect(queryKeys.directoriesByParent(WS, null)).toEqual(['entities', 'directories', 'byWorkspace', WS, 'byParent', 'root']);
  });
});

describe('parent and root refresh', () => {
  it('refreshes only the layout of the named folder, and the root refresh only unscoped layouts', async () => {
    const qc = createQueryClient();
    const scoped = (parent: string | null) => queryKeys.layoutDescriptors(WS, 'grid', 'q', '[]', 'name', 'asc', JSON.stringify({ parentId: parent }));
    const unscoped = queryKeys.layoutDescriptors(WS, 'grid', 'q', '[]', 'name', 'asc', 'null');
    const otherWs = queryKeys.layoutDescriptors('ws-2', 'grid', 'q', '[]', 'name', 'asc', JSON.stringify({ parentId: 'p1' }));
    for (const k of [scoped('p1'), scoped('p2'), unscoped, otherWs]) qc.setQueryData(k, 1);
    expect(scoped('p1')[8]).toBe('{"parentId":"p1"}');
    await invalidateParentRefresh(qc, WS, 'p1');
    expect([scoped('p1'), scoped('p2'), unscoped, otherWs].map((k) => qc.getQueryState(k)?.isInvalidated)).toEqual([true, false, false, false]);
    await invalidateRootRefresh(qc, WS);
    expect(qc.getQueryState(unscoped)?.isInvalidated).toBe(true);
    expect(qc.getQueryState(scoped('p2'))?.isInvalidated).toBe(false);
  });
});

describe('workspace count and preview refresh', () => {
  it.each<[string, (qc: QueryClient) => void, string[]]>([
    ['tree counts', (qc) => invalidateTreeCounts(qc, WS), ['grouped', 'tree']],
    ['directory previews', (qc) => invalidateDirectoryPreviews(qc, WS), ['preview']],
  ])('%s touch only that workspace\'s queries of that sort', async (_name, run, expected) => {
    const qc = createQueryClient();
    const keys: Record<string, QueryKey> = {
      tree: queryKeys.treeCounts(WS, ['file'], ['image']),
      grouped: queryKeys.childrenGroupedCounts(WS, 'x'),
      preview: queryKeys.directoryPreview(WS, 'p1'),
      folders: queryKeys.directoriesByParent(WS, 'p1'),
      otherTree: queryKeys.treeCounts('ws-2'),
      otherPreview: queryKeys.directoryPreview('ws-2', 'p1'),
    };
    for (const key of Object.values(keys)) qc.setQueryData(key, 1);
    run(qc);
    await settle();
    expect(Object.keys(keys).filter((k) => qc.getQueryState(keys[k]!)?.isInvalidated).sort()).toEqual(expected);
  });
});

describe('folder item counts', () => {
  // The folder header and the details panel count a folder's live children.
  it.each<[string, InvalidationKind, object, string[]]>([
    ['a trash or restore (no parent named)', 'file', { workspaceId: WS }, ['p1', 'p2', 'root']],
    ['a move into p2', 'image', { workspaceId: WS, parentId: 'p2', id: 'i' }, ['p1', 'p2', 'root']],
    ['a canvas created in p1', 'canvas', { workspaceId: WS, parentId: 'p1' }, ['p1', 'p2', 'root']],
    ['a folder trashed (every folder list)', 'directory', { workspaceId: WS }, ['other', 'p1', 'p2', 'root']],
    ['a metadata-only save', 'image', { workspaceId: WS, parentId: 'p1', affectsGraph: false }, []],
  ])('%s refreshes the counts it may change', async (_name, kind, options, expected) => {
    const qc = createQueryClient();
    const keys: Record<string, QueryKey> = {
      p1: queryKeys.directoryItemCount(WS, 'p1'),
      p2: queryKeys.directoryItemCount(WS, 'p2'),
      root: queryKeys.directoryItemCount(WS, null),
      other: queryKeys.directoryItemCount('ws-2', 'p1'),
    };
    for (const key of Object.values(keys)) qc.setQueryData(key, 64);
    invalidateKind(qc, kind, options);
    await settle();
    expect(Object.keys(keys).filter((k) => qc.getQueryState(keys[k]!)?.isInvalidated).sort()).toEqual(expected);
  });
});

describe('held invalidations', () => {
  it('run once when the outermost hold ends, also when the task fails', async () => {
    const qc = seeded();
    const spy = vi.spyOn(qc, 'invalidateQueries');
    const failing = withInvalidationsHeld(async () => {
      await withInvalidationsHeld(async () => {
        for (let i = 0; i < 50; i += 1) invalidateKind(qc, 'image', { workspaceId: WS, parentId: 'p1' });
      });
      await settle();
      // Nothing ran while the outer hold lasts.
      expect(spy).not.toHaveBeenCalled();
      expect(invalidated(qc)).toEqual([]);
      throw new Error('disk full');
    });
    await expect(failing).rejects.toThrow('disk full');
    await settle();
    const once = keysForKind('image', { workspaceId: WS, parentId: 'p1' }).length;
    expect(spy).toHaveBeenCalledTimes(once);
    expect(invalidated(qc)).toEqual(['filesInP1', 'graph', 'layout', 'searchA', 'searchB', 'treeCounts']);
    // Afterwards invalidations run at once again.
    spy.mockClear();
    invalidateKind(qc, 'tag', { workspaceId: WS });
    expect(spy).toHaveBeenCalled();
  });
});

describe('held invalidations not waited for', () => {
  it.each([true, false])('waitForRefetch %s: the hold ends after the refetch only when asked to wait', async (wait) => {
    const qc = new QueryClient();
    const waiting: Array<() => void> = [];
    const release = () => { for (const r of waiting) r(); };
    let fetches = 0;
    const key = queryKeys.directoriesByParent(WS, 'p1');
    const observer = new QueryObserver(qc, { queryKey: key, queryFn: () => { fetches += 1; return fetches === 1 ? [] : new Promise<never[]>((r) => { waiting.push(() => r([])); }); } });
    const unsubscribe = observer.subscribe(() => {});
    await vi.waitFor(() => expect(observer.getCurrentResult().isSuccess).toBe(true));
    let ended = false;
    const hold = withInvalidationsHeld(async () => { invalidateKind(qc, 'directory', { workspaceId: WS, parentId: 'p1' }); }, { waitForRefetch: wait }).then(() => { ended = true; });
    await settle();
    expect(fetches).toBeGreaterThan(1);
    expect(ended).toBe(!wait);
    release();
    await hold;
    unsubscribe();
  });
});

describe('facade invalidation', () => {
  beforeEach(() => {
    resetFakeBackend();
  });

  it('judges graph effects from the cached copy', () => {
    const qc = createQueryClient();
    const file = { id: 'f', kind: 'file', name: 'a.png', parentId: 'p', deletedAt: null, fileType: 'image' };
    expect(affectsGraph(qc, file)).toBe(true);
    qc.setQueryData(queryKeys.fileById('f'), { ...file, deletedAt: undefined, rating: 3 });
    expect(affectsGraph(qc, { ...file, rating: 5 })).toBe(false);
    expect(affectsGraph(qc, { ...file, name: 'b.png' })).toBe(true);
  });

  it.each([
    ['a rename', 'name', 'b.png', true],
    ['a move', 'parentId', 'p2', true],
    ['a move to the top', 'parentId', null, true],
    ['a trashing', 'deletedAt', '2026-01-02T00:00:00.000Z', true],
    ['a change of type', 'fileType', 'video', true],
    ['a rating', 'rating', 5, false],
    ['a description', 'description', 'dusk', false],
    ['a colour label', 'colorLabel', 'red', false],
    ['a favourite', 'favourite', true, false],
    ['a new update time', 'updatedAt', '2026-01-03T00:00:00.000Z', false],
  ] as const)('%s (%s → %j) of a cached file or folder refreshes the graph: %s', (_name, field, value, expected) => {
    const qc = createQueryClient();
    const file = { id: 'f', kind: 'file', name: 'a.png', parentId: 'p', deletedAt: null, fileType: 'image', rating: 3 };
    const folder = { id: 'd', kind: 'directory', name: 'a.png', parentId: 'p', deletedAt: null };
    qc.setQueryData(queryKeys.fileById('f'), file);
    qc.setQueryData(queryKeys.directoryById('d'), folder);
    expect(affectsGraph(qc, { ...file, [field]: value })).toBe(expected);
    if (field !== 'fileType') expect(affectsGraph(qc, { ...folder, [field]: value })).toBe(expected);
    // The change undone (a restore from the trash, a move back) counts the same.
    qc.setQueryData(queryKeys.fileById('f'), { ...file, [field]: value });
    expect(affectsGraph(qc, file)).toBe(expected);
  });

  it('an update that keeps name, parent and state leaves the graph cached; a rename does not', async () => {
    const qc = seeded();
    const file = { id: 'f', kind: 'file', workspaceId: WS, parentId: 'p1', name: 'a.png', fileType: 'image' };
    qc.setQueryData(queryKeys.fileById('f'), file);
    bridge.on('db_update_one', ({ entity }) => entity);
    const db = createFacade(qc, '/data');
    await db.update.any({ ...file, rating: 4 });
    await settle();
    expect(invalidated(qc)).not.toContain('graph');
    await db.update.any({ ...file, name: 'b.png' });
    await settle();
    expect(invalidated(qc)).toContain('graph');
  });

  it('creating an image with skipInvalidate leaves folder lists cached', async () => {
    const qc = seeded();
    bridge.on('db_create_one_image', ({ entity }) => entity);
    const db = createFacade(qc, '/data');
    await db.create.image({ workspaceId: WS, parentId: 'p1', name: 'x.png' }, { skipInvalidate: true });
    await settle();
    expect(invalidated(qc)).toEqual([]);
    await db.create.image({ workspaceId: WS, parentId: 'p1', name: 'y.png' });
    await settle();
    expect(invalidated(qc)).toContain('filesInP1');
  });
});
