// The group and link entries offered for a selection of several items: which
// of them apply (read once when a menu opens) and what they do. Groups are the
// selected ids the grid has a container entry for; the rest are loose items.
import { invalidateContentRefresh, invalidateGraph } from '../../libs/db/invalidate';
import {
  dbCreateGroupFromMembers, dbCreateLinksMany, dbDeleteLinksByEndpoint, dbDissolveContainer, dbGetLinkMembershipForEntities,
  dbGetLinksForEntity, dbMergeContainers, dbSetLinkPositionsMany, getEntitiesByIds,
} from '../../libs/db/operations';
import { queryClient } from '../../libs/db/queryKeys';
import { logger } from '../../libs/logger';
import { containerEntryStore, containerFlashStore, type ContainerEntry } from '../../stores/groupStores';
import { isBulkSelectionActive, selectionStore } from '../../stores/selectionStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { toast } from '../../ui/toast';

export const items = (n: number): string => `${n} item${n === 1 ? '' : 's'}`;

export interface SelectionFacts {
  groups: ContainerEntry[];
  loose: string[];
  /** Distinct ids with every group replaced by its members. */
  expanded: string[];
  allImages: boolean;
  noneGrouped: boolean;
  anyCrossRef: boolean;
}

const membersOf = (g: ContainerEntry): string[] => (Array.isArray(g.memberIds) ? (g.memberIds as string[]) : []);

export function splitSelection(ids: string[]): { groups: ContainerEntry[]; loose: string[]; expanded: string[] } {
  const entries = containerEntryStore.getState();
  const groups: ContainerEntry[] = [];
  const loose: string[] = [];
  for (const id of ids) {
    const g = entries.get(id);
    if (g) groups.push(g); else loose.push(id);
  }
  const expanded = [...new Set([...groups.flatMap(membersOf), ...loose])];
  return { groups, loose, expanded };
}

type Membership = Record<string, { hasMemberOf?: boolean; hasCrossRef?: boolean } | undefined>;

export async function readSelectionFacts(ids: string[]): Promise<SelectionFacts> {
  const split = splitSelection(ids);
  const [kinds, membership] = await Promise.all([
    split.loose.length ? getEntitiesByIds(split.loose, ['id', 'kind', 'fileType']) : Promise.resolve([]),
    ids.length ? dbGetLinkMembershipForEntities(ids) as Promise<Membership> : Promise.resolve({} as Membership),
  ]);
  const byId = new Map(kinds.map((e) => [e.id, e]));
  const allImages = split.loose.every((id) => {
    const e = byId.get(id);
    return e !== undefined && e.kind === 'file' && e.fileType === 'image';
  });
  const noneGrouped = split.loose.every((id) => membership[id]?.hasMemberOf !== true);
  const anyCrossRef = ids.some((id) => membership[id]?.hasCrossRef === true);
  return { ...split, allImages, noneGrouped, anyCrossRef };
}

export interface SelectionRules {
  group: boolean;
  add: boolean;
  merge: boolean;
  ungroup: boolean;
  link: boolean;
  unlink: boolean;
}

/** What may run now (the shape of an entry and its enabling rule, together). */
export function selectionRules(f: SelectionFacts, o: { allowGroupCreation: boolean; selected: number }): SelectionRules {
  const create = o.allowGroupCreation && o.selected > 0;
  const clean = f.allImages && f.noneGrouped;
  return {
    group: create && f.groups.length === 0 && f.expanded.length >= 2 && clean,
    add: create && f.groups.length === 1 && f.loose.length >= 1 && clean,
    merge: create && f.groups.length >= 2 && clean,
    ungroup: f.groups.length >= 1,
    link: o.selected >= 2 && f.groups.length === 0,
    unlink: o.selected >= 1 && f.anyCrossRef,
  };
}

export interface SelectionEntry { label: string; run: () => Promise<void> }

let pending = false;
export const isGroupOperationPending = (): boolean => pending;

async function guarded(work: () => Promise<void>): Promise<void> {
  if (pending) return;
  pending = true;
  try {
    await work();
    selectionStore.getState().clear();
  } finally {
    pending = false;
  }
}

const message = (error: unknown, fallback: string) => (error instanceof Error && error.message ? error.message : fallback);

function refreshAfterLinks(...containerIds: string[]): void {
  for (const id of containerIds) containerEntryStore.getState().clear(id);
  invalidateContentRefresh(queryClient);
  invalidateGraph(queryClient);
}

function workspaceId(): string {
  const ws = workspaceStore.getState().workspace;
  if (!ws) throw new Error('Workspace not available');
  return ws.id;
}

export async function groupItems(memberIds: string[]): Promise<void> {
  try {
    const r = await dbCreateGroupFromMembers({ container: { workspaceId: workspaceId(), name: null }, memberIds });
    for (const id of r.abandonedContainerIds) containerFlashStore.getState().flash(id);
    refreshAfterLinks(r.containerId, ...r.abandonedContainerIds);
    toast.success(`Grouped ${items(r.linkIds.length)}`);
  } catch (error) {
    toast.error(message(error, "Couldn't create group"));
    throw error;
  }
}

export async function ungroupAll(containerIds: string[]): Promise<void> {
  try {
    for (const id of containerIds) await dbDissolveContainer(id);
    refreshAfterLinks(...containerIds);
    toast.success(containerIds.length === 1 ? 'Ungrouped' : `Ungrouped ${containerIds.length} groups`);
  } catch (error) {
    toast.error(message(error, "Couldn't ungroup"));
    throw error;
  }
}

export async function addToGroup(containerId: string, memberIds: string[]): Promise<void> {
  try {
    const ws = workspaceId();
    const r = await dbCreateLinksMany({ workspaceId: ws, links: memberIds.map((fromId) => ({ workspaceId: ws, fromId, toId: containerId, kind: 'member-of', position: null })) });
    refreshAfterLinks(containerId, ...r.abandonedContainerIds);
    if (r.inserted > 0) toast.success(`Added ${r.inserted} to group`);
  } catch (error) {
    toast.error(message(error, "Couldn't add to group"));
    throw error;
  }
}

export async function mergeGroups(containerIds: string[], extraMemberIds: string[]): Promise<void> {
  try {
    const ws = workspaceId();
    await dbMergeContainers({ workspaceId: ws, newContainer: { workspaceId: ws, name: null }, sourceContainerIds: containerIds, extraMemberIds });
    refreshAfterLinks(...containerIds);
    toast.success('Merged into one group');
  } catch (error) {
    toast.error(message(error, "Couldn't merge groups"));
    throw error;
  }
}

/** One cross-ref link per pair, always from the smaller id to the larger. */
export function crossRefPairs(ids: string[]): Array<[string, string]> {
  const sorted = [...new Set(ids)].sort();
  const out: Array<[string, string]> = [];
  for (let i = 0; i < sorted.length; i += 1) for (let j = i + 1; j < sorted.length; j += 1) out.push([sorted[i]!, sorted[j]!]);
  return out;
}

export async function linkItems(ids: string[]): Promise<void> {
  const ws = workspaceId();
  const distinct = [...new Set(ids)];
  try {
    await dbCreateLinksMany({ workspaceId: ws, links: crossRefPairs(distinct).map(([fromId, toId]) => ({ workspaceId: ws, fromId, toId, kind: 'cross-ref', position: null })) });
    refreshAfterLinks();
    toast.success(`Linked ${items(distinct.length)}`);
  } catch (error) {
    logger.error('[links] link failed:', error);
    toast.error(message(error, "Couldn't link items"));
    throw error;
  }
}

export async function unlinkItems(ids: string[]): Promise<void> {
  const ws = workspaceId();
  try {
    const a = await dbDeleteLinksByEndpoint({ workspaceId: ws, kind: 'cross-ref', fromIds: ids });
    const b = await dbDeleteLinksByEndpoint({ workspaceId: ws, kind: 'cross-ref', toIds: ids });
    refreshAfterLinks();
    if (a + b > 0) toast.success(ids.length === 1 ? 'Unlinked' : `Unlinked ${ids.length} items`);
  } catch (error) {
    logger.error('[links] unlink failed:', error);
    toast.error(message(error, "Couldn't unlink items"));
    throw error;
  }
}

/** The entries of an item menu, only those that may run, in their order. */
export function selectionEntries(ids: string[], f: SelectionFacts, allowGroupCreation: boolean): SelectionEntry[] {
  const r = selectionRules(f, { allowGroupCreation, selected: ids.length });
  const out: SelectionEntry[] = [];
  const run = (work: () => Promise<void>) => () => guarded(work).catch(() => undefined);
  if (r.group) out.push({ label: `Group ${items(f.expanded.length)}`, run: run(() => groupItems(f.expanded)) });
  if (r.add) {
    const g = f.groups[0]!;
    const name = typeof g.name === 'string' && g.name ? `"${g.name}"` : 'selected group';
    out.push({ label: `Add ${items(f.loose.length)} to ${name}`, run: run(() => addToGroup(g.containerId, f.loose)) });
  }
  if (r.merge) out.push({ label: `Merge ${f.groups.length} groups into one`, run: run(() => mergeGroups(f.groups.map((g) => g.containerId), f.loose)) });
  if (r.ungroup) out.push({ label: f.groups.length === 1 ? 'Ungroup' : `Ungroup ${f.groups.length} groups`, run: run(() => ungroupAll(f.groups.map((g) => g.containerId))) });
  if (r.link) out.push({ label: `Link ${items(ids.length)}`, run: run(() => linkItems(ids)) });
  if (r.unlink) out.push({ label: 'Unlink all', run: run(() => unlinkItems(ids)) });
  return out;
}

// ---- the two keys ----------------------------------------------------------

/** Ctrl/Cmd+Shift+G: dissolves the selected groups; false when none is selected. */
export function dissolveSelectedGroups(): boolean {
  const s = selectionStore.getState();
  if (!isBulkSelectionActive(s)) return false;
  const { groups } = splitSelection([...s.selectedIds]);
  if (groups.length === 0) return false;
  void guarded(() => ungroupAll(groups.map((g) => g.containerId))).catch(() => undefined);
  return true;
}

/** Ctrl/Cmd+L: links the selection when it can be linked. */
export function linkSelectionKey(): boolean {
  const s = selectionStore.getState();
  if (!isBulkSelectionActive(s)) return false;
  const ids = [...s.selectedIds];
  const { groups } = splitSelection(ids);
  if (ids.length < 2 || groups.length > 0) { toast.error('Select 2+ items to link'); return true; }
  void guarded(() => linkItems(ids)).catch(() => undefined);
  return true;
}

// ---- front of the fan ----------------------------------------------------------

interface MemberLink { fromId: string; position?: number | null; createdAt?: string }

/** Members in fan order: by position, unpositioned last, ties by creation time. */
export function memberOrder(links: MemberLink[]): string[] {
  return [...links].sort((a, b) => {
    const pa = typeof a.position === 'number' ? a.position : Number.POSITIVE_INFINITY;
    const pb = typeof b.position === 'number' ? b.position : Number.POSITIVE_INFINITY;
    if (pa !== pb) return pa < pb ? -1 : 1;
    return String(a.createdAt ?? '').localeCompare(String(b.createdAt ?? ''));
  }).map((l) => l.fromId);
}

export async function promoteToFront(containerId: string, memberId: string): Promise<boolean> {
  const links = (await dbGetLinksForEntity({ entityId: containerId, kind: 'member-of', direction: 'to' })) as MemberLink[];
  if (links.length === 0) return false;
  const order = memberOrder(links).filter((id) => id !== memberId);
  await dbSetLinkPositionsMany({ containerId, kind: 'member-of', orderedFromIds: [memberId, ...order] });
  refreshAfterLinks(containerId);
  containerFlashStore.getState().flash(containerId);
  toast.success('Made front of group');
  return true;
}
