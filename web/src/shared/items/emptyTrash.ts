// What the trash holds, counted as the user sees it, and emptying it. The back
// end's disk removal logs a file it could not remove and answers success, so
// after it every path is looked at again: a row whose file or folder is still
// there stays in the Trash (else the next index would bring the file back as a
// new item without its tags).
import { getDbNative } from '../../libs/db/facade';
import { joinPath } from '../../libs/db/paths';
import { entityContentBase, hardDeleteEntitiesFromDisk } from '../../libs/fs';
import { logger } from '../../libs/logger';
import { native } from '../../libs/native';
import type { Entity, Workspace } from '../../libs/schema';
import { dataRootOf } from '../../stores/workspaceStore';
import { eachLimited } from '../../libs/async';

const run = (task: () => Promise<void>) => task();

/** The light fields of the overview's read. */
export const TRASH_FIELDS = ['workspaceId', 'parentId', 'rootId', 'path', 'name', 'fileType', 'sizeInBytes', 'width', 'height', 'thumbnailExt', 'coverImageId'];

/** Disk checks in flight at once. */
export const DISK_CHECKS_AT_ONCE = 8;
/** From this many checked items in one folder, the folder is listed once instead. */
export const LIST_FOLDER_FROM = 16;

type Item = Pick<Entity, 'id' | 'kind'> & { path?: unknown; name?: unknown; rootId?: unknown; workspaceId?: unknown; fileType?: unknown };

// Folders of different content roots may share a path.
const rootKey = (e: Item): string => (typeof e.rootId === 'string' && e.rootId) || String(e.workspaceId ?? '');
const fullPath = (e: Item): string => joinPath(String(e.path), String(e.name ?? ''));

/** The trashed folders of `items` by root, as full paths. */
function trashedFolders(items: readonly Item[]): Map<string, Set<string>> {
  const folders = new Map<string, Set<string>>();
  for (const e of items) {
    if (e.kind !== 'directory' || typeof e.path !== 'string') continue;
    const key = rootKey(e);
    const set = folders.get(key) ?? new Set<string>();
    set.add(fullPath(e));
    folders.set(key, set);
  }
  return folders;
}

/** Whether `path` (an item's folder) is a folder of `set` or lies inside one. */
function insideAny(path: string, set: ReadonlySet<string> | undefined): boolean {
  if (!set || set.size === 0) return false;
  let p = path;
  for (;;) {
    if (set.has(p)) return true;
    const cut = p.lastIndexOf('/');
    if (cut <= 0) return false;
    p = p.slice(0, cut);
  }
}

/** The items not inside a trashed folder of the same root; items without a path stay. */
export function topLevelTrash<T extends Item>(items: readonly T[]): T[] {
  const folders = trashedFolders(items);
  return items.filter((e) => typeof e.path !== 'string' || !insideAny(e.path, folders.get(rootKey(e))));
}

export interface TrashCounts { total: number; folders: number; images: number; canvases: number }

export function trashCounts(items: readonly Item[]): TrashCounts {
  const top = topLevelTrash(items);
  const counts: TrashCounts = { total: top.length, folders: 0, images: 0, canvases: 0 };
  for (const e of top) {
    if (e.kind === 'directory') counts.folders += 1;
    else if (e.fileType === 'image') counts.images += 1;
    else if (e.fileType === 'canvas') counts.canvases += 1;
  }
  return counts;
}

/** The distinct cover image ids of the folders, sorted. */
export function folderCoverIds(items: readonly Entity[]): string[] {
  const ids = new Set<string>();
  for (const e of items) if (e.kind === 'directory' && typeof e.coverImageId === 'string' && e.coverImageId) ids.add(e.coverImageId);
  return [...ids].sort();
}

export const emptyTrashQuestion = (n: number): string =>
  `This will permanently delete all ${n} item${n > 1 ? 's' : ''} from your disk. This cannot be undone.`;

export const keptMessage = (n: number): string =>
  n === 1 ? '1 item could not be deleted from disk and stays in the Trash' : `${n} items could not be deleted from disk and stay in the Trash`;

interface OnDisk { e: Entity; dir: string; path: string }

/** Which of `list` are still on disk: a folder holding many of them is listed once, the rest asked one by one. */
async function presentOf(list: OnDisk[]): Promise<Set<string>> {
  const fs = native().fs;
  const present = new Set<string>();
  const byDir = new Map<string, OnDisk[]>();
  for (const d of list) {
    const group = byDir.get(d.dir);
    if (group) group.push(d);
    else byDir.set(d.dir, [d]);
  }
  const one = (d: OnDisk) => async () => {
    try {
      if (await fs.exists(d.path)) present.add(d.e.id);
    } catch (error) {
      // Unverified counts as still there: the row is kept, nothing is lost.
      logger.warn(`[Trash] Could not check ${d.path}:`, error);
      present.add(d.e.id);
    }
  };
  const tasks: Array<() => Promise<void>> = [];
  const single: OnDisk[] = [];
  for (const [dir, group] of byDir) {
    if (group.length < LIST_FOLDER_FROM) { single.push(...group); continue; }
    tasks.push(async () => {
      let names: Set<string>;
      try {
        names = new Set((await fs.readDir(dir)).map((x) => x.name));
      } catch {
        // Gone or unreadable: ask for each path.
        await eachLimited(group.map(one), DISK_CHECKS_AT_ONCE, run, false);
        return;
      }
      for (const d of group) if (names.has(String(d.e.name))) present.add(d.e.id);
    });
  }
  tasks.push(...single.map(one));
  await eachLimited(tasks, DISK_CHECKS_AT_ONCE, run, false);
  return present;
}

/**
 * The ids of `items` whose file or folder is still on disk after the removal,
 * leaving out those whose path a live item owns (the back end leaves such a
 * file alone on purpose: it is the live item's).
 */
export async function stillOnDisk(items: readonly Entity[], workspaceId: string, contentRoot: string): Promise<Set<string>> {
  const withPath = items.filter((e) => typeof e.path === 'string' && typeof e.name === 'string');
  // Thousands of items share a few folders: each folder's disk path is worked out once.
  const dirs = new Map<string, string>();
  const located = (e: Entity): OnDisk => {
    const key = `${rootKey(e)}\u0000${e.path as string}`;
    let dir = dirs.get(key);
    if (dir === undefined) {
      dir = joinPath(entityContentBase(contentRoot, e), e.path as string);
      dirs.set(key, dir);
    }
    const sep = dir.includes('\\') ? '\\' : '/';
    return { e, dir, path: dir.endsWith(sep) ? dir + (e.name as string) : dir + sep + (e.name as string) };
  };
  const top = topLevelTrash(withPath);
  const present = await presentOf(top.map(located));
  // Inside a folder that is still there, anything may be left.
  const kept = trashedFolders(top.filter((e) => present.has(e.id)));
  const topIds = new Set(top.map((e) => e.id));
  const inner = withPath.filter((e) => !topIds.has(e.id) && insideAny(e.path as string, kept.get(rootKey(e))));
  for (const id of await presentOf(inner.map(located))) present.add(id);
  if (present.size === 0) return present;

  const db = await getDbNative();
  const byId = new Map(withPath.map((e) => [e.id, e]));
  const owned = new Set<string>();
  await eachLimited([...present].map((id) => async () => {
    const e = byId.get(id)!;
    try {
      const live = await db.get.many.any({ workspaceId, rootId: (e.rootId as string | null | undefined) ?? null, kind: e.kind, path: e.path as string, name: e.name as string }, ['name']);
      if (live.some((x) => x.id !== e.id && !x.deletedAt)) owned.add(id);
    } catch (error) {
      logger.warn('[Trash] Could not look for a live owner:', error);
    }
  }), DISK_CHECKS_AT_ONCE, run, false);
  for (const id of owned) present.delete(id);
  return present;
}

export interface EmptyTrashResult { deleted: number; kept: number }

/**
 * Empties the workspace's trash: the whole trash read again, its files and
 * folders removed from disk, then the rows of what is gone hard-deleted.
 * Throws when a step fails; running it again picks up where it stopped.
 */
export async function emptyTrash(workspace: Pick<Workspace, 'id' | 'rootPath' | 'dataPath'>): Promise<EmptyTrashResult> {
  const db = await getDbNative();
  const all = await db.get.many.trash(workspace.id);
  if (all.length === 0) return { deleted: 0, kept: 0 };
  // Reading a large trash is one long task already: the interface gets a turn before the next.
  await new Promise((resolve) => setTimeout(resolve, 0));
  const { deleted, kept } = await deleteForGood(all, workspace);
  if (kept > 0) logger.warn(`[Trash] ${kept} items are still on disk and stay in the Trash`);
  return { deleted, kept };
}

/**
 * Removes `list`'s files and folders from disk, then hard-deletes the rows of
 * those gone; the rows of what is still on disk stay (their ids are returned).
 */
export async function deleteForGood(list: Entity[], workspace: Pick<Workspace, 'id' | 'rootPath' | 'dataPath'>): Promise<{ deleted: number; kept: number; keptIds: Set<string> }> {
  await hardDeleteEntitiesFromDisk(list, workspace.rootPath, dataRootOf(workspace));
  const keptIds = await stillOnDisk(list, workspace.id, workspace.rootPath);
  const ids = list.filter((e) => !keptIds.has(e.id)).map((e) => e.id);
  if (ids.length > 0) await (await getDbNative()).delete.hardMany(ids);
  return { deleted: ids.length, kept: keptIds.size, keptIds };
}
