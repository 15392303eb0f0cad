// The images a study draws from, the order it shows them in, and its duration texts.
import type { EntityFilter } from '../../libs/db/client';
import type { Entity } from '../../libs/schema';
import type { StudyFolder } from './store';

export type Filter = EntityFilter & Record<string, unknown>;

/** The image reads of one folder. A folder with subfolders is read twice: its own
 * path exactly, and everything under its path + "/", so a sibling "Art2" of
 * "Art" stays out (the back end's prefix is an exact, case-sensitive one). */
export function folderReads(workspaceId: string, folder: StudyFolder, includeSubfolders: boolean): Filter[] {
  if (folder.isRoot) {
    return includeSubfolders ? [{ workspaceId, rootId: folder.rootId }] : [{ workspaceId, rootId: folder.rootId, parentId: null }];
  }
  if (!includeSubfolders) return [{ workspaceId, parentId: folder.id }];
  return [
    { workspaceId, rootId: folder.rootId, path: folder.path },
    { workspaceId, rootId: folder.rootId, path: { $prefix: `${folder.path}/` } },
  ];
}

/** Folder ids sorted and joined: the pool's query key part and the reading order. */
export function sortedFolders(folders: readonly StudyFolder[]): StudyFolder[] {
  return [...folders].sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}

export type ReadImages = (filter: Filter) => Promise<Entity[]>;

/** Every image of the folders, in folder order, each once. */
export async function readFolderPool(read: ReadImages, workspaceId: string, folders: readonly StudyFolder[], includeSubfolders: boolean): Promise<Entity[]> {
  const out: Entity[] = [];
  const seen = new Set<string>();
  for (const folder of sortedFolders(folders)) {
    const parts = await Promise.all(folderReads(workspaceId, folder, includeSubfolders).map(read));
    for (const list of parts) {
      for (const e of list) {
        if (seen.has(e.id)) continue;
        seen.add(e.id);
        out.push(e);
      }
    }
  }
  return out;
}

/** Fisher-Yates with the given source of chances. */
export function shuffled<T>(items: readonly T[], random: () => number = Math.random): T[] {
  const out = [...items];
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.min(i, Math.floor(random() * (i + 1)));
    [out[i], out[j]] = [out[j]!, out[i]!];
  }
  return out;
}

/** N images of a pool of P: a shuffle cut to N, or (P < N) shuffled copies end to end, cut to N. */
export function chooseSessionImages<T>(pool: readonly T[], count: number, random: () => number = Math.random): T[] {
  if (pool.length === 0 || count <= 0) return [];
  if (pool.length >= count) return shuffled(pool, random).slice(0, count);
  const out: T[] = [];
  while (out.length < count) out.push(...shuffled(pool, random));
  return out.slice(0, count);
}

/** The preview's order: stable for one seed. The step is taken as a signed
 * 32-bit integer, the index from it as unsigned. */
export function seededShuffle<T>(items: readonly T[], seed: number): T[] {
  const out = [...items];
  let s = seed | 0;
  for (let i = out.length - 1; i > 0; i--) {
    s = (Math.imul(s, 1664525) + 1013904223) | 0;
    const j = (s >>> 0) % (i + 1);
    [out[i], out[j]] = [out[j]!, out[i]!];
  }
  return out;
}

/** 45s, 2m, 2m 30s. */
export function formatDuration(seconds: number): string {
  const total = Math.max(0, Math.round(seconds));
  const m = Math.floor(total / 60);
  const s = total % 60;
  if (m === 0) return `${s}s`;
  return s === 0 ? `${m}m` : `${m}m ${s}s`;
}

/** A time in milliseconds, rounded to whole seconds first. */
export function formatMs(ms: number): string {
  return formatDuration(Math.round(ms / 1000));
}
