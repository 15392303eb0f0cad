// What one item is connected to: the image it was cropped from, the canvases
// it is placed in and the items cross-referenced with it.
import { dbGetLinksForEntity, getEntitiesByIds } from '../../libs/db/operations';
import { logger } from '../../libs/logger';
import { queryKeys } from '../../libs/db/queryKeys';
import { useDbQuery } from '../../libs/db/useDb';
import type { Entity } from '../../libs/schema';

interface LinkRecord { fromId?: string; toId?: string; kind?: string; createdAt?: string }

const byCreated = (a: LinkRecord, b: LinkRecord) => String(a.createdAt ?? '').localeCompare(String(b.createdAt ?? ''));

/** Distinct ids in first-seen order. */
function distinct(ids: Array<string | undefined>): string[] {
  return [...new Set(ids.filter((id): id is string => typeof id === 'string' && id !== ''))];
}

/** The rows of `ids`; a link whose item no longer exists is logged here and left out of the panel. */
export async function readLinkedRows(ids: string[], panel: string): Promise<Entity[]> {
  const rows = await getEntitiesByIds(ids);
  const found = new Set(rows.map((e) => e.id));
  const gone = ids.filter((id) => !found.has(id));
  if (gone.length > 0) logger.warn(`[Links] ${panel}: left out links to ${gone.length} item(s) that no longer exist:`, gone.join(', '));
  return rows;
}

/** The rows of `ids` in that order, without missing, trashed or group rows. */
export function liveInOrder(ids: string[], rows: Entity[]): Entity[] {
  const byId = new Map(rows.map((e) => [e.id, e]));
  return ids.map((id) => byId.get(id)).filter((e): e is Entity => Boolean(e) && !e!.deletedAt && e!.kind !== 'linkContainer');
}

export async function derivedFromSource(entityId: string, read: (id: string) => Promise<Entity | null>): Promise<{ sourceEntity: Entity; kind: 'crop' } | null> {
  const links = (await dbGetLinksForEntity({ entityId, kind: 'derived-from', direction: 'from' })) as LinkRecord[];
  const first = links[0];
  if (!first?.toId) return null;
  const source = await read(first.toId);
  if (!source || (source.kind !== 'file' && source.kind !== 'directory')) return null;
  return { sourceEntity: source, kind: 'crop' };
}

export async function placedCanvasIds(fileId: string): Promise<string[]> {
  const links = (await dbGetLinksForEntity({ entityId: fileId, kind: 'placed-in-canvas', direction: 'from', endpointAlive: true })) as LinkRecord[];
  return distinct([...links].sort(byCreated).map((l) => l.toId));
}

export async function crossRefIds(fileId: string): Promise<string[]> {
  const links = (await dbGetLinksForEntity({ entityId: fileId, kind: 'cross-ref', direction: 'both', endpointAlive: true })) as LinkRecord[];
  return distinct([...links].sort(byCreated).map((l) => (l.fromId === fileId ? l.toId : l.fromId))).filter((id) => id !== fileId);
}

export function useDerivedFromSource(entityId: string) {
  return useDbQuery({
    queryKey: [...queryKeys.entityLinks(), 'derivedFromLink', entityId],
    queryFn: (db) => derivedFromSource(entityId, (id) => db.get.any(id)),
    enabled: Boolean(entityId),
  });
}

/** Linked ids from the link query, their rows from a query of their own (so renames show). */
function useLinkedEntities(fileId: string, kind: string, direction: string, ids: (fileId: string) => Promise<string[]>) {
  const links = useDbQuery({ queryKey: queryKeys.linksForEntity(fileId, kind, direction), queryFn: () => ids(fileId), enabled: Boolean(fileId) });
  const list = links.data ?? [];
  const sorted = [...list].sort();
  const rows = useDbQuery({ queryKey: queryKeys.entitiesByIds(...sorted), queryFn: () => readLinkedRows(sorted, kind), enabled: sorted.length > 0, keepPreviousData: true });
  const entities = sorted.length === 0 ? [] : liveInOrder(list, rows.data ?? []);
  return { entities, isLoading: links.isLoading || (sorted.length > 0 && rows.isLoading) };
}

export function usePlacedInCanvases(fileId: string, cap: number | null = 3) {
  const { entities, isLoading } = useLinkedEntities(fileId, 'placed-in-canvas', 'from', placedCanvasIds);
  return { canvases: cap === null ? entities : entities.slice(0, cap), totalCount: entities.length, isLoading };
}

export function useCrossRefItems(fileId: string) {
  const { entities, isLoading } = useLinkedEntities(fileId, 'cross-ref', 'both', crossRefIds);
  return { items: entities, totalCount: entities.length, isLoading };
}

export interface MemberOfContainer { containerId: string; name: string | null; memberCount: number }

/** The groups an item is in, each with its name and live member count, by when the item joined. */
export async function memberOfContainers(entityId: string, read: (id: string) => Promise<Entity | null>): Promise<MemberOfContainer[] | null> {
  const links = (await dbGetLinksForEntity({ entityId, kind: 'member-of', direction: 'from', endpointAlive: true })) as LinkRecord[];
  if (links.length === 0) return null;
  const joined = new Map<string, string>();
  for (const l of links) {
    if (!l.toId) continue;
    const at = String(l.createdAt ?? '');
    const was = joined.get(l.toId);
    if (was === undefined || at < was) joined.set(l.toId, at);
  }
  const found = await Promise.all([...joined.keys()].map(async (id) => {
    const [container, members] = await Promise.all([read(id), dbGetLinksForEntity({ entityId: id, kind: 'member-of', direction: 'to', endpointAlive: true })]);
    if (!container) logger.warn('[Links] groups: left out a link to a group that no longer exists:', id);
    if (!container || container.kind !== 'linkContainer') return null;
    const name = typeof container.name === 'string' ? container.name : null;
    return { containerId: id, name, memberCount: members.length };
  }));
  return found.filter((c): c is MemberOfContainer => c !== null).sort((a, b) => joined.get(a.containerId)!.localeCompare(joined.get(b.containerId)!));
}

export function useMemberOfContainers(entityId: string | null | undefined) {
  return useDbQuery({
    queryKey: [...queryKeys.entityLinks(), 'memberOfContainers', entityId || '__none__'],
    queryFn: (db) => memberOfContainers(entityId!, (id) => db.get.any(id)),
    enabled: Boolean(entityId),
  });
}

/** A group's live members, by when they joined. */
export async function groupMemberIds(containerId: string): Promise<string[]> {
  const links = (await dbGetLinksForEntity({ entityId: containerId, kind: 'member-of', direction: 'to', endpointAlive: true })) as LinkRecord[];
  return distinct([...links].sort(byCreated).map((l) => l.fromId));
}

export function useGroupMembers(containerId: string) {
  const links = useDbQuery({ queryKey: queryKeys.linksForEntity(containerId, 'member-of', 'to'), queryFn: () => groupMemberIds(containerId), enabled: Boolean(containerId) });
  const list = links.data ?? [];
  const sorted = [...list].sort();
  const rows = useDbQuery({ queryKey: queryKeys.entitiesByIds(...sorted), queryFn: () => readLinkedRows(sorted, 'group members'), enabled: sorted.length > 0, keepPreviousData: true });
  const byId = new Map((rows.data ?? []).map((e) => [e.id, e]));
  const members = list.map((id) => byId.get(id)).filter((e): e is Entity => Boolean(e) && !e!.deletedAt);
  return { members, isLoading: links.isLoading || (sorted.length > 0 && rows.isLoading && !rows.data) };
}
