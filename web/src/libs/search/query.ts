// The search query language: what a typed search text means. Pure functions
// only (no stores, no React), so the parser can run on every keystroke and be
// tested as tables.
//
// A text is split into tokens; `keyword:value` tokens whose keyword the
// registry knows become filters (or a sort), everything else is free text.
// Values that do not parse never block a search: an invalid operator is
// searched as text, a partial one (no value yet) is ignored.

import { COLOR_LABELS as LABEL_HEX, type ColorLabelName } from '../format';

export type FileTypeValue = 'image' | 'video' | 'canvas' | 'document' | 'directory';
export type TagsMode = 'any' | 'all' | 'exact' | 'none' | 'untagged';

export type SearchFilter =
  | { type: 'fileType'; values: FileTypeValue[] }
  | { type: 'tags'; mode?: TagsMode; include: string[]; exclude: string[] }
  | { type: 'rating'; operator: 'gte' | 'eq' | 'lte'; value: number }
  | { type: 'favourite' | 'isNSFW' | 'duplicate' | 'hasDescription' | 'hasNotes'; value: boolean }
  | { type: 'colorLabel'; values: string[] }
  | { type: 'dateAdded' | 'dateModified'; from: string | null; to: string | null }
  | { type: 'source' | 'creator'; value: string }
  | { type: 'color'; hex: string }
  | { type: 'location'; path: string }
  | { type: 'derived' }
  | { type: 'link'; mode: 'has' | 'none' | 'exact-container'; kind: '' | 'member-of' | 'cross-ref'; containerId?: string; kindExclude?: 'member-of' };

export type SearchFilterType = SearchFilter['type'];
export type FilterOf<T extends SearchFilterType> = Extract<SearchFilter, { type: T }>;

export type SortField = 'name' | 'rating' | 'createdAt' | 'updatedAt' | 'relevance' | 'colorMatch';
export interface SearchSort { field: SortField; direction: 'asc' | 'desc' }

export const DEFAULT_SORT: SearchSort = { field: 'createdAt', direction: 'desc' };

/** The colour label names, in the order the pickers show them. */
export const COLOR_LABELS = Object.keys(LABEL_HEX) as ColorLabelName[];

export type Validation = { status: 'valid' } | { status: 'invalid'; reason: string } | { status: 'partial'; hint: string };

export interface TextToken { type: 'text'; start: number; end: number; raw: string; text: string }
export interface OperatorToken {
  type: 'operator';
  start: number;
  end: number;
  raw: string;
  keyword: string;
  rawValue: string;
  negated: boolean;
  filter: SearchFilter | null;
  sortOverride: SearchSort | null;
  validation: Validation;
}
export type SearchToken = TextToken | OperatorToken;

export interface ParsedSearchQuery {
  tokens: SearchToken[];
  filters: SearchFilter[];
  query: string;
  sortOverride: SearchSort | null;
  hasOperators: boolean;
  hasErrors: boolean;
  errors: OperatorToken[];
  partials: OperatorToken[];
}

/** Thrown by a value parser when the value is missing; the hint says what may follow. */
export class PartialOperatorError extends Error {
  readonly hint: string;
  constructor(hint: string) {
    super(`Partial operator: ${hint}`);
    this.name = 'PartialOperatorError';
    this.hint = hint;
  }
}

type ParseResult = SearchFilter | SearchSort | null;
interface ParseContext { negated: boolean; now: Date }

export interface SearchOperator {
  keyword: string;
  supportsNegation: boolean;
  isFilter: boolean;
  completions: readonly string[];
  description: string;
  parse: (value: string, ctx: ParseContext) => ParseResult;
}

// ---------------------------------------------------------------------------
// Value parsers

const UUID_RE = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const TRUE_FORMS = new Set(['true', 'yes', '1']);
const FALSE_FORMS = new Set(['false', 'no', '0']);
const FILE_TYPES: readonly FileTypeValue[] = ['image', 'video', 'canvas', 'document', 'directory'];

export function isUuid(text: string): boolean {
  return UUID_RE.test(text);
}

function splitList(value: string): string[] {
  return value.split(',').map((s) => s.trim()).filter((s) => s !== '');
}

function requireValue(value: string, hint: string): string {
  if (value === '') throw new PartialOperatorError(hint);
  return value;
}

function unquote(text: string): string {
  return text.length >= 2 && text.startsWith('"') && text.endsWith('"') ? text.slice(1, -1) : text;
}

const pad2 = (n: number) => String(n).padStart(2, '0');
function utcDate(d: Date): string {
  return `${d.getUTCFullYear()}-${pad2(d.getUTCMonth() + 1)}-${pad2(d.getUTCDate())}`;
}

/** A real calendar date written YYYY-MM-DD (2026-02-30 is not one). */
export function isCalendarDate(text: string): boolean {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return false;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  if (mo < 1 || mo > 12 || d < 1) return false;
  return d <= new Date(Date.UTC(y, mo, 0)).getUTCDate();
}

/** The current week's Monday and the month's first day, as UTC calendar dates. */
export function relativeRange(word: 'today' | 'thisweek' | 'thismonth', now: Date, local = false): { from: string; to: string } {
  const day = local ? new Date(now.getFullYear(), now.getMonth(), now.getDate()) : new Date(Date.UTC(now.getUTCFullYear(), now.getUTCMonth(), now.getUTCDate()));
  const text = (d: Date) => (local ? `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}` : utcDate(d));
  const to = text(day);
  if (word === 'today') return { from: to, to };
  if (word === 'thisweek') {
    const weekday = local ? day.getDay() : day.getUTCDay();
    const monday = new Date(day.getTime() - ((weekday + 6) % 7) * 86_400_000);
    return { from: text(monday), to };
  }
  const first = local ? new Date(day.getFullYear(), day.getMonth(), 1) : new Date(Date.UTC(day.getUTCFullYear(), day.getUTCMonth(), 1));
  return { from: text(first), to };
}

function parseDate(type: 'dateAdded' | 'dateModified') {
  return (value: string, { now }: ParseContext): SearchFilter | null => {
    const v = requireValue(value.toLowerCase(), 'today, thisweek, thismonth, >date, date..date');
    if (v === 'today' || v === 'thisweek' || v === 'thismonth') return { type, ...relativeRange(v, now) };
    const range = v.split('..');
    if (range.length === 2) {
      return isCalendarDate(range[0]!) && isCalendarDate(range[1]!) ? { type, from: range[0]!, to: range[1]! } : null;
    }
    const cmp = /^(>=|<=|>|<)(.*)$/.exec(v);
    if (cmp) {
      const date = cmp[2]!;
      if (!isCalendarDate(date)) return null;
      return cmp[1]!.startsWith('>') ? { type, from: date, to: null } : { type, from: null, to: date };
    }
    return isCalendarDate(v) ? { type, from: v, to: v } : null;
  };
}

function parseFieldPresence(value: boolean) {
  return (raw: string): SearchFilter | null => {
    const v = requireValue(raw.toLowerCase(), 'description, notes');
    if (v === 'description' || v === 'desc') return { type: 'hasDescription', value };
    if (v === 'notes' || v === 'note') return { type: 'hasNotes', value };
    return null;
  };
}

function parseTag(value: string, { negated }: ParseContext): SearchFilter {
  requireValue(value, 'tag name');
  const names = (list: string) => splitList(list).map((n) => unquote(n).trim()).filter((n) => n !== '');
  if (negated) {
    const exclude = names(value);
    if (exclude.length === 0) throw new PartialOperatorError('tag name');
    return { type: 'tags', include: [], exclude };
  }
  const prefix = /^(any|all|exact|none):/i.exec(value);
  let rest = value;
  let mode: TagsMode | undefined;
  if (prefix) {
    mode = prefix[1]!.toLowerCase() as TagsMode;
    rest = value.slice(prefix[0].length);
    if (rest.trim() === '') throw new PartialOperatorError('tag name after mode');
  }
  const include = names(rest);
  if (include.length === 0) throw new PartialOperatorError('tag name');
  return mode ? { type: 'tags', mode, include, exclude: [] } : { type: 'tags', include, exclude: [] };
}

function parseColor(value: string): SearchFilter | null {
  const v = requireValue(value.toLowerCase(), '#hex color').replace(/^#/, '');
  if (/^[0-9a-f]{3}$/.test(v)) return { type: 'color', hex: '#' + [...v].map((c) => c + c).join('') };
  if (/^[0-9a-f]{6}$/.test(v)) return { type: 'color', hex: '#' + v };
  return null;
}

const SORT_BASES: Record<string, SortField> = {
  name: 'name', rating: 'rating', added: 'createdAt', modified: 'updatedAt', relevance: 'relevance', color: 'colorMatch',
};

function parseSort(value: string): SearchSort | null {
  const v = requireValue(value.toLowerCase(), 'name, rating, added, modified, relevance, color');
  const m = /^([a-z]+)(?:-(asc|desc))?$/.exec(v);
  const field = m ? SORT_BASES[m[1]!] : undefined;
  if (!m || !field) return null;
  const direction = (m[2] as 'asc' | 'desc' | undefined) ?? (field === 'name' || field === 'colorMatch' ? 'asc' : 'desc');
  return { field, direction };
}

function truthy(value: string, hint: string): boolean | null {
  const v = requireValue(value.toLowerCase(), hint);
  if (TRUE_FORMS.has(v)) return true;
  if (FALSE_FORMS.has(v)) return false;
  return null;
}

// ---------------------------------------------------------------------------
// The registry

const op = (
  keyword: string, supportsNegation: boolean, completions: readonly string[], description: string, parse: SearchOperator['parse'], isFilter = true,
): SearchOperator => ({ keyword, supportsNegation, isFilter, completions, description, parse });

const OPERATORS: readonly SearchOperator[] = [
  op('type', false, ['image', 'video', 'canvas', 'document', 'directory', 'folder'], 'Filter by file type', (value) => {
    const v = requireValue(value.toLowerCase(), FILE_TYPES.join(', '));
    const values: FileTypeValue[] = [];
    for (const item of splitList(v)) {
      const t = (item === 'folder' ? 'directory' : item) as FileTypeValue;
      if (FILE_TYPES.includes(t) && !values.includes(t)) values.push(t);
    }
    return values.length > 0 ? { type: 'fileType', values } : null;
  }),
  op('tag', true, [], 'Filter by tag name (supports mode prefix & commas)', parseTag),
  op('rating', false, ['>=3', '=5', '>=4', '<=2', '1', '2', '3', '4', '5'], 'Filter by rating (1-5)', (value) => {
    const m = /^(>=|<=|>|<|=)?(\d)$/.exec(requireValue(value, '>=3, =5, 4'));
    if (!m) return null;
    const n = Number(m[2]);
    if (n < 1 || n > 5) return null;
    const cmp = m[1] ?? '=';
    return { type: 'rating', operator: cmp.startsWith('>') ? 'gte' : cmp.startsWith('<') ? 'lte' : 'eq', value: n };
  }),
  op('is', true, ['favourite', 'fav', 'untagged', 'nsfw', 'safe', 'duplicate', 'dup'], 'Filter by boolean property', (value, { negated }) => {
    const v = requireValue(value.toLowerCase(), 'favourite, fav, untagged, nsfw, safe, duplicate');
    switch (v) {
      case 'favourite': case 'favorite': case 'fav': return { type: 'favourite', value: !negated };
      case 'untagged': return negated ? null : { type: 'tags', mode: 'untagged', include: [], exclude: [] };
      case 'nsfw': return { type: 'isNSFW', value: !negated };
      case 'safe': return { type: 'isNSFW', value: negated };
      case 'duplicate': case 'dup': return { type: 'duplicate', value: !negated };
      default: return null;
    }
  }),
  op('has', false, ['description', 'notes', 'desc', 'note'], 'Filter items that have a field', parseFieldPresence(true)),
  op('no', false, ['description', 'notes', 'desc', 'note'], 'Filter items missing a field', parseFieldPresence(false)),
  op('label', false, COLOR_LABELS, 'Filter by color label', (value) => {
    const v = requireValue(value.toLowerCase(), COLOR_LABELS.join(', '));
    const values: string[] = [];
    for (const item of splitList(v)) if ((COLOR_LABELS as readonly string[]).includes(item) && !values.includes(item)) values.push(item);
    return values.length > 0 ? { type: 'colorLabel', values } : null;
  }),
  op('added', false, ['today', 'thisweek', 'thismonth'], 'Filter by date added', parseDate('dateAdded')),
  op('modified', false, ['today', 'thisweek', 'thismonth'], 'Filter by date modified', parseDate('dateModified')),
  op('source', false, [], 'Filter by source name', (value) => ({ type: 'source', value: requireValue(value, 'source name') })),
  op('creator', false, [], 'Filter by creator name', (value) => ({ type: 'creator', value: requireValue(value, 'creator name') })),
  op('color', false, ['#ff0000', '#00ff00', '#0000ff', '#ffffff', '#000000'], 'Filter by image color', parseColor),
  op('in', false, [], 'Filter by location/folder', (value) => ({ type: 'location', path: requireValue(value, 'folder path') })),
  op('derived', false, ['any', 'crop'], 'Filter items derived from another (e.g. cropped)', (value) => {
    const v = requireValue(value.toLowerCase(), 'any, crop');
    return v === 'any' || v === 'true' || v === 'crop' ? { type: 'derived' } : null;
  }),
  op('grouped', false, ['true', 'false'], 'Filter items by group membership (member-of links)', (value) => {
    const flag = truthy(value, 'true, false');
    return flag === null ? null : { type: 'link', mode: flag ? 'has' : 'none', kind: 'member-of' };
  }),
  op('group', false, [], 'Filter to members of a specific group (group:<container-uuid>)', (value) => {
    const v = requireValue(value, 'container UUID');
    return isUuid(v) ? { type: 'link', mode: 'exact-container', kind: 'member-of', containerId: v.toLowerCase() } : null;
  }),
  op('linked', false, ['true', 'false'], 'Filter items with any link (cropped from / placed in canvases / linked to)', (value) => {
    const flag = truthy(value, 'true, false');
    return flag === null ? null : { type: 'link', mode: flag ? 'has' : 'none', kind: '', kindExclude: 'member-of' };
  }),
  op('linked-to', false, [], 'Filter to items linked to a specific item (linked-to:<uuid>)', (value) => {
    const v = requireValue(value, 'entity UUID');
    return isUuid(v) ? { type: 'link', mode: 'exact-container', kind: 'cross-ref', containerId: v.toLowerCase() } : null;
  }),
  op('sort', false, [
    'name', 'name-asc', 'name-desc', 'rating', 'rating-asc', 'rating-desc', 'added', 'added-asc', 'added-desc',
    'modified', 'modified-asc', 'modified-desc', 'relevance', 'color',
  ], 'Set sort order', parseSort, false),
];

const BY_KEYWORD = new Map(OPERATORS.map((o) => [o.keyword, o]));

export const searchOperatorRegistry = {
  lookup: (keyword: string): SearchOperator | undefined => BY_KEYWORD.get(keyword.toLowerCase()),
  keywords: (): string[] => OPERATORS.map((o) => o.keyword),
  getAll: (): readonly SearchOperator[] => OPERATORS,
  getCompletions: (keyword: string): readonly string[] => BY_KEYWORD.get(keyword.toLowerCase())?.completions ?? [],
};

// ---------------------------------------------------------------------------
// Tokenizer

interface RawToken { start: number; end: number; raw: string; operator: { keyword: string; rawValue: string; negated: boolean } | null; text: string }

const isGap = (c: string | undefined) => c === ' ' || c === '\t';
const KEYWORD_RE = /^[A-Za-z][A-Za-z-]*$/;

function nextGap(text: string, from: number): number {
  let i = from;
  while (i < text.length && !isGap(text[i])) i++;
  return i;
}

function quotedEnd(text: string, openAt: number): number {
  const close = text.indexOf('"', openAt + 1);
  return close < 0 ? text.length : close + 1;
}

function tokenize(text: string): RawToken[] {
  const out: RawToken[] = [];
  let i = 0;
  while (i < text.length) {
    if (isGap(text[i])) { i++; continue; }
    const start = i;
    const negated = text[i] === '-' && i + 1 < text.length && !isGap(text[i + 1]);
    const kwStart = negated ? i + 1 : i;
    const gap = nextGap(text, kwStart);
    const colon = text.indexOf(':', kwStart);
    if (colon >= 0 && colon < gap && KEYWORD_RE.test(text.slice(kwStart, colon))) {
      let v = colon + 1;
      if (text[v] === ' ' && v + 1 < text.length && !isGap(text[v + 1])) v++;
      const end = text[v] === '"' ? quotedEnd(text, v) : nextGap(text, v);
      const raw = text.slice(start, end);
      out.push({ start, end, raw, text: raw, operator: { keyword: text.slice(kwStart, colon).toLowerCase(), rawValue: text.slice(v, end), negated } });
      i = end;
      continue;
    }
    if (text[i] === '"') {
      const end = quotedEnd(text, i);
      const raw = text.slice(start, end);
      const closed = raw.length >= 2 && raw.endsWith('"');
      out.push({ start, end, raw, text: closed ? raw.slice(1, -1) : raw, operator: null });
      i = end;
      continue;
    }
    const end = nextGap(text, i);
    const raw = text.slice(start, end);
    out.push({ start, end, raw, text: raw, operator: null });
    i = end;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Parsing

function isSort(result: SearchFilter | SearchSort): result is SearchSort {
  return 'field' in result && 'direction' in result && !('type' in result);
}

function resolveToken(t: RawToken, now: Date): SearchToken {
  const asText = (): TextToken => ({ type: 'text', start: t.start, end: t.end, raw: t.raw, text: t.raw });
  if (!t.operator) return { type: 'text', start: t.start, end: t.end, raw: t.raw, text: t.text };
  const { keyword, rawValue, negated } = t.operator;
  const entry = searchOperatorRegistry.lookup(keyword);
  if (!entry || (negated && !entry.supportsNegation)) return asText();
  const base = { type: 'operator' as const, start: t.start, end: t.end, raw: t.raw, keyword, rawValue, negated, filter: null, sortOverride: null };
  let result: ParseResult;
  try {
    result = entry.parse(unquote(rawValue), { negated, now });
  } catch (error) {
    if (error instanceof PartialOperatorError) return { ...base, validation: { status: 'partial', hint: error.hint } };
    return asText();
  }
  if (result === null) return { ...base, validation: { status: 'invalid', reason: `Invalid value for ${keyword}:` } };
  if (isSort(result)) return { ...base, sortOverride: result, validation: { status: 'valid' } };
  return { ...base, filter: result, validation: { status: 'valid' } };
}

function union<T>(a: readonly T[], b: readonly T[]): T[] {
  const out = [...a];
  for (const x of b) if (!out.includes(x)) out.push(x);
  return out;
}

/** One tags filter out of several (the last mode present wins; untagged clears the lists). */
export function combineTagsFilters(list: ReadonlyArray<FilterOf<'tags'>>): FilterOf<'tags'> | null {
  if (list.length === 0) return null;
  let mode: TagsMode | undefined;
  for (const f of list) if (f.mode !== undefined) mode = f.mode;
  if (mode === 'untagged') return { type: 'tags', mode: 'untagged', include: [], exclude: [] };
  let include: string[] = [];
  let exclude: string[] = [];
  for (const f of list) {
    include = union(include, f.include);
    exclude = union(exclude, f.exclude);
  }
  include = include.filter((n) => !exclude.includes(n));
  return mode !== undefined ? { type: 'tags', mode, include, exclude } : { type: 'tags', include, exclude };
}

const EMPTY_PARSE: ParsedSearchQuery = Object.freeze({
  tokens: [], filters: [], query: '', sortOverride: null, hasOperators: false, hasErrors: false, errors: [], partials: [],
}) as ParsedSearchQuery;

/** What a search text means. `now` fixes "today" for tests. */
export function parseSearchQuery(text: string, now: Date = new Date()): ParsedSearchQuery {
  if (text.trim() === '') return { ...EMPTY_PARSE, tokens: [], filters: [], errors: [], partials: [] };
  const tokens = tokenize(text).map((t) => resolveToken(t, now));
  const texts: string[] = [];
  const errors: OperatorToken[] = [];
  const partials: OperatorToken[] = [];
  const filters: SearchFilter[] = [];
  const tags: Array<FilterOf<'tags'>> = [];
  let sortOverride: SearchSort | null = null;
  let hasOperators = false;
  for (const t of tokens) {
    if (t.type === 'text') {
      if (t.text.trim() !== '') texts.push(t.text);
      continue;
    }
    hasOperators = true;
    if (t.validation.status === 'invalid') {
      errors.push(t);
      texts.push(t.raw);
      continue;
    }
    if (t.validation.status === 'partial') {
      partials.push(t);
      continue;
    }
    if (t.sortOverride) {
      sortOverride = t.sortOverride;
      continue;
    }
    const f = t.filter!;
    if (f.type === 'tags') {
      tags.push(f);
      continue;
    }
    const at = filters.findIndex((g) => g.type === f.type);
    if (at < 0) filters.push(f);
    else if (f.type === 'fileType' || f.type === 'colorLabel') {
      const prev = filters[at] as typeof f;
      filters[at] = { ...prev, values: union(prev.values as string[], f.values as string[]) } as SearchFilter;
    } else filters[at] = f;
  }
  const combined = combineTagsFilters(tags);
  if (combined) filters.push(combined);
  return {
    tokens, filters, query: texts.join(' ').trim(), sortOverride, hasOperators, hasErrors: errors.length > 0, errors, partials,
  };
}

/** Typed filters and chip filters as one list: chips come first and win, lists are united. */
export function mergeSearchFilters(textFilters: readonly SearchFilter[], chipFilters: readonly SearchFilter[]): SearchFilter[] {
  if (textFilters.length === 0) return [...chipFilters];
  if (chipFilters.length === 0) return [...textFilters];
  const out: SearchFilter[] = [...chipFilters];
  for (const t of textFilters) {
    const at = out.findIndex((c) => c.type === t.type);
    if (at < 0) {
      out.push(t);
      continue;
    }
    const chip = out[at]!;
    if (chip.type === 'tags' && t.type === 'tags') {
      const exclude = union(chip.exclude, t.exclude);
      const include = union(chip.include, t.include).filter((n) => !exclude.includes(n));
      out[at] = chip.mode !== undefined ? { type: 'tags', mode: chip.mode, include, exclude } : { type: 'tags', include, exclude };
    } else if ((chip.type === 'fileType' && t.type === 'fileType') || (chip.type === 'colorLabel' && t.type === 'colorLabel')) {
      out[at] = { ...chip, values: union(chip.values as string[], t.values as string[]) } as SearchFilter;
    }
  }
  return out;
}

/** The sort a search runs with. Relevance without free text means newest first. */
export function resolveSearchSort(override: SearchSort | null, userSort: SearchSort | null, hasQuery: boolean, hasColorFilter: boolean): SearchSort {
  const taken = override ?? userSort ?? (hasColorFilter ? { field: 'colorMatch', direction: 'asc' } : hasQuery ? { field: 'relevance', direction: 'desc' } : DEFAULT_SORT);
  return taken.field === 'relevance' && !hasQuery ? DEFAULT_SORT : taken;
}

/** The text without the typed operators whose filter has `type`. */
export function stripOperatorTokens(text: string, parsed: ParsedSearchQuery, type: SearchFilterType): string {
  let out = '';
  let at = 0;
  for (const t of parsed.tokens) {
    if (t.type !== 'operator' || t.filter?.type !== type) continue;
    out += text.slice(at, t.start);
    at = t.end;
  }
  out += text.slice(at);
  return out.replace(/\s{2,}/g, ' ').trim();
}

/** Whether the typed text holds an operator whose filter has `type`. */
export function hasOperatorOfType(parsed: ParsedSearchQuery, type: SearchFilterType): boolean {
  return parsed.tokens.some((t) => t.type === 'operator' && t.filter?.type === type);
}

// ---------------------------------------------------------------------------
// Chip labels

const MODE_WORDS: Record<string, string> = { any: 'any of', all: 'all of', exact: 'exactly', none: 'none of' };
const plural = (n: number, word: string) => `${n} ${word}${n > 1 ? 's' : ''}`;
const shortId = (id: string | undefined) => (id === undefined ? '' : id.length <= 8 ? id : id.slice(0, 8) + '...');

export function describeSearchFilter(filter: SearchFilter): string {
  switch (filter.type) {
    case 'fileType': return 'Type: ' + filter.values.map((v) => (v === 'directory' ? 'folder' : v)).join(', ');
    case 'tags': {
      if (filter.mode === 'untagged') return 'Untagged';
      const parts: string[] = [];
      if (filter.include.length > 0) parts.push(`${MODE_WORDS[filter.mode ?? 'any']} ${plural(filter.include.length, 'tag')}`);
      if (filter.exclude.length > 0) parts.push(`excl. ${filter.exclude.length}`);
      return parts.length > 0 ? 'Tags: ' + parts.join(', ') : 'Tags';
    }
    case 'rating': return `Rating ${filter.operator === 'gte' ? '>=' : filter.operator === 'lte' ? '<=' : '='} ${filter.value}`;
    case 'favourite': return filter.value ? 'Favourite' : 'Not favourite';
    case 'colorLabel': return 'Color: ' + filter.values.join(', ');
    case 'dateAdded': return `Added: ${filter.from ?? 'any'} – ${filter.to ?? 'any'}`;
    case 'dateModified': return `Modified: ${filter.from ?? 'any'} – ${filter.to ?? 'any'}`;
    case 'source': return `Source: ${filter.value}`;
    case 'creator': return `Creator: ${filter.value}`;
    case 'hasDescription': return filter.value ? 'Has description' : 'No description';
    case 'hasNotes': return filter.value ? 'Has notes' : 'No notes';
    case 'location': return `In: ${filter.path}`;
    case 'color': return `Image Color: ${filter.hex}`;
    case 'isNSFW': return filter.value ? 'NSFW' : 'Not NSFW';
    case 'derived': return 'Derived';
    case 'duplicate': return filter.value ? 'Duplicates' : 'No duplicates';
    case 'link': {
      if (filter.kind === 'member-of') {
        if (filter.mode === 'has') return 'Grouped';
        if (filter.mode === 'none') return 'Not grouped';
        return filter.containerId ? `Group: ${shortId(filter.containerId)}` : 'Group';
      }
      if (filter.kindExclude === 'member-of' || (filter.kind === 'cross-ref' && filter.mode === 'exact-container')) {
        if (filter.mode === 'has') return 'Linked';
        if (filter.mode === 'none') return 'Not linked';
        return filter.containerId ? `Linked to: ${shortId(filter.containerId)}` : 'Linked to';
      }
      const k = filter.kind || 'link';
      return filter.mode === 'has' ? `Has ${k}` : filter.mode === 'none' ? `No ${k}` : `${k} link`;
    }
  }
}

// ---------------------------------------------------------------------------
// The syntax guide

// The date line shows full dates: a month range ("2026-01..2026-03") is not
// part of the date grammar and would be searched as text.
const GUIDE_LINES: Record<string, string> = {
  type: 'type:image  type:image,video',
  tag: 'tag:landscape  tag:a,b  tag:all:a,b  -tag:nsfw',
  rating: 'rating:>=3  rating:=5  rating:4',
  is: 'is:favourite  is:fav  is:untagged  is:nsfw  is:safe  is:duplicate  -is:duplicate  -is:nsfw',
  has: 'has:description  has:notes',
  no: 'no:description  no:notes',
  label: 'label:red  label:red,blue',
  added: 'added:today  added:>2026-01-01  added:2026-01-01..2026-03-31',
  modified: 'modified:thisweek  modified:>=2026-01-01',
  source: 'source:artstation  source:"art station"',
  creator: 'creator:john  creator:"John Doe"',
  color: 'color:#ff0000  color:#fff  color:ff0000',
  in: 'in:/References  in:"My Folder"',
  sort: 'sort:name  sort:rating-desc  sort:added-asc',
};

export interface GuideLine { keyword: string; description: string; syntax: string }

export function syntaxGuideLines(): GuideLine[] {
  return OPERATORS.map((o) => ({
    keyword: o.keyword + ':',
    description: o.description,
    syntax: GUIDE_LINES[o.keyword] ?? `${o.keyword}:${o.completions[0] ?? 'value'}`,
  }));
}

// ---------------------------------------------------------------------------
// Completions for the field

export interface Completion { label: string; insert: string; description: string }

/**
 * What the word under the caret may become: keywords while typing one, values
 * after "keyword:". `start` and `end` bound the word to replace.
 */
export function completionsAt(text: string, caret: number): { start: number; end: number; items: Completion[] } {
  let start = caret;
  while (start > 0 && !isGap(text[start - 1])) start--;
  let end = caret;
  while (end < text.length && !isGap(text[end])) end++;
  const word = text.slice(start, caret);
  const negated = word.startsWith('-');
  const body = negated ? word.slice(1) : word;
  const colon = body.indexOf(':');
  if (colon < 0) {
    if (body === '' || !/^[A-Za-z][A-Za-z-]*$/.test(body)) return { start, end, items: [] };
    const lower = body.toLowerCase();
    const items = OPERATORS
      .filter((o) => o.keyword.startsWith(lower) && (!negated || o.supportsNegation))
      .map((o) => ({ label: o.keyword + ':', insert: (negated ? '-' : '') + o.keyword + ':', description: o.description }));
    return { start, end, items };
  }
  const entry = searchOperatorRegistry.lookup(body.slice(0, colon));
  if (!entry || (negated && !entry.supportsNegation)) return { start, end, items: [] };
  const typed = body.slice(colon + 1).toLowerCase();
  const head = word.slice(0, (negated ? 1 : 0) + colon + 1);
  const items = entry.completions
    .filter((c) => c.toLowerCase().startsWith(typed) && c.toLowerCase() !== typed)
    .map((c) => ({ label: c, insert: head + c + ' ', description: entry.description }));
  return { start, end, items };
}
