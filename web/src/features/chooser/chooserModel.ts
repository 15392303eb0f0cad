// What the in-page chooser shows: sorted, filtered entries and typed paths
// turned into absolute ones. Pure functions; the component draws them.
import type { ChooserListing, DialogFilter } from '../../platform/dialog';

export type Entry = ChooserListing['entries'][number];

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

/** Folders first, then files, each in natural order. */
export function sortEntries(entries: Entry[]): Entry[] {
  return [...entries].sort((a, b) => (a.dir === b.dir ? collator.compare(a.name, b.name) : a.dir ? -1 : 1));
}

/** Whether a file name passes a filter; no filter, or "*", passes all. */
export function passesFilter(name: string, filter: DialogFilter | undefined): boolean {
  if (!filter || filter.extensions.length === 0 || filter.extensions.includes('*')) return true;
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return false;
  const ext = name.slice(dot + 1).toLowerCase();
  return filter.extensions.some((e) => e.replace(/^\./, '').toLowerCase() === ext);
}

/** The entries a mode shows: folders only for a folder chooser. */
export function visibleEntries(entries: Entry[], mode: 'folder' | 'file' | 'save', filter: DialogFilter | undefined): Entry[] {
  return sortEntries(entries.filter((e) => e.dir || (mode !== 'folder' && passesFilter(e.name, filter))));
}

/** Collapses "." and ".." and repeated slashes of an absolute path. */
export function normalizeAbsolute(path: string): string {
  const out: string[] = [];
  for (const part of path.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') out.pop();
    else out.push(part);
  }
  return '/' + out.join('/');
}

/**
 * A typed or pasted path as an absolute one: "~" is the home folder, a
 * relative path is taken from the current folder; surrounding quotes (as a
 * file manager's "copy path" adds) and blanks are dropped.
 */
export function resolveTyped(text: string, current: string, home: string): string | null {
  let t = text.trim();
  if (t.length >= 2 && (t[0] === '"' || t[0] === "'") && t[t.length - 1] === t[0]) t = t.slice(1, -1);
  if (t.startsWith('file://')) {
    try {
      t = decodeURIComponent(new URL(t).pathname);
    } catch {
      return null;
    }
  }
  if (t === '') return null;
  if (t === '~' || t.startsWith('~/')) t = home + t.slice(1);
  if (!t.startsWith('/')) t = current + '/' + t;
  return normalizeAbsolute(t);
}

export function joinChild(folder: string, name: string): string {
  return folder === '/' ? '/' + name : folder + '/' + name;
}

export function baseName(path: string): string {
  const i = path.lastIndexOf('/');
  return i < 0 ? path : path.slice(i + 1) || '/';
}

export function parentOf(path: string): string | null {
  if (path === '/') return null;
  const i = path.lastIndexOf('/');
  return i <= 0 ? '/' : path.slice(0, i);
}
