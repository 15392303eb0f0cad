// Reads and writes outside the facade: layout descriptors, bulk edits, links,
// groups and the graph. Each write invalidates what it can change.
import { aiApi, type AiReviewSave } from '../aiApi';
import type { Entity } from '../schema';
import { buildNewEntity, decodeList, invokeLogged, newId, nowIso } from './client';
import type { SearchScope, SearchSort } from './facade';
import { invalidateKind, invalidateLinks, type InvalidationKind } from './invalidate';
import { queryClient } from './queryKeys';
import { resolveSearchTags, type SearchFilter } from './searchTags';

export { setSearchIncludeInferred } from './searchTags';

const isObject = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value);
const ids = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
const count = (value: unknown): number => (typeof value === 'number' ? value : 0);

export interface LinkInput {
  id?: string;
  workspaceId: string;
  fromId: string;
  toId: string;
  kind: string;
  position?: number | null;
}

export function buildLink(link: LinkInput): Required<LinkInput> & { createdAt: string; updatedAt: string } {
  const now = nowIso();
  return {
    id: link.id || newId(),
    workspaceId: link.workspaceId,
    fromId: link.fromId,
    toId: link.toId,
    kind: link.kind,
    position: link.position ?? null,
    createdAt: now,
    updatedAt: now,
  };
}

export async function getLayoutDescriptors(
  workspaceId: string,
  query: string,
  filters: SearchFilter[],
  sort: SearchSort,
  scope?: SearchScope | null,
  contentFilter?: string | null,
  trash?: boolean,
  limit?: number,
  flattenLinks?: boolean,
  signal?: AbortSignal,
): Promise<unknown[]> {
  const resolved = resolveSearchTags(query, filters);
  const args: Record<string, unknown> = { workspaceId };
  if (query) args.query = query;
  args.filters = resolved.filters;
  args.sort = sort;
  if (scope) args.scope = scope;
  if (contentFilter) args.contentFilter = contentFilter;
  if (trash) args.trash = trash;
  if (limit) args.limit = limit;
  if (flattenLinks) args.flattenLinks = flattenLinks;
  if (resolved.freeTextTagIds.length > 0) args.freeTextTagIds = resolved.freeTextTagIds;
  const label = `sort=${sort.field} ${filters.length} filters${flattenLinks ? ' flat' : ''}`;
  const result = await invokeLogged<unknown>('db_get_layout_descriptors', args, label, signal);
  return Array.isArray(result) ? result : [];
}

/** Groups with their preview entities decoded in place. */
export async function getLinkContainerItemsByIds(containerIds: string[]): Promise<Array<Record<string, unknown>>> {
  if (containerIds.length === 0) return [];
  const result = await invokeLogged<unknown>('db_get_link_container_items_by_ids', { containerIds }, `${containerIds.length} containers`);
  if (!Array.isArray(result)) return [];
  for (const item of result) if (isObject(item) && Array.isArray(item.previews)) decodeList(item.previews);
  return result as Array<Record<string, unknown>>;
}

export async function getEntitiesByIds(list: string[], projection?: string[], omit?: string[]): Promise<Entity[]> {
  if (list.length === 0) return [];
  return decodeList<Entity>(await invokeLogged<unknown>('db_get_entities_by_ids', { ids: list, projection, omit }));
}

export async function getBulkFieldStates(list: string[]): Promise<Record<string, unknown>> {
  if (list.length === 0) return {};
  return invokeLogged<Record<string, unknown>>('db_get_bulk_field_states', { ids: list });
}

/** The bulk editor refreshes its own views, so nothing is invalidated here. */
export async function bulkUpdateMetadata(list: string[], fields: Record<string, unknown>, contentTagsMode?: string | null): Promise<number> {
  const fieldCount = Object.keys(fields).length;
  if (list.length === 0 || fieldCount === 0) return 0;
  return count(await invokeLogged<unknown>('db_bulk_update_metadata', {
    ids: list, fields, contentTagsMode: contentTagsMode ?? null,
  }, `${list.length} ids, ${fieldCount} fields`));
}

export async function removeTagFromAllContent(workspaceId: string, tagId: string): Promise<number> {
  const changed = count(await invokeLogged<unknown>('db_remove_tag_from_all_content', { workspaceId, tagId }, `tag ${tagId}`));
  if (changed > 0) {
    invalidateKind(queryClient, 'file', { workspaceId });
    invalidateKind(queryClient, 'directory', { workspaceId });
  }
  return changed;
}

export async function dbCreateLink(link: LinkInput): Promise<unknown> {
  const built = buildLink(link);
  const result = await invokeLogged<unknown>('db_create_link', { link: built });
  if (result) invalidateLinks(queryClient, built.fromId, built.toId);
  return result ?? null;
}

export interface CreateLinksResult { inserted: number; skipped: number; abandonedContainerIds: string[] }

export async function dbCreateLinksMany({ workspaceId, links }: { workspaceId: string; links: LinkInput[] }): Promise<CreateLinksResult> {
  if (links.length === 0) return { inserted: 0, skipped: 0, abandonedContainerIds: [] };
  const built = links.map(buildLink);
  const result = await invokeLogged<unknown>('db_create_links_many', { workspaceId, links: built }, `${built.length} links`);
  const r = isObject(result) ? result : {};
  const out = { inserted: count(r.inserted), skipped: count(r.skipped), abandonedContainerIds: ids(r.abandonedContainerIds) };
  if (out.inserted > 0 || out.abandonedContainerIds.length > 0) {
    invalidateLinks(queryClient, ...built.flatMap((l) => [l.fromId, l.toId]), ...out.abandonedContainerIds);
  }
  return out;
}

export interface LocalityResult { removedLinkCount: number; dissolvedContainerIds: string[]; abandonedContainerIds: string[] }

export async function dbApplyMemberOfFolderLocality(fileIds: string[]): Promise<LocalityResult> {
  if (fileIds.length === 0) return { removedLinkCount: 0, dissolvedContainerIds: [], abandonedContainerIds: [] };
  const result = await invokeLogged<unknown>('db_apply_member_of_folder_locality', { args: { fileIds, now: nowIso() } });
  const r = isObject(result) ? result : {};
  const out = {
    ...r,
    removedLinkCount: count(r.removedLinkCount),
    dissolvedContainerIds: ids(r.dissolvedContainerIds),
    abandonedContainerIds: ids(r.abandonedContainerIds),
  };
  if (out.removedLinkCount > 0 || out.dissolvedContainerIds.length > 0 || out.abandonedContainerIds.length > 0) {
    invalidateLinks(queryClient, ...fileIds, ...out.dissolvedContainerIds, ...out.abandonedContainerIds);
  }
  return out;
}

export function dbApplyExtractedMetadata(args: Record<string, unknown>): Promise<unknown> {
  return invokeLogged<unknown>('db_apply_extracted_metadata', { args });
}

export interface EndpointQuery {
  workspaceId: string;
  fromId?: string | null;
  toId?: string | null;
  kind?: string | null;
  fromIds?: string[] | null;
  toIds?: string[] | null;
}

export async function dbDeleteLinksByEndpoint(q: EndpointQuery): Promise<number> {
  const args = {
    workspaceId: q.workspaceId,
    fromId: q.fromId ?? null,
    toId: q.toId ?? null,
    kind: q.kind ?? null,
    fromIds: q.fromIds ?? null,
    toIds: q.toIds ?? null,
    now: nowIso(),
  };
  const removed = count(await invokeLogged<unknown>('db_delete_links_by_endpoint', { args }));
  if (removed > 0) {
    const named = [q.fromId, q.toId, ...(q.fromIds ?? []), ...(q.toIds ?? [])].filter((id): id is string => typeof id === 'string');
    invalidateLinks(queryClient, ...named);
  }
  return removed;
}

export async function dbGetLinkMembershipForEntities(list: string[]): Promise<Record<string, unknown>> {
  if (list.length === 0) return {};
  const result = await invokeLogged<unknown>('db_get_link_membership_for_entities', { ids: list });
  return isObject(result) ? result : {};
}

export async function dbGetLinksForEntity(q: { entityId: string; kind?: string | null; direction?: string; endpointAlive?: boolean }): Promise<unknown[]> {
  const direction = q.direction ?? 'both';
  const result = await invokeLogged<unknown>('db_get_links_for_entity', {
    args: { entityId: q.entityId, kind: q.kind ?? null, direction, endpointAlive: q.endpointAlive ?? false },
  }, `${q.kind ?? '*'} ${direction}`);
  return Array.isArray(result) ? result : [];
}

export async function dbSetLinkPositionsMany(q: { containerId: string; kind: string; orderedFromIds: string[] }): Promise<number> {
  if (q.orderedFromIds.length === 0) return 0;
  const changed = count(await invokeLogged<unknown>('db_set_link_positions_many', {
    args: { containerId: q.containerId, kind: q.kind, orderedFromIds: q.orderedFromIds, now: nowIso() },
  }));
  if (changed > 0) invalidateLinks(queryClient, q.containerId, ...q.orderedFromIds);
  return changed;
}

export interface GroupResult { containerId: string; linkIds: string[]; abandonedContainerIds: string[] }

export async function dbCreateGroupFromMembers(q: { container: Record<string, unknown>; memberIds: string[] }): Promise<GroupResult> {
  const container = buildNewEntity('linkContainer', q.container);
  const linkIds = q.memberIds.map(() => newId());
  const result = await invokeLogged<unknown>('db_create_group_from_members', {
    args: { container, memberIds: q.memberIds, linkIds, now: nowIso() },
  }, `${q.memberIds.length} members`);
  const r = isObject(result) ? result : {};
  const out = {
    containerId: typeof r.containerId === 'string' ? r.containerId : container.id,
    linkIds: Array.isArray(r.linkIds) ? ids(r.linkIds) : linkIds,
    abandonedContainerIds: ids(r.abandonedContainerIds),
  };
  invalidateKind(queryClient, 'linkContainer');
  invalidateLinks(queryClient, out.containerId, ...q.memberIds, ...out.abandonedContainerIds);
  return out;
}

export async function dbDissolveContainer(containerId: string): Promise<unknown> {
  const result = await invokeLogged<unknown>('db_dissolve_container', { containerId, now: nowIso() });
  invalidateLinks(queryClient, containerId);
  return result;
}

export async function dbMergeContainers(q: {
  workspaceId: string;
  newContainer: Record<string, unknown>;
  sourceContainerIds: string[];
  extraMemberIds?: string[];
}): Promise<unknown> {
  const newContainer = buildNewEntity('linkContainer', q.newContainer);
  const extraMemberIds = q.extraMemberIds ?? [];
  const result = await invokeLogged<unknown>('db_merge_containers', {
    args: {
      workspaceId: q.workspaceId,
      newContainer,
      sourceContainerIds: q.sourceContainerIds,
      extraMemberIds,
      extraLinkIds: extraMemberIds.map(() => newId()),
      now: nowIso(),
    },
  }, `${q.sourceContainerIds.length} sources + ${extraMemberIds.length} extras`);
  invalidateKind(queryClient, 'linkContainer');
  invalidateLinks(queryClient, newContainer.id, ...q.sourceContainerIds, ...extraMemberIds);
  return result;
}

export function dbRunPlacedInCanvasBackfill(q: { workspaceId: string; workspaceRoot: string; force?: boolean }): Promise<unknown> {
  return invokeLogged<unknown>('db_run_placed_in_canvas_backfill', {
    workspaceId: q.workspaceId, workspaceRoot: q.workspaceRoot, force: q.force ?? false,
  });
}

export function dbGetLinkBackfillStatus(workspaceId: string): Promise<unknown> {
  return invokeLogged<unknown>('db_get_link_backfill_status', { workspaceId });
}

export function dbGetWorkspaceGraphSkeleton({ workspaceId }: { workspaceId: string }): Promise<unknown> {
  return invokeLogged<unknown>('db_get_workspace_graph_skeleton', { args: { workspaceId } });
}

export function dbGetSubgraph(q: { workspaceId: string; focalId: string; degrees: number }): Promise<unknown> {
  return invokeLogged<unknown>('db_get_subgraph', {
    args: { workspaceId: q.workspaceId, focalId: q.focalId, degrees: q.degrees },
  }, `focal=${q.focalId} k=${q.degrees}`);
}

/** Nothing revalidates in the background, so there is nothing to cancel. */
export function cancelPendingRevalidationNative(): void {}

export type { AiReviewSave };

// The Auto Tagger's output of an item: the names made searchable, the suggested
// description and the recognised text are saved together.

/** `kind` is the item's, whose views refresh afterwards. */
export async function aiSaveReview(save: AiReviewSave, kind: InvalidationKind): Promise<void> {
  await aiApi.saveReview(save);
  invalidateKind(queryClient, kind, { id: save.entityId, workspaceId: save.workspaceId });
}

export async function aiDeleteInferredTag(q: { workspaceId: string; entityId: string; tag: string }, kind: InvalidationKind): Promise<void> {
  await aiApi.deleteInferredTag(q);
  invalidateKind(queryClient, kind, { id: q.entityId, workspaceId: q.workspaceId });
}

/** How many items had something to wipe. Their kinds refresh without the graph
 *  (links are untouched), and so does every "ai" query (search by meaning). */
export async function aiClearInferred(workspaceId: string, entityIds: string[], kinds: InvalidationKind[]): Promise<number> {
  if (entityIds.length === 0) return 0;
  const n = await aiApi.clearInferred(workspaceId, entityIds);
  for (const kind of kinds) invalidateKind(queryClient, kind, { workspaceId, affectsGraph: false });
  void queryClient.invalidateQueries({ queryKey: ['ai'] });
  return n;
}
