// The group and link entries offered for a selection of several items: which
// of them apply (read once when a menu opens) and what they do. Groups are the
// selected ids the grid has a container entry for; the rest are loose items.
import { nextPaint } from '../../libs/afterPaint';
import { invalidateContentBesideLinks, invalidateContentRefresh, invalidateGraph } from '../../libs/db/invalidate';
import {
  dbCreateGroupFromMembers, dbCreateLinksMany, dbDeleteLinksByEndpoint, dbDissolveContainer, dbGetLinkMembershipForEntities,
  dbGetLinksForEntity, dbMergeContainers, dbSetLinkPositionsMany, getEntitiesByIds,
} from '../../libs/db/operations';
import { queryClient } from '../../libs/db/queryKeys';
import { logger } from '../../libs/logger';
import { create } from 'zustand';
import { getDbNative } from '../../libs/db/facade';
import { containerEntryStore, containerFlashStore, groupSheetStore, type ContainerEntry } from '../../stores/groupStores';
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
  const { entries } = containerEntryStore.getState();
  // The known groups are few and a selection may be thousands: each id is looked up in a set of them.
  const known = new Set(Object.keys(entries));
  const groups: ContainerEntry[] = [];
  const loose: string[] = [];
  for (const id of ids) {
    if (known.has(id)) groups.push(entries[id]!); else loose.push(id);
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
  /** The selected members of the group open in the sheet. */
  remove: string[];
  link: boolean;
  unlink: boolean;
}

/** What may run now (the shape of an entry and its enabling rule, together). */
export function selectionRules(f: SelectionFacts, o: { allowGroupCreation: boolean; selected: number; sheet?: { containerId: string; memberIds: string[] } | null }): SelectionRules {
  const sheet = o.sheet?.containerId ? o.sheet : null;
  // A group open in the sheet is worked on from there: nothing is grouped, added or merged meanwhile.
  const create = o.allowGroupCreation && o.selected > 0 && !sheet;
  const clean = f.allImages && f.noneGrouped;
  const members = new Set(sheet?.memberIds ?? []);
  return {
    group: create && f.groups.length === 0 && f.expanded.length >= 2 && clean,
    add: create && f.groups.length === 1 && f.loose.length >= 1 && clean,
    merge: create && f.groups.length >= 2 && clean,
    ungroup: f.groups.length >= 1,
    remove: sheet ? f.loose.filter((id) => members.has(id)) : [],
    link: o.selected >= 2 && f.groups.length === 0,
    unlink: o.selected >= 1 && f.anyCrossRef,
  };
}

export interface SelectionEntry { label: string; run: () => Promise<void> }

// ---- group operations ------------------------------------------------------

/** Operations running now; the selection entries are disabled meanwhile. */
export const groupPendingStore = create<{ running: number }>(() => ({ running: 0 }));

let pending = false;
export const isGroupOperationPending = (): boolean => pending || groupPendingStore.getState().running > 0;

async function guarded(work: () => Promise<void>): Promise<void> {
  if (isGroupOperationPending()) return;
  pending = true;
  try {
    await work();
    selectionStore.getState().clear();
  } finally {
    pending = false;
  }
}

const message = (error: unknown, fallback: string) => (error instanceof Error && error.message ? error.message : typeof error === 'string' && error ? error : fallback);

function refreshAfterLinks(...containerIds: string[]): void {
  for (const id of containerIds) containerEntryStore.getState().clear(id);
  invalidateContentRefresh(queryClient);
  invalidateGraph(queryClient);
}

/** After a write that re-read the links, layouts and graph itself: the rest of what shows content. */
function refreshBesideLinks(...containerIds: string[]): void {
  for (const id of containerIds) containerEntryStore.getState().clear(id);
  invalidateContentBesideLinks(queryClient);
}

function workspaceId(): string {
  const ws = workspaceStore.getState().workspace;
  if (!ws) throw new Error('Workspace not available');
  return ws.id;
}

export interface OperationOptions { silent?: boolean }

/**
 * Runs one operation: its toast on success unless silent, the error's message (else the fallback)
 * on failure. `after` refreshes what the write changed; with a toast it waits for the toast's
 * paint, so the refresh (and the selection cleared when the operation resolves) follows it.
 */
async function operation<T>(fallback: string, work: () => Promise<T>, success: (r: T) => string | null, o: OperationOptions = {}, after?: (r: T) => void): Promise<T> {
  groupPendingStore.setState((s) => ({ running: s.running + 1 }));
  try {
    const r = await work();
    const text = success(r);
    if (text && !o.silent) {
      toast.success(text);
      if (after) await nextPaint();
    }
    after?.(r);
    return r;
  } catch (error) {
    toast.error(message(error, fallback));
    throw error;
  } finally {
    groupPendingStore.setState((s) => ({ running: s.running - 1 }));
  }
}

const NOTHING_ADDED = { inserted: 0, skipped: 0, abandonedContainerIds: [] as string[] };
const count = (r: unknown, key: string): number => {
  const v = r && typeof r === 'object' ? (r as Record<string, unknown>)[key] : undefined;
  return typeof v === 'number' ? v : 0;
};

interface MemberLink { fromId: string; position?: number | null; createdAt?: string }

export const groupOperations = {
  createGroup: (ws: string, memberIds: string[], name: string | null, o?: OperationOptions) => operation("Couldn't create group",
    () => dbCreateGroupFromMembers({ container: { workspaceId: ws, name: name || null }, memberIds }),
    (r) => `Grouped ${items(r.linkIds.length)}`, o, (r) => {
      for (const id of r.abandonedContainerIds) containerFlashStore.getState().flash(id);
      refreshBesideLinks(r.containerId, ...r.abandonedContainerIds);
    }),

  dissolve: (containerId: string, o?: OperationOptions) => operation("Couldn't ungroup",
    () => dbDissolveContainer(containerId),
    (r) => (count(r, 'dissolvedLinkCount') > 0 ? `Ungrouped ${items(count(r, 'dissolvedLinkCount'))}` : 'Ungrouped'), o,
    () => refreshBesideLinks(containerId)),

  addMembers: async (ws: string, containerId: string, memberIds: string[], o?: OperationOptions) => {
    if (memberIds.length === 0) return { ...NOTHING_ADDED };
    return operation("Couldn't add to group", async () => {
      const r = await dbCreateLinksMany({ workspaceId: ws, links: memberIds.map((fromId) => ({ workspaceId: ws, fromId, toId: containerId, kind: 'member-of', position: null })) });
      for (const id of r.abandonedContainerIds) containerFlashStore.getState().flash(id);
      refreshAfterLinks(containerId, ...r.abandonedContainerIds);
      return r;
    }, (r) => (r.inserted > 0 ? `Added ${r.inserted} to group` : null), o);
  },

  removeMembers: async (ws: string, containerId: string, memberIds: string[], o?: OperationOptions) => {
    if (memberIds.length === 0) return 0;
    return operation("Couldn't remove from group", async () => {
      const n = await dbDeleteLinksByEndpoint({ workspaceId: ws, toId: containerId, kind: 'member-of', fromIds: memberIds });
      refreshAfterLinks(containerId);
      return n;
    }, () => 'Removed from group', o);
  },

  reorder: async (containerId: string, orderedMemberIds: string[], o?: OperationOptions) => {
    if (orderedMemberIds.length === 0) return 0;
    return operation("Couldn't reorder", async () => {
      const n = await dbSetLinkPositionsMany({ containerId, kind: 'member-of', orderedFromIds: orderedMemberIds });
      refreshAfterLinks(containerId);
      return n;
    }, () => null, o);
  },

  promoteToFront: (containerId: string, memberId: string, o?: OperationOptions) => operation("Couldn't promote member", async () => {
    const links = (await dbGetLinksForEntity({ entityId: containerId, kind: 'member-of', direction: 'to' })) as MemberLink[];
    if (links.length === 0) return false;
    const order = memberOrder(links).filter((id) => id !== memberId);
    await dbSetLinkPositionsMany({ containerId, kind: 'member-of', orderedFromIds: [memberId, ...order] });
    refreshAfterLinks(containerId);
    containerFlashStore.getState().flash(containerId);
    return true;
  }, (done) => (done ? 'Made front of group' : null), o),

  merge: (ws: string, containerIds: string[], extraMemberIds: string[], name: string | null, o?: OperationOptions) => operation("Couldn't merge groups", async () => {
    const r = await dbMergeContainers({ workspaceId: ws, newContainer: { workspaceId: ws, name: name || null }, sourceContainerIds: containerIds, extraMemberIds });
    const made = r && typeof r === 'object' && typeof (r as { containerId?: unknown }).containerId === 'string' ? [(r as { containerId: string }).containerId] : [];
    refreshAfterLinks(...containerIds, ...made);
    return r;
  }, () => 'Merged into one group', o),

  rename: (containerId: string, name: string, o?: OperationOptions) => operation("Couldn't rename group", async () => {
    const db = await getDbNative();
    const fresh = await db.get.any(containerId);
    if (!fresh || fresh.kind !== 'linkContainer') return null;
    const saved = await db.update.any({ ...fresh, name });
    refreshAfterLinks(containerId);
    return saved;
  }, () => null, o),
};

/** The group operations with whether any of them is running. */
export function useGroupOperations(): typeof groupOperations & { isPending: boolean } {
  const isPending = groupPendingStore((s) => s.running > 0);
  return { ...groupOperations, isPending };
}

export async function groupItems(memberIds: string[]): Promise<void> {
  await groupOperations.createGroup(workspaceId(), memberIds, null);
}

export async function ungroupAll(containerIds: string[]): Promise<void> {
  for (const id of containerIds) await groupOperations.dissolve(id, { silent: true });
  toast.success(containerIds.length === 1 ? 'Ungrouped' : `Ungrouped ${containerIds.length} groups`);
}

export async function addToGroup(containerId: string, memberIds: string[]): Promise<void> {
  await groupOperations.addMembers(workspaceId(), containerId, memberIds);
}

export async function removeFromGroup(containerId: string, memberIds: string[]): Promise<void> {
  await groupOperations.removeMembers(workspaceId(), containerId, memberIds);
}

export async function mergeGroups(containerIds: string[], extraMemberIds: string[]): Promise<void> {
  await groupOperations.merge(workspaceId(), containerIds, extraMemberIds, null);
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
  const sheet = groupSheetStore.getState();
  const r = selectionRules(f, { allowGroupCreation, selected: ids.length, sheet });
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
  if (r.remove.length > 0) {
    const name = sheet.groupName.trim() ? `"${sheet.groupName}"` : 'group';
    const { containerId } = sheet;
    out.push({ label: `Remove ${items(r.remove.length)} from ${name}`, run: run(() => removeFromGroup(containerId, r.remove)) });
  }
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
  return groupOperations.promoteToFront(containerId, memberId);
}
