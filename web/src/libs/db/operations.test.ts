import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { tagLookupStore } from '../../stores/tagLookupStore';
import { bridge, fakeInvokeModule } from '../../test/fakeBridge';
import { resetFakeBackend } from '../../test/fakeBackend';
import {
  checkCall, expectDeclared, invalidatedFamilies, LINK_FAMILIES, NOW, seedFamilies, SORT, UUID, type CallCase,
} from './db.testkit';
import * as ops from './operations';
import { queryClient } from './queryKeys';

vi.mock('../../platform/invoke', () => fakeInvokeModule());

const FILE_AND_DIRECTORY = [
  'allContent', 'breadcrumb', 'byIds', 'colorSearch', 'dashboardStats', 'defaultImportFolder', 'directories', 'files', 'graph',
  'layout', 'recentFiles', 'search', 'similarImages', 'trash',
];

beforeEach(() => {
  resetFakeBackend();
  queryClient.clear();
  seedFamilies(queryClient);
  tagLookupStore.getState().setTags([{ id: 't-sunset', kind: 'tag', name: 'Sunset' }]);
});
afterEach(() => {
  // Whatever a test sent must be what the back end declares.
  for (const { command, args } of bridge.calls) expectDeclared(command, args);
});

const CASES: Array<CallCase<undefined>> = [
  {
    name: 'layout descriptors leave out empty options and replace a non-list answer by []',
    run: () => ops.getLayoutDescriptors('w', '', [], SORT, null, null, false, 0, false),
    answer: { not: 'a list' },
    command: 'db_get_layout_descriptors',
    args: { workspaceId: 'w', filters: [], sort: SORT },
    result: [],
    label: '[db_get_layout_descriptors] sort=createdAt 0 filters ',
  },
  {
    name: 'layout descriptors with every option and resolved tags',
    run: () => ops.getLayoutDescriptors('w', 'sunst', [{ type: 'tags', include: ['sunset'] }], SORT, { parentId: 'p' }, 'images', true, 500, true),
    answer: [{ id: 'a', itemType: 'image' }],
    command: 'db_get_layout_descriptors',
    args: {
      workspaceId: 'w', query: 'sunst', filters: [{ type: 'tags', include: ['t-sunset'] }], sort: SORT, scope: { parentId: 'p' },
      contentFilter: 'images', trash: true, limit: 500, flattenLinks: true, freeTextTagIds: ['t-sunset'],
    },
    result: [{ id: 'a', itemType: 'image' }],
    label: 'sort=createdAt 1 filters flat ',
  },
  {
    name: 'group items with their previews decoded',
    run: () => ops.getLinkContainerItemsByIds(['c1']),
    answer: [{ id: 'c1', previews: [{ id: 'f', kind: 'file', preferences: '{"a":1}' }] }],
    command: 'db_get_link_container_items_by_ids',
    args: { containerIds: ['c1'] },
    result: [{ id: 'c1', previews: [{ id: 'f', kind: 'file', preferences: { a: 1 } }] }],
    label: '1 containers',
  },
  {
    name: 'entities by ids, decoded',
    run: () => ops.getEntitiesByIds(['a'], ['name'], ['visualFeatures']),
    answer: [{ id: 'a', kind: 'file', preferences: '{"b":2}' }],
    command: 'db_get_entities_by_ids',
    args: { ids: ['a'], projection: ['name'], omit: ['visualFeatures'] },
    result: [{ id: 'a', kind: 'file', preferences: { b: 2 } }],
  },
  {
    name: 'bulk field states',
    run: () => ops.getBulkFieldStates(['a']),
    answer: { rating: { state: 'mixed' } },
    command: 'db_get_bulk_field_states',
    args: { ids: ['a'] },
    result: { rating: { state: 'mixed' } },
  },
  {
    name: 'bulk metadata update invalidates nothing',
    run: () => ops.bulkUpdateMetadata(['a', 'b'], { rating: 3, favourite: true }),
    answer: 2,
    command: 'db_bulk_update_metadata',
    args: { ids: ['a', 'b'], fields: { rating: 3, favourite: true }, contentTagsMode: null },
    result: 2,
    families: [],
    label: '2 ids, 2 fields',
  },
  {
    name: 'removing a tag everywhere invalidates files and folders when something changed',
    run: () => ops.removeTagFromAllContent('w', 't1'),
    answer: 3,
    command: 'db_remove_tag_from_all_content',
    args: { workspaceId: 'w', tagId: 't1' },
    result: 3,
    families: FILE_AND_DIRECTORY,
    label: 'tag t1',
  },
  {
    name: 'removing a tag that nothing carried invalidates nothing',
    run: () => ops.removeTagFromAllContent('w', 't1'),
    answer: 0,
    command: 'db_remove_tag_from_all_content',
    args: { workspaceId: 'w', tagId: 't1' },
    result: 0,
    families: [],
  },
  {
    name: 'a created link is built whole and refreshes links',
    run: () => ops.dbCreateLink({ workspaceId: 'w', fromId: 'a', toId: 'b', kind: 'cross-ref' }),
    answer: { id: 'l' },
    command: 'db_create_link',
    args: { link: { id: UUID, workspaceId: 'w', fromId: 'a', toId: 'b', kind: 'cross-ref', position: null, createdAt: NOW, updatedAt: NOW } },
    result: { id: 'l' },
    families: LINK_FAMILIES,
  },
  {
    name: 'a refused link is null and refreshes nothing',
    run: () => ops.dbCreateLink({ id: 'given', workspaceId: 'w', fromId: 'a', toId: 'b', kind: 'member-of', position: 2 }),
    answer: null,
    command: 'db_create_link',
    args: { link: { id: 'given', workspaceId: 'w', fromId: 'a', toId: 'b', kind: 'member-of', position: 2, createdAt: NOW, updatedAt: NOW } },
    result: null,
    families: [],
  },
  {
    name: 'links created in a batch',
    run: () => ops.dbCreateLinksMany({ workspaceId: 'w', links: [{ workspaceId: 'w', fromId: 'a', toId: 'c', kind: 'member-of' }] }),
    answer: { inserted: 1, skipped: 0 },
    command: 'db_create_links_many',
    args: { workspaceId: 'w', links: [{ id: UUID, workspaceId: 'w', fromId: 'a', toId: 'c', kind: 'member-of', position: null, createdAt: NOW, updatedAt: NOW }] },
    result: { inserted: 1, skipped: 0, abandonedContainerIds: [] },
    families: LINK_FAMILIES,
    label: '1 links',
  },
  {
    name: 'a batch that only skipped refreshes nothing',
    run: () => ops.dbCreateLinksMany({ workspaceId: 'w', links: [{ workspaceId: 'w', fromId: 'a', toId: 'c', kind: 'member-of' }] }),
    answer: { inserted: 0, skipped: 1 },
    command: 'db_create_links_many',
    args: { workspaceId: 'w', links: [expect.objectContaining({ fromId: 'a' })] },
    result: { inserted: 0, skipped: 1, abandonedContainerIds: [] },
    families: [],
  },
  {
    name: 'a batch that abandoned a group refreshes links',
    run: () => ops.dbCreateLinksMany({ workspaceId: 'w', links: [{ workspaceId: 'w', fromId: 'a', toId: 'c', kind: 'member-of' }] }),
    answer: { inserted: 0, skipped: 1, abandonedContainerIds: ['old'] },
    command: 'db_create_links_many',
    args: { workspaceId: 'w', links: [expect.objectContaining({ toId: 'c' })] },
    result: { inserted: 0, skipped: 1, abandonedContainerIds: ['old'] },
    families: LINK_FAMILIES,
  },
  {
    name: 'folder locality that changed nothing',
    run: () => ops.dbApplyMemberOfFolderLocality(['f']),
    answer: { removedLinkCount: 0, dissolvedContainerIds: [], abandonedContainerIds: [] },
    command: 'db_apply_member_of_folder_locality',
    args: { args: { fileIds: ['f'], now: NOW } },
    result: { removedLinkCount: 0, dissolvedContainerIds: [], abandonedContainerIds: [] },
    families: [],
  },
  {
    name: 'folder locality that dissolved a group',
    run: () => ops.dbApplyMemberOfFolderLocality(['f']),
    answer: { removedLinkCount: 1, dissolvedContainerIds: ['c'] },
    command: 'db_apply_member_of_folder_locality',
    args: { args: { fileIds: ['f'], now: NOW } },
    result: { removedLinkCount: 1, dissolvedContainerIds: ['c'], abandonedContainerIds: [] },
    families: LINK_FAMILIES,
  },
  {
    name: 'extracted metadata passes its record through',
    run: () => ops.dbApplyExtractedMetadata({ workspaceId: 'w', entityId: 'e' }),
    answer: { applied: true },
    command: 'db_apply_extracted_metadata',
    args: { args: { workspaceId: 'w', entityId: 'e' } },
    result: { applied: true },
    families: [],
  },
  {
    name: 'deleting links by endpoint sends null for the absent ones',
    run: () => ops.dbDeleteLinksByEndpoint({ workspaceId: 'w', fromId: 'a', toIds: ['b'] }),
    answer: 2,
    command: 'db_delete_links_by_endpoint',
    args: { args: { workspaceId: 'w', fromId: 'a', toId: null, kind: null, fromIds: null, toIds: ['b'], now: NOW } },
    result: 2,
    families: LINK_FAMILIES,
  },
  {
    name: 'deleting no links refreshes nothing',
    run: () => ops.dbDeleteLinksByEndpoint({ workspaceId: 'w', kind: 'cross-ref' }),
    answer: 0,
    command: 'db_delete_links_by_endpoint',
    args: { args: { workspaceId: 'w', fromId: null, toId: null, kind: 'cross-ref', fromIds: null, toIds: null, now: NOW } },
    result: 0,
    families: [],
  },
  {
    name: 'link membership, {} for an empty answer',
    run: () => ops.dbGetLinkMembershipForEntities(['a']),
    answer: null,
    command: 'db_get_link_membership_for_entities',
    args: { ids: ['a'] },
    result: {},
  },
  {
    name: 'links of an entity with the defaults',
    run: () => ops.dbGetLinksForEntity({ entityId: 'e' }),
    answer: 'not a list',
    command: 'db_get_links_for_entity',
    args: { args: { entityId: 'e', kind: null, direction: 'both', endpointAlive: false } },
    result: [],
    label: '* both',
  },
  {
    name: 'links of an entity of one kind and direction',
    run: () => ops.dbGetLinksForEntity({ entityId: 'e', kind: 'member-of', direction: 'out', endpointAlive: true }),
    answer: [{ id: 'l' }],
    command: 'db_get_links_for_entity',
    args: { args: { entityId: 'e', kind: 'member-of', direction: 'out', endpointAlive: true } },
    result: [{ id: 'l' }],
    label: 'member-of out',
  },
  {
    name: 'reordering a group',
    run: () => ops.dbSetLinkPositionsMany({ containerId: 'c', kind: 'member-of', orderedFromIds: ['b', 'a'] }),
    answer: 2,
    command: 'db_set_link_positions_many',
    args: { args: { containerId: 'c', kind: 'member-of', orderedFromIds: ['b', 'a'], now: NOW } },
    result: 2,
    families: LINK_FAMILIES,
  },
  {
    name: 'a group from members gets a built container and one link id per member',
    run: () => ops.dbCreateGroupFromMembers({ container: { workspaceId: 'w', name: 'G' }, memberIds: ['a', 'b'] }),
    answer: { containerId: 'c', linkIds: ['l1', 'l2'], abandonedContainerIds: ['old'] },
    command: 'db_create_group_from_members',
    args: {
      args: {
        container: { workspaceId: 'w', name: 'G', id: UUID, kind: 'linkContainer', createdAt: NOW, updatedAt: NOW },
        memberIds: ['a', 'b'], linkIds: [UUID, UUID], now: NOW,
      },
    },
    result: { containerId: 'c', linkIds: ['l1', 'l2'], abandonedContainerIds: ['old'] },
    families: LINK_FAMILIES,
    label: '2 members',
  },
  {
    name: 'dissolving a group',
    run: () => ops.dbDissolveContainer('c'),
    answer: { removed: 2 },
    command: 'db_dissolve_container',
    args: { containerId: 'c', now: NOW },
    result: { removed: 2 },
    families: LINK_FAMILIES,
  },
  {
    name: 'merging groups with extra members',
    run: () => ops.dbMergeContainers({ workspaceId: 'w', newContainer: { name: 'M' }, sourceContainerIds: ['s1', 's2'], extraMemberIds: ['x'] }),
    answer: { containerId: 'm' },
    command: 'db_merge_containers',
    args: {
      args: {
        workspaceId: 'w', newContainer: { name: 'M', id: UUID, kind: 'linkContainer', createdAt: NOW, updatedAt: NOW },
        sourceContainerIds: ['s1', 's2'], extraMemberIds: ['x'], extraLinkIds: [UUID], now: NOW,
      },
    },
    result: { containerId: 'm' },
    families: LINK_FAMILIES,
    label: '2 sources + 1 extras',
  },
  {
    name: 'merging groups without extras',
    run: () => ops.dbMergeContainers({ workspaceId: 'w', newContainer: { name: 'M' }, sourceContainerIds: ['s1'] }),
    answer: null,
    command: 'db_merge_containers',
    args: { args: expect.objectContaining({ extraMemberIds: [], extraLinkIds: [] }) },
    result: null,
    label: '1 sources + 0 extras',
  },
  {
    name: 'the placed-in-canvas backfill, not forced by default',
    run: () => ops.dbRunPlacedInCanvasBackfill({ workspaceId: 'w', workspaceRoot: '/art' }),
    answer: { created: 0 },
    command: 'db_run_placed_in_canvas_backfill',
    args: { workspaceId: 'w', workspaceRoot: '/art', force: false },
    result: { created: 0 },
  },
  {
    name: 'the backfill status',
    run: () => ops.dbGetLinkBackfillStatus('w'),
    answer: { completed: true },
    command: 'db_get_link_backfill_status',
    args: { workspaceId: 'w' },
    result: { completed: true },
  },
  {
    name: 'the graph skeleton',
    run: () => ops.dbGetWorkspaceGraphSkeleton({ workspaceId: 'w' }),
    answer: { nodes: [], edges: [] },
    command: 'db_get_workspace_graph_skeleton',
    args: { args: { workspaceId: 'w' } },
    result: { nodes: [], edges: [] },
  },
  {
    name: 'a subgraph',
    run: () => ops.dbGetSubgraph({ workspaceId: 'w', focalId: 'f', degrees: 2 }),
    answer: { nodes: [{ id: 'f' }], edges: [] },
    command: 'db_get_subgraph',
    args: { args: { workspaceId: 'w', focalId: 'f', degrees: 2 } },
    result: { nodes: [{ id: 'f' }], edges: [] },
    label: 'focal=f k=2',
  },
];

describe('module operations', () => {
  it.each(CASES.map((c) => [c.name, c] as const))('%s', (_name, c) => checkCall(c, undefined, queryClient));

  it.each<[string, () => Promise<unknown>, unknown]>([
    ['group items', () => ops.getLinkContainerItemsByIds([]), []],
    ['entities', () => ops.getEntitiesByIds([]), []],
    ['field states', () => ops.getBulkFieldStates([]), {}],
    ['bulk update without ids', () => ops.bulkUpdateMetadata([], { rating: 1 }), 0],
    ['bulk update without fields', () => ops.bulkUpdateMetadata(['a'], {}), 0],
    ['link batch', () => ops.dbCreateLinksMany({ workspaceId: 'w', links: [] }), { inserted: 0, skipped: 0, abandonedContainerIds: [] }],
    ['folder locality', () => ops.dbApplyMemberOfFolderLocality([]), { removedLinkCount: 0, dissolvedContainerIds: [], abandonedContainerIds: [] }],
    ['link membership', () => ops.dbGetLinkMembershipForEntities([]), {}],
    ['positions', () => ops.dbSetLinkPositionsMany({ containerId: 'c', kind: 'member-of', orderedFromIds: [] }), 0],
  ])('%s with nothing to do makes no call', async (_name, run, result) => {
    await expect(run()).resolves.toEqual(result);
    expect(bridge.calls).toEqual([]);
    expect(await invalidatedFamilies(queryClient)).toEqual([]);
  });

  it('rethrows a failed command unchanged and invalidates nothing', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    bridge.on('db_dissolve_container', () => {
      throw 'DB_INACCESSIBLE: gone';
    });
    await expect(ops.dbDissolveContainer('c')).rejects.toBe('DB_INACCESSIBLE: gone');
    expect(await invalidatedFamilies(queryClient)).toEqual([]);
  });
});
