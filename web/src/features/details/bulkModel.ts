// The bulk editor's rules, apart from React: which fields the selection
// agrees on, how tag lists merge, what the selection stands for, and what a
// click on a quick toggle does.
import { containerEntryStore } from '../../stores/groupStores';

export const BULK_FIELDS = [
  'description', 'notes', 'contentTags', 'favourite', 'isNSFW', 'rating',
  'sourceName', 'sourceUrl', 'creator', 'colorLabel', 'customMetadata',
] as const;
export type BulkField = (typeof BULK_FIELDS)[number];

export type FieldState = { type: 'common'; value: unknown } | { type: 'mixed' };
export type FieldStates = Record<BulkField, FieldState>;
export type ContentTagsMode = 'add' | 'remove' | 'replace';

const COMMON_NULL: FieldState = { type: 'common', value: null };

/** Every bulk field's state; one left out, or sent without a value, is common null. */
export function deriveFieldStates(raw: unknown): FieldStates {
  const source = raw && typeof raw === 'object' && !Array.isArray(raw) ? (raw as Record<string, unknown>) : {};
  const out = {} as FieldStates;
  for (const field of BULK_FIELDS) {
    const s = source[field];
    if (s && typeof s === 'object' && (s as { type?: unknown }).type === 'mixed') out[field] = { type: 'mixed' };
    else if (s && typeof s === 'object' && 'value' in s) out[field] = { type: 'common', value: (s as { value: unknown }).value ?? null };
    else out[field] = COMMON_NULL;
  }
  return out;
}

function tagList(json: unknown): string[] {
  if (typeof json !== 'string') return [];
  try {
    const parsed: unknown = JSON.parse(json);
    return Array.isArray(parsed) ? parsed.filter((v): v is string => typeof v === 'string') : [];
  } catch {
    return [];
  }
}

/** The tag-id list a mode makes of the existing list and the incoming one, as JSON text. */
export function mergeTagIdLists(existing: unknown, incoming: unknown, mode: ContentTagsMode): string {
  if (mode === 'replace') return typeof incoming === 'string' ? incoming : '[]';
  const have = tagList(existing);
  const more = tagList(incoming);
  if (mode === 'add') {
    const seen = new Set(have);
    const out = [...have];
    for (const id of more) if (!seen.has(id)) { seen.add(id); out.push(id); }
    return JSON.stringify(out);
  }
  const drop = new Set(more);
  return JSON.stringify(have.filter((id) => !drop.has(id)));
}

/** The selection in its order, each known group replaced by its members in place. */
export function expandSelection(ids: Iterable<string>): string[] {
  const entries = containerEntryStore.getState();
  // A selection is a set, and mostly without groups: the known groups (few) are looked up in
  // it, rather than each of thousands of ids among the groups.
  if (ids instanceof Set && !Object.keys(entries.entries).some((c) => ids.has(c))) return Array.from(ids);
  const out: string[] = [];
  const seen = new Set<string>();
  const push = (id: string) => { if (!seen.has(id)) { seen.add(id); out.push(id); } };
  for (const id of ids) {
    const g = entries.get(id);
    if (g) {
      const members = Array.isArray(g.memberIds) ? (g.memberIds as unknown[]) : [];
      for (const m of members) if (typeof m === 'string') push(m);
    } else push(id);
  }
  return out;
}

/** A flag as stored: true and 1 are set. */
export const flagSet = (v: unknown): boolean => v === true || v === 1;

export type ToggleShown = 'mixed' | 'on' | 'off';
export function toggleShown(state: FieldState, pending: unknown, touched: boolean): ToggleShown {
  if (touched) return flagSet(pending) ? 'on' : 'off';
  if (state.type === 'mixed') return 'mixed';
  return flagSet(state.value) ? 'on' : 'off';
}

/** A click: mixed sets all, set clears all, clear sets all. */
export const toggleNext = (shown: ToggleShown): true | null => (shown === 'on' ? null : true);

export const FAVOURITE_TIPS: Record<ToggleShown, string> = { mixed: 'Mixed — click to favourite all', on: 'Unfavourite all', off: 'Favourite all' };
export const NSFW_TIPS: Record<ToggleShown, string> = { mixed: 'Mixed — click to mark all NSFW', on: 'Remove NSFW from all', off: 'Mark all as NSFW' };

export const plural = (n: number, word: string): string => `${n} ${word}${n === 1 ? '' : 's'}`;

/** The fields and tag mode one save sends. */
export function saveRequest(pending: Partial<Record<BulkField, unknown>>, touched: ReadonlySet<BulkField>, mode: ContentTagsMode, clearAllTags: boolean): { fields: Record<string, unknown>; mode: ContentTagsMode | null } {
  const fields: Record<string, unknown> = {};
  for (const f of BULK_FIELDS) if (touched.has(f)) fields[f] = pending[f] ?? null;
  if (clearAllTags) {
    fields.contentTags = '[]';
    return { fields, mode: 'replace' };
  }
  return { fields, mode: 'contentTags' in fields ? mode : null };
}
