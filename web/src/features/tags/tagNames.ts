// Tag names, completion ranking, macros and the recently used tags: the pure
// rules behind the tag editor.
import { logger } from '../../libs/logger';
import type { Entity } from '../../libs/schema';
import { readKey, STORAGE_KEYS, writeKey } from '../../stores/persisted';

export type ContentSegment = { type: 'text'; value: string } | { type: 'tag'; tag: Entity };

export const TAG_NAME_MAX = 25;
export const RECENT_MAX = 5;

const REMOVED = /[.,;!?'"(){}|\\/<>@#$%^&*+=~`:]/g;

/** Whitespace becomes "-", punctuation goes, 25 characters at most, no "-" at either end. */
export function sanitizeTagName(name: string): string {
  const cleaned = name.replace(/\s/g, '-').replace(REMOVED, '');
  return [...cleaned].slice(0, TAG_NAME_MAX).join('').replace(/^-+|-+$/g, '');
}

/** A name as it is typed: whitespace becomes "-" and punctuation goes, nothing trimmed yet. */
export const typedTagText = (text: string): string => text.replace(/\s/g, '-').replace(REMOVED, '');

export const tagName = (tag: Entity): string => (typeof tag.name === 'string' ? tag.name : '');

/**
 * A name as typed text is compared: under the name rule, lower-cased. Names read
 * from files keep their spaces ("light study"), while typed text turns spaces
 * into "-": both sides go through the same rule, so "light st" finds it.
 */
export const tagKey = (name: string): string => typedTagText(name).replace(/^-+|-+$/g, '').toLowerCase();
const weightOf = (tag: Entity): number => (typeof tag.weight === 'number' ? tag.weight : 0);

export interface TagCompletion { tags: Entity[]; suggestion: Entity | null; ghost: string }

/** Prefix matches (shortest first, then heavier), then the other matches (heavier first). */
export function completeTags(query: string, tags: readonly Entity[]): TagCompletion {
  const q = sanitizeTagName(query).toLowerCase();
  if (q === '') return { tags: [...tags], suggestion: null, ghost: '' };
  const prefix: Entity[] = [];
  const inside: Entity[] = [];
  const listed = new Set<string>();
  for (const t of tags) {
    // Each tag once, however often the list passed in holds it.
    if (listed.has(t.id)) continue;
    listed.add(t.id);
    const n = tagKey(tagName(t));
    if (n.startsWith(q)) prefix.push(t);
    else if (n.includes(q)) inside.push(t);
  }
  prefix.sort((a, b) => tagName(a).length - tagName(b).length || weightOf(b) - weightOf(a));
  inside.sort((a, b) => weightOf(b) - weightOf(a));
  const suggestion = prefix[0] ?? null;
  // The ghost continues what was typed: a trailing "-" the name rule drops still counts as typed.
  const name = suggestion ? tagName(suggestion) : '';
  const typed = query.toLowerCase();
  const ghost = !suggestion ? '' : name.toLowerCase().startsWith(typed) ? name.slice(typed.length) : name.slice(q.length);
  return { tags: [...prefix, ...inside], suggestion, ghost };
}

/** The recent tags whose name holds the query (all of them for an empty one). */
export function filterRecent(query: string, recent: readonly Entity[]): Entity[] {
  const q = sanitizeTagName(query).toLowerCase();
  return q === '' ? [...recent] : recent.filter((t) => tagKey(tagName(t)).includes(q));
}

/** Creation is offered for a usable name that no tag has yet. */
export function canCreateTag(query: string, tags: readonly Entity[], creates: boolean): boolean {
  if (!creates || query === '') return false;
  const name = sanitizeTagName(query);
  if (name === '') return false;
  const lower = name.toLowerCase();
  return !tags.some((t) => tagKey(tagName(t)) === lower);
}

export interface TagMacro {
  type: 'hierarchy' | 'group' | 'link';
  label: string;
  description: string;
  triggerTagId?: string;
  tagIds: string[];
  sourceId: string;
}

/** Macros that match the typed text, best first. */
export function matchMacros(query: string, macros: readonly TagMacro[], tagsById: ReadonlyMap<string, Entity>): TagMacro[] {
  const d = query.toLowerCase();
  if (d === '') return [...macros];
  const scored: Array<{ m: TagMacro; score: number }> = [];
  for (const m of macros) {
    const label = m.label.toLowerCase();
    let score = label === d ? 100 : label.startsWith(d) ? 80 : label.includes(d) ? 60 : 0;
    if (score === 0) {
      for (const id of m.tagIds) {
        const n = tagName(tagsById.get(id) ?? ({} as Entity)).toLowerCase();
        if (n === '') continue;
        score = Math.max(score, n === d ? 50 : n.includes(d) ? 30 : 0);
      }
    }
    if (score === 0 && m.description.toLowerCase().includes(d)) score = 10;
    if (score > 0) scored.push({ m, score });
  }
  const perType = new Map<string, number>();
  for (const { m } of scored) perType.set(m.type, (perType.get(m.type) ?? 0) + 1);
  for (const s of scored) s.score += Math.max(0, 10 - perType.get(s.m.type)!) + Math.max(0, 5 - s.m.tagIds.length);
  return scored.map((s, i) => ({ ...s, i })).sort((a, b) => b.score - a.score || a.i - b.i).map((s) => s.m);
}

/** The tag with its parents (nearest first) from the hierarchy it is a child in; picking a child applies them. */
export function withParents(tag: Entity, macros: readonly TagMacro[], tagsById: ReadonlyMap<string, Entity>): Entity[] {
  const chain = macros.find((m) => m.type === 'hierarchy' && m.triggerTagId === tag.id)?.tagIds ?? [];
  const out = [tag];
  for (const id of chain) {
    const t = tagsById.get(id);
    if (t && !out.some((x) => x.id === t.id)) out.push(t);
  }
  return out;
}

function parseJson(text: unknown): unknown {
  if (typeof text !== 'string' || text === '') return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

function idList(text: unknown): string[] {
  const value = parseJson(text);
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
}

interface Hierarchy { nodes: Record<string, string | null> }

function readHierarchy(text: unknown): Hierarchy | null {
  const value = parseJson(text) as { nodes?: unknown; childOrder?: unknown } | null;
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const { nodes, childOrder } = value;
  if (!nodes || typeof nodes !== 'object' || Array.isArray(nodes)) return null;
  if (!Object.values(nodes).every((p) => p === null || typeof p === 'string')) return null;
  if (childOrder !== undefined && (childOrder === null || typeof childOrder !== 'object' || Array.isArray(childOrder)
    || !Object.values(childOrder).every((l) => Array.isArray(l) && l.every((id) => typeof id === 'string')))) return null;
  return { nodes: nodes as Record<string, string | null> };
}

const plural = (n: number) => `${n} ${n === 1 ? 'tag' : 'tags'}`;

/** Hierarchy chains, then groups, then link sets, over the tags that still exist. */
export function buildTagMacros(
  hierarchies: readonly Entity[], groups: readonly Entity[], links: readonly Entity[], tagsById: ReadonlyMap<string, Entity>,
): TagMacro[] {
  const out: TagMacro[] = [];
  for (const h of hierarchies) {
    const doc = readHierarchy(h.customMetadata);
    if (!doc) continue;
    for (const [node, parent] of Object.entries(doc.nodes)) {
      if (!parent || !tagsById.has(node)) continue;
      const chain: string[] = [];
      const seen = new Set<string>();
      for (let id: string | null | undefined = node; id && !seen.has(id); id = doc.nodes[id]) {
        seen.add(id);
        if (tagsById.has(id)) chain.push(id);
      }
      if (chain.length < 2) continue;
      out.push({
        type: 'hierarchy', label: chain.map((id) => tagName(tagsById.get(id)!)).join(' › '),
        description: `${String(h.name ?? '')} — ${plural(chain.length)}`, triggerTagId: node, tagIds: chain, sourceId: h.id,
      });
    }
  }
  for (const g of groups) {
    const ids = idList(g.customMetadata).filter((id) => tagsById.has(id));
    if (ids.length > 0) out.push({ type: 'group', label: String(g.name ?? ''), description: plural(ids.length), tagIds: ids, sourceId: g.id });
  }
  for (const l of links) {
    const all = idList(l.customMetadata);
    const ids = all.filter((id) => tagsById.has(id));
    if (all.length >= 2 && ids.length >= 2) out.push({ type: 'link', label: String(l.name ?? ''), description: plural(ids.length), tagIds: ids, sourceId: l.id });
  }
  return out;
}

/** The recently used tag ids, most recent first; unreadable storage reads as none. */
export function readRecentTagIds(): string[] {
  const text = readKey(STORAGE_KEYS.recentTags);
  if (text === null) return [];
  try {
    const value: unknown = JSON.parse(text);
    if (!Array.isArray(value)) throw new Error('not a list');
    return value.filter((v): v is string => typeof v === 'string').slice(0, RECENT_MAX);
  } catch (error) {
    logger.warn('[Tags] Failed to load recent tags', error);
    return [];
  }
}

export function saveRecentTagId(id: string): string[] {
  const next = [id, ...readRecentTagIds().filter((x) => x !== id)].slice(0, RECENT_MAX);
  writeKey(STORAGE_KEYS.recentTags, JSON.stringify(next));
  return next;
}

export const tagSegments = (value: readonly ContentSegment[]): Entity[] =>
  value.flatMap((s) => (s.type === 'tag' ? [s.tag] : []));

/** The `contentTags` column: a JSON array of tag ids; unknown ids and unreadable text drop out. */
export function segmentsFromTagIdJson(json: unknown, tags: readonly Entity[]): ContentSegment[] {
  const byId = new Map(tags.map((t) => [t.id, t]));
  return idList(json).flatMap((id) => {
    const tag = byId.get(id);
    return tag ? [{ type: 'tag' as const, tag }] : [];
  });
}

export const segmentsToTagIdJson = (segments: readonly ContentSegment[]): string => JSON.stringify(tagSegments(segments).map((t) => t.id));

const HASH_WORD = /(#[\w-]+)/;

/** Notes text: a hash word naming an existing tag (any case) becomes that tag, everything else stays text. */
export function segmentsFromText(text: string, tags: readonly Entity[]): ContentSegment[] {
  if (!text) return [];
  const byName = new Map<string, Entity>();
  for (const t of tags) {
    const lower = tagName(t).toLowerCase();
    if (lower && !byName.has(lower)) byName.set(lower, t);
  }
  const out: ContentSegment[] = [];
  for (const piece of text.split(HASH_WORD)) {
    if (piece === '') continue;
    const tag = piece.startsWith('#') && HASH_WORD.test(piece) ? byName.get(piece.slice(1).toLowerCase()) : undefined;
    if (tag) out.push({ type: 'tag', tag });
    else if (out.length > 0 && out[out.length - 1]!.type === 'text') (out[out.length - 1] as { value: string }).value += piece;
    else out.push({ type: 'text', value: piece });
  }
  return out;
}

export const segmentsToText = (segments: readonly ContentSegment[]): string =>
  segments.map((s) => (s.type === 'text' ? s.value : `#${tagName(s.tag)}`)).join('');

export interface TagColors { backgroundColor: string; textColor: string }

/**
 * Colour groups impose their colours on their member tags; the first group
 * listing a tag wins. An unchanged colour keeps its previous object so chips
 * subscribed to one tag do not redraw.
 */
export function buildColorOverrides(groups: readonly Entity[], previous: ReadonlyMap<string, TagColors>): Map<string, TagColors> {
  const out = new Map<string, TagColors>();
  for (const g of groups) {
    const backgroundColor = typeof g.backgroundColor === 'string' ? g.backgroundColor : '';
    const textColor = typeof g.textColor === 'string' ? g.textColor : '';
    for (const id of idList(g.customMetadata)) {
      if (out.has(id)) continue;
      const before = previous.get(id);
      out.set(id, before && before.backgroundColor === backgroundColor && before.textColor === textColor ? before : { backgroundColor, textColor });
    }
  }
  return out;
}
