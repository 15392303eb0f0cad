// The rules of the missing-files reviews, apart from their drawing.
import type { MissingCandidate } from '../../../screens/roots/reconcile';
import { rootById, rootLabel, type RootEntry } from '../../../libs/roots';

/** Up to this many candidates get the short review; more get the long, virtualised one. */
export const SHORT_REVIEW_MAX = 100;

export interface ReviewRow {
  id: string;
  name: string;
  location: string;
  /** Name and location in lower case, for the filter. */
  nameKey: string;
  locationKey: string;
}

export function reviewKind(count: number): 'short' | 'long' {
  return count <= SHORT_REVIEW_MAX ? 'short' : 'long';
}

/** The root's label and the folder path, also for a one-root workspace: a bare "/" says nothing. */
export function locationOf(roots: RootEntry[], rootId: string | null | undefined, path: string): string {
  const root = rootById(roots, rootId);
  if (!root) return path;
  const label = rootLabel(root, roots);
  return path === '/' || path === '' ? label : `${label}${path.startsWith('/') ? '' : '/'}${path}`;
}

export function reviewRows(candidates: MissingCandidate[], roots: RootEntry[]): ReviewRow[] {
  return candidates.map((c) => {
    const location = locationOf(roots, c.rootId, c.path);
    return { id: c.id, name: c.name, location, nameKey: c.name.toLowerCase(), locationKey: location.toLowerCase() };
  });
}

/** Rows whose name or location holds the filter, ignoring case; all rows for an empty filter. */
export function filterRows(rows: ReviewRow[], filter: string): ReviewRow[] {
  const needle = filter.toLowerCase();
  if (needle === '') return rows;
  return rows.filter((r) => r.nameKey.includes(needle) || r.locationKey.includes(needle));
}

export function toggled(selected: ReadonlySet<string>, id: string): Set<string> {
  const next = new Set(selected);
  if (next.has(id)) next.delete(id);
  else next.add(id);
  return next;
}

export function withAdded(selected: ReadonlySet<string>, rows: ReviewRow[]): Set<string> {
  const next = new Set(selected);
  for (const r of rows) next.add(r.id);
  return next;
}

/** The ids to delete, in the candidates' order. */
export function selectedIds(rows: ReviewRow[], selected: ReadonlySet<string>): string[] {
  return rows.filter((r) => selected.has(r.id)).map((r) => r.id);
}
