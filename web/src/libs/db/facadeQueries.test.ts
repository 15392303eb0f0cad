import type { QueryClient } from '@tanstack/react-query';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { tagLookupStore } from '../../stores/tagLookupStore';
import { bridge, fakeInvokeModule } from '../../test/fakeBridge';
import { resetFakeBackend } from '../../test/fakeBackend';
import {
  checkCall, expectDeclared, FAMILIES, FILE_FAMILIES, NOW, seedFamilies, SORT, UUID, type CallCase,
} from './db.testkit';
import { createFacade, type NativeDbFacade } from './facade';
import { createQueryClient } from './queryKeys';
import { setSearchIncludeInferred } from './searchTags';

vi.mock('../../platform/invoke', () => fakeInvokeModule());

let qc: QueryClient;
let db: NativeDbFacade;

beforeEach(() => {
  resetFakeBackend();
  qc = createQueryClient();
  seedFamilies(qc);
  db = createFacade(qc, '/data');
  tagLookupStore.getState().setTags([{ id: 't-sunset', kind: 'tag', name: 'Sunset' }]);
  setSearchIncludeInferred(true);
});
afterEach(() => {
  for (const { command, args } of bridge.calls) expectDeclared(command, args);
});

const TAG_KINDS = [
  ['tagHierarchy', 'tag_hierarchy', 'tagHierarchies'],
  ['tagGroup', 'tag_group', 'tagGroups'],
  ['tagLink', 'tag_link', 'tagLinks'],
  ['tagColorGroup', 'tag_color_group', 'tagColorGroups'],
] as const;

// Rows of these kinds come back as sent: their JSON text stays text.
const RAW = { id: 'x', kind: 'tagGroup', preferences: '{"a":1}' };

const CASES: Array<CallCase<NativeDbFacade>> = [
  ...TAG_KINDS.flatMap(([kind, snake, family]): Array<CallCase<NativeDbFacade>> => [
    { name: `get.${kind}`, run: (d) => d.get[kind]('x'), answer: RAW, command: `db_get_one_${snake}`, args: { id: 'x' }, result: RAW },
    {
      name: `get.many.${kind}`, run: (d) => d.get.many[kind]({ workspaceId: 'w', extra: 1 }), answer: [RAW],
      command: `db_get_many_${snake}`, args: { filter: { workspaceId: 'w' } }, result: [RAW],
    },
    {
      name: `create.${kind}`, run: (d) => d.create[kind]({ workspaceId: 'w', name: 'N' }), answer: RAW,
      command: `db_create_one_${snake}`,
      args: { entity: { workspaceId: 'w', name: 'N', id: UUID, kind, createdAt: NOW, updatedAt: NOW } },
      result: RAW, families: [family],
    },
  ]),
  {
    name: 'create.tag', run: (d) => d.create.tag({ workspaceId: 'w', name: 'sky', contentTags: ['a'] }), answer: { id: 't', kind: 'tag' },
    command: 'db_create_one_tag',
    args: { entity: { workspaceId: 'w', name: 'sky', contentTags: '["a"]', id: UUID, kind: 'tag', createdAt: NOW, updatedAt: NOW } },
    result: { id: 't', kind: 'tag' }, families: ['search', 'tags'],
  },
  {
    name: 'create.tag without invalidation', run: (d) => d.create.tag({ workspaceId: 'w', name: 'sky' }, { skipInvalidate: true }), answer: null,
    command: 'db_create_one_tag', args: { entity: expect.objectContaining({ kind: 'tag' }) }, result: null, families: [],
  },
  {
    name: 'create.creator', run: (d) => d.create.creator({ workspaceId: 'w', name: 'Ann' }), answer: { id: 'c' },
    command: 'db_create_one_creator', args: { entity: expect.objectContaining({ kind: 'creator', name: 'Ann' }) },
    result: { id: 'c' }, families: ['creators', 'search'],
  },
  {
    name: 'update.manyWorkspaceId', run: (d) => d.update.manyWorkspaceId('w'), answer: 12,
    command: 'db_update_all_workspace_id', args: { workspaceId: 'w' }, result: 12, families: FAMILIES,
  },
  {
    name: 'updateMetadataMany', run: (d) => d.updateMetadataMany([{ id: 'a', width: 2 }]), answer: 1,
    command: 'db_update_metadata_many', args: { updates: [{ id: 'a', width: 2 }] }, result: 1, families: FILE_FAMILIES,
  },
  {
    name: 'updatePhashMany', run: (d) => d.updatePhashMany([{ id: 'a', phash: 'ff' }]), answer: 1,
    command: 'db_update_phash_many', args: { updates: [{ id: 'a', phash: 'ff' }] }, result: 1, families: [],
  },
  {
    name: 'updateVisualFeaturesMany', run: (d) => d.updateVisualFeaturesMany([{ id: 'a' }]), answer: 1,
    command: 'db_update_visual_features_many', args: { updates: [{ id: 'a' }] }, result: 1, families: FILE_FAMILIES,
  },
  {
    name: 'updateThumbnailExtMany', run: (d) => d.updateThumbnailExtMany([{ id: 'a', thumbnailExt: 'webp' }]), answer: 1,
    command: 'db_update_thumbnail_ext_many', args: { updates: [{ id: 'a', thumbnailExt: 'webp' }] }, result: 1, families: FILE_FAMILIES,
  },
  {
    name: 'updateThumbnailHashedMany', run: (d) => d.updateThumbnailHashedMany(['a']), answer: 1,
    command: 'db_update_thumbnail_hashed_many', args: { ids: ['a'] }, result: 1, families: [],
  },
  {
    name: 'getSimilarImages with the defaults', run: (d) => d.getSimilarImages('abcd', 'w'), answer: [{ id: 'b', distance: 3 }],
    command: 'db_find_similar_images',
    args: { targetPhash: 'abcd', workspaceId: 'w', threshold: 10, limit: 20, excludeId: null, minDistance: 0 },
    result: [{ id: 'b', distance: 3 }], label: 'threshold=10 limit=20',
  },
  {
    name: 'getSimilarImages with every argument', run: (d) => d.getSimilarImages('abcd', 'w', 4, 5, 'a', 1), answer: [],
    command: 'db_find_similar_images',
    args: { targetPhash: 'abcd', workspaceId: 'w', threshold: 4, limit: 5, excludeId: 'a', minDistance: 1 },
    result: [], label: 'threshold=4 limit=5',
  },
  {
    name: 'findSimilarImages without a scope', run: (d) => d.findSimilarImages('0123456789ab', 'w'), answer: [],
    command: 'db_find_visually_similar_images',
    args: { targetId: '0123456789ab', workspaceId: 'w', limit: 30, excludeId: null, scope: null },
    result: [], label: 'target=01234567 limit=30',
  },
  {
    name: 'findSimilarImages in the top of a root', run: (d) => d.findSimilarImages('t', 'w', 200, 't', { parentId: null }), answer: [],
    command: 'db_find_visually_similar_images',
    args: { targetId: 't', workspaceId: 'w', limit: 200, excludeId: 't', scope: { parentId: null, rootId: null } },
    result: [],
  },
  {
    name: 'findSimilarImages with a scope that names no folder', run: (d) => d.findSimilarImages('t', 'w', 5, null, { path: '/a' }), answer: [],
    command: 'db_find_visually_similar_images',
    args: { targetId: 't', workspaceId: 'w', limit: 5, excludeId: null, scope: null },
    result: [],
  },
  {
    name: 'findImagesByColor', run: (d) => d.findImagesByColor('#ff0000', 'w', undefined, { parentId: 'p', subfolderDepth: 2, ids: ['x'] }),
    answer: [{ id: 'a', score: 0.1 }], command: 'db_find_images_by_color',
    args: { targetHex: '#ff0000', workspaceId: 'w', limit: 50, scope: { parentId: 'p', subfolderDepth: 2 } },
    result: [{ id: 'a', score: 0.1 }], label: 'color=#ff0000 limit=50',
  },
  {
    name: 'findImagesByColor without a scope', run: (d) => d.findImagesByColor('#000', 'w', 9), answer: [],
    command: 'db_find_images_by_color', args: { targetHex: '#000', workspaceId: 'w', limit: 9, scope: null }, result: [],
  },
  {
    name: 'search with resolved tags, decoded',
    run: (d) => d.search('sunst', [{ type: 'tags', include: ['sunset'] }], SORT, 'w', { ids: ['a'], parentId: undefined }, ['name']),
    answer: [{ id: 'a', kind: 'file', preferences: '{"x":1}' }],
    command: 'db_search',
    args: {
      query: 'sunst', filters: [{ type: 'tags', include: ['t-sunset'] }], sort: SORT, workspaceId: 'w', scope: { ids: ['a'] },
      projection: ['name'], includeInferred: true, freeTextTagIds: ['t-sunset'],
    },
    result: [{ id: 'a', kind: 'file', preferences: { x: 1 } }], label: 'q="sunst" 1 filters sort=createdAt',
  },
  {
    name: 'search without a scope and a non-list answer',
    run: (d) => d.search('', [], SORT, 'w'),
    answer: { nope: true },
    command: 'db_search',
    args: { query: '', filters: [], sort: SORT, workspaceId: 'w', scope: null, includeInferred: true, freeTextTagIds: [] },
    result: [], families: [],
  },
];

describe('facade reads and writes', () => {
  it.each(CASES.map((c) => [c.name, c] as const))('%s', (_name, c) => checkCall(c, db, qc));

  it.each<[unknown, boolean]>([[false, false], [true, true], [undefined, true], ['no', true]])(
    'search sends includeInferred %j as %j', async (flag, sent) => {
      bridge.on('db_search', () => []);
      setSearchIncludeInferred(flag);
      await db.search('x', [], SORT, 'w');
      expect(bridge.callsOf('db_search')[0]!.includeInferred).toBe(sent);
    },
  );

  it('takes a sync snapshot from four reads in parallel', async () => {
    const pending: string[] = [];
    const answers: Record<string, unknown> = {
      db_get_many_directory: [{ id: 'd', kind: 'directory', name: 'A', path: '/', extra: 1 }],
      db_get_many_image: [{ id: 'i', kind: 'file', name: 'a.png', path: '/A', sizeInBytes: 9 }, { id: 'j', kind: 'file', name: 'b.png', path: '/A' }],
      db_get_many_canvas: [],
      db_get_trash: [{ id: 't', name: 'gone.png', path: '/A' }, { id: 'u', name: 'top.png', path: '/' }, { id: 'v', path: '/no-name' }],
    };
    let release: () => void = () => undefined;
    const gate = new Promise<void>((r) => { release = r; });
    for (const [command, answer] of Object.entries(answers)) {
      bridge.on(command, async () => {
        pending.push(command);
        await gate;
        return answer;
      });
    }
    const snapshot = db.getSyncSnapshot('w');
    await new Promise((r) => setTimeout(r, 0));
    expect(pending.sort()).toEqual(Object.keys(answers).sort());
    release();
    expect(await snapshot).toEqual({
      dirs: [{ name: 'A', path: '/', id: 'd' }],
      images: [{ name: 'a.png', path: '/A', id: 'i', sizeInBytes: 9 }, { name: 'b.png', path: '/A', id: 'j', sizeInBytes: 0 }],
      canvases: [],
      trashedKeys: new Set(['/A/gone.png', '/top.png']),
    });
    expect(bridge.callsOf('db_get_many_image')[0]).toEqual({ filter: { workspaceId: 'w' } });
    expect(bridge.callsOf('db_get_trash')[0]).toEqual({ workspaceId: 'w' });
  });
});
