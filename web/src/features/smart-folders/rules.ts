// A smart folder's stored rules as the page edits them, and the test of
// whether the edited rules differ from the stored ones. Pure functions.
import type { SmartFolder } from '../../libs/folderSettings';
import { DEFAULT_SORT, type SearchFilter, type SearchSort } from '../../libs/search/query';

const FILTER_TYPES = new Set<string>([
  'fileType', 'tags', 'rating', 'favourite', 'isNSFW', 'duplicate', 'hasDescription', 'hasNotes', 'colorLabel', 'dateAdded',
  'dateModified', 'source', 'creator', 'color', 'location', 'derived', 'link',
]);
const SORT_FIELDS = new Set<string>(['name', 'rating', 'createdAt', 'updatedAt', 'relevance', 'colorMatch']);

export interface StoredRules {
  query: string;
  /** The readable stored filters, colour included. */
  filters: SearchFilter[];
  sort: SearchSort;
  semantic: boolean;
  /** What could not be read; the record itself is left as it is until the user saves. */
  problems: string[];
}

function readFilter(value: unknown): SearchFilter | null {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const f = value as Record<string, unknown>;
  if (typeof f.type !== 'string' || !FILTER_TYPES.has(f.type)) return null;
  switch (f.type) {
    case 'fileType': case 'colorLabel': return Array.isArray(f.values) && f.values.every((v) => typeof v === 'string') ? (f as unknown as SearchFilter) : null;
    case 'tags': return (f.include === undefined || Array.isArray(f.include)) && (f.exclude === undefined || Array.isArray(f.exclude))
      ? ({ ...f, include: (f.include as string[] | undefined) ?? [], exclude: (f.exclude as string[] | undefined) ?? [] } as SearchFilter) : null;
    case 'rating': return typeof f.value === 'number' && ['gte', 'eq', 'lte'].includes(String(f.operator)) ? (f as unknown as SearchFilter) : null;
    case 'color': return typeof f.hex === 'string' && /^#[0-9a-f]{6}$/i.test(f.hex) ? ({ type: 'color', hex: f.hex.toLowerCase() }) : null;
    case 'location': return typeof f.path === 'string' ? (f as unknown as SearchFilter) : null;
    case 'source': case 'creator': return typeof f.value === 'string' ? (f as unknown as SearchFilter) : null;
    case 'dateAdded': case 'dateModified': return (f.from === null || typeof f.from === 'string') && (f.to === null || typeof f.to === 'string') ? (f as unknown as SearchFilter) : null;
    case 'link': return typeof f.mode === 'string' && typeof f.kind === 'string' ? (f as unknown as SearchFilter) : null;
    case 'derived': return { type: 'derived' };
    default: return typeof f.value === 'boolean' ? (f as unknown as SearchFilter) : null;
  }
}

/** The rules of a stored record; anything unreadable is named in `problems`. */
export function readStoredRules(sf: SmartFolder): StoredRules {
  const problems: string[] = [];
  const query = typeof sf.query === 'string' ? sf.query : '';
  if (sf.query !== undefined && typeof sf.query !== 'string') problems.push('The stored search text could not be read.');
  const filters: SearchFilter[] = [];
  if (sf.filters !== undefined && !Array.isArray(sf.filters)) problems.push('The stored filters could not be read.');
  for (const raw of Array.isArray(sf.filters) ? sf.filters : []) {
    const f = readFilter(raw);
    if (!f) problems.push(`A stored filter could not be read: ${JSON.stringify(raw)}`);
    else if (filters.some((g) => g.type === f.type)) problems.push(`A second stored "${f.type}" filter was left out.`);
    else filters.push(f);
  }
  const s = sf.sort as Partial<SearchSort> | undefined;
  const sort = s && SORT_FIELDS.has(String(s.field)) && (s.direction === 'asc' || s.direction === 'desc') ? (s as SearchSort) : DEFAULT_SORT;
  return { query, filters, sort, semantic: sf.semantic === true, problems };
}

const byType = (list: readonly SearchFilter[]) => [...list].sort((a, b) => (a.type < b.type ? -1 : a.type > b.type ? 1 : 0));

/** Two filter lists hold the same filters, in any order. */
export function sameFilters(a: readonly SearchFilter[], b: readonly SearchFilter[]): boolean {
  if (a.length !== b.length) return false;
  return JSON.stringify(byType(a)) === JSON.stringify(byType(b));
}

/** The page's rules differ from the stored ones (the stored record's raw lists count as they are). */
export function rulesDirty(
  edited: { text: string; filters: readonly SearchFilter[]; meaning: boolean; active: boolean },
  stored: SmartFolder,
): boolean {
  if (edited.meaning !== (stored.semantic === true)) return true;
  const text = edited.active ? edited.text.trim() : '';
  const filters = edited.active ? edited.filters : [];
  const storedText = typeof stored.query === 'string' ? stored.query.trim() : '';
  const storedFilters = Array.isArray(stored.filters) ? (stored.filters as SearchFilter[]) : [];
  return text !== storedText || !sameFilters(filters, storedFilters);
}
