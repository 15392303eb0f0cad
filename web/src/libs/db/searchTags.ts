// Turns what the user typed into tag ids the back end can match: free-text
// words that name (or nearly name) a tag, and tag filters written with names.
import { tagLookupStore } from '../../stores/tagLookupStore';
import type { Entity } from '../schema';

export interface SearchFilter {
  type: string;
  [key: string]: unknown;
}

export interface ResolvedSearchTags {
  freeTextTagIds: string[];
  filters: SearchFilter[];
}

const MIN_WORD_LENGTH = 3;
/** Score added to near misses so that any prefix match beats them. */
const FUZZY_PENALTY = 10;

let includeInferred = true;

/** Whether free text also matches generated tags and descriptions; anything but false is true. */
export function setSearchIncludeInferred(flag: unknown): void {
  includeInferred = flag !== false;
}

export function searchIncludeInferred(): boolean {
  return includeInferred;
}

function tolerance(nameLength: number): number {
  if (nameLength <= 5) return 1;
  if (nameLength <= 9) return 2;
  return 3;
}

/** Edit distance (insertions, deletions, substitutions), UTF-16 units. */
export function levenshtein(a: string, b: string): number {
  if (a === b) return 0;
  if (a.length === 0) return b.length;
  if (b.length === 0) return a.length;
  let previous = new Array<number>(b.length + 1);
  let current = new Array<number>(b.length + 1);
  for (let j = 0; j <= b.length; j++) previous[j] = j;
  for (let i = 1; i <= a.length; i++) {
    current[0] = i;
    for (let j = 1; j <= b.length; j++) {
      const cost = a.charCodeAt(i - 1) === b.charCodeAt(j - 1) ? 0 : 1;
      current[j] = Math.min(previous[j]! + 1, current[j - 1]! + 1, previous[j - 1]! + cost);
    }
    [previous, current] = [current, previous];
  }
  return previous[b.length]!;
}

/** The tag a search word most likely means, or null. Names are the lowercased keys of `tagsByName`. */
export function matchTagForWord(word: string, tagsByName: ReadonlyMap<string, Entity>): Entity | null {
  if (word.length < MIN_WORD_LENGTH) return null;
  const lower = word.toLowerCase();
  const exact = tagsByName.get(lower);
  if (exact) return exact;
  let best: Entity | null = null;
  let bestScore = Infinity;
  for (const [name, tag] of tagsByName) {
    let score: number;
    if (name.startsWith(lower)) {
      score = name.length - lower.length;
    } else if (lower.startsWith(name)) {
      score = lower.length - name.length;
      if (score > 2) continue;
    } else {
      const allowed = tolerance(name.length);
      if (Math.abs(name.length - lower.length) > allowed) continue;
      const distance = levenshtein(name, lower);
      if (distance > allowed) continue;
      score = distance + FUZZY_PENALTY;
    }
    if (score < bestScore) {
      best = tag;
      bestScore = score;
    }
  }
  return best;
}

function namesToIds(list: unknown, tagsByName: ReadonlyMap<string, Entity>): unknown {
  if (!Array.isArray(list)) return list;
  // Names keep the case they were typed in; the lookup is case-blind.
  return list.map((entry) => (typeof entry === 'string' ? tagsByName.get(entry.toLowerCase())?.id ?? entry : entry));
}

/**
 * The tag ids named by the free text, and the filters with tag names replaced
 * by ids. The caller's filters are never changed: they are part of query keys.
 */
export function resolveSearchTags(query: string, filters: readonly SearchFilter[]): ResolvedSearchTags {
  const { tagsByName } = tagLookupStore.getState();
  const freeTextTagIds: string[] = [];
  if (query.trim() !== '' && tagsByName.size > 0) {
    for (const word of query.trim().split(/\s+/)) {
      const tag = matchTagForWord(word, tagsByName);
      if (tag) freeTextTagIds.push(tag.id);
    }
  }
  const resolved = filters.map((filter) => {
    if (filter.type !== 'tags') return filter;
    const copy: SearchFilter = { ...filter };
    if ('include' in copy) copy.include = namesToIds(copy.include, tagsByName);
    if ('exclude' in copy) copy.exclude = namesToIds(copy.exclude, tagsByName);
    return copy;
  });
  return { freeTextTagIds, filters: resolved };
}
