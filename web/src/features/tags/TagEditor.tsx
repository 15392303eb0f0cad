// The tag editor: a list of tag chips ("tags-only", with a typed query and its
// ghost completion) or free text with tags inside it ("mixed", a
// content-editable box where "#" opens completion). Both share the dropdown
// of recent tags, macros and all tags, and its keys.
import { useCallback, useEffect, useId, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type RefObject } from 'react';
import { useDbQuery } from '../../libs/db/useDb';
import { queryKeys } from '../../libs/db/queryKeys';
import type { Entity } from '../../libs/schema';
import { Icon } from '../../ui/icons';
import { useKeyLayer } from '../../ui/keyLayer';
import { effectiveTagColors, tagColorOverrideStore, useEffectiveTagColors } from './tagColors';
import {
  buildTagMacros, canCreateTag, completeTags, filterRecent, matchMacros, readRecentTagIds, sanitizeTagName, saveRecentTagId,
  TAG_NAME_MAX, tagName, tagSegments, withParents, type ContentSegment, type TagCompletion, type TagMacro,
} from './tagNames';
import './tags.css';
import { readableText } from '../../libs/contrast';

export interface TagEditorProps {
  value: ContentSegment[];
  onChange: (segments: ContentSegment[]) => void;
  tags: readonly Entity[];
  macros?: readonly TagMacro[];
  /** "mixed" (default): free text with tags; "tags-only": a list of tags. */
  mode?: 'mixed' | 'tags-only';
  placeholder?: string;
  title?: string;
  description?: string;
  disabled?: boolean;
  onCreateTag?: (name: string) => Promise<Entity | null | undefined>;
  /** "inline" lays the dropdown out under the box, pushing what follows (inside small popups); default floating. */
  dropdown?: 'float' | 'inline';
}

const DROPDOWN_MAX = 350;
const SHOWN_TAGS = 120;
const NONE: Entity[] = [];

function colours(c: { backgroundColor: string; textColor: string }): { background?: string; color?: string } {
  const color = c.textColor && c.backgroundColor ? readableText(c.backgroundColor, c.textColor) : c.textColor;
  return { background: c.backgroundColor || undefined, color: color || undefined };
}

export function TagChip({ tag, onClick, selected, index, maxLength }: { tag: Entity; onClick?: () => void; selected?: boolean; index?: number; maxLength?: number }) {
  const name = tagName(tag);
  const style = colours(useEffectiveTagColors(tag));
  const shown = maxLength !== undefined && name.length > maxLength ? name.slice(0, maxLength) + '…' : name;
  const prefix = index !== undefined ? `${index}. ` : '# ';
  const body = <><span className="tag-chip__prefix">{prefix}</span>{shown}</>;
  const className = `tag-chip${selected ? ' tag-chip--selected' : ''}`;
  return onClick
    ? <button type="button" className={className} style={style} title={name} onClick={onClick}>{body}</button>
    : <span className={className} style={style} title={name} data-tag-id={tag.id}>{body}</span>;
}

/** Macros from the workspace's hierarchies, groups and link sets. */
export function useTagMacros(workspaceId: string | undefined, tags: readonly Entity[]): TagMacro[] {
  const ws = workspaceId ?? '';
  const on = Boolean(workspaceId);
  const hierarchies = useDbQuery<Entity[]>({ queryKey: queryKeys.tagHierarchiesByWorkspace(ws), queryFn: (db) => db.get.many.tagHierarchy({ workspaceId }), enabled: on });
  const groups = useDbQuery<Entity[]>({ queryKey: queryKeys.tagGroupsByWorkspace(ws), queryFn: (db) => db.get.many.tagGroup({ workspaceId }), enabled: on });
  const links = useDbQuery<Entity[]>({ queryKey: queryKeys.tagLinksByWorkspace(ws), queryFn: (db) => db.get.many.tagLink({ workspaceId }), enabled: on });
  return useMemo(() => {
    const byId = new Map(tags.map((t) => [t.id, t]));
    return buildTagMacros(hierarchies.data ?? NONE, groups.data ?? NONE, links.data ?? NONE, byId);
  }, [tags, hierarchies.data, groups.data, links.data]);
}


/** One editor, two forms: the list of tags or free text with tags inside it. */
export function TagEditor(props: TagEditorProps) {
  return props.mode === 'tags-only' ? <TagListBox {...props} /> : <MixedTagBox {...props} />;
}

/** What both forms compute from the query: the ranked tags, recent tags, macros and creation. */
function useCompletion(query: string, tags: readonly Entity[], value: readonly ContentSegment[], macros: readonly TagMacro[], creates: boolean, open: boolean) {
  const [recentIds, setRecentIds] = useState<string[]>([]);
  const [created, setCreated] = useState<Entity[]>([]);
  const [highlight, setHighlight] = useState(-1);
  // Tags made here count as known until the list passed in has them.
  const allTags = useMemo(() => {
    const known = new Set(tags.map((t) => t.id));
    const extra = created.filter((t) => !known.has(t.id));
    return extra.length > 0 ? [...tags, ...extra] : tags;
  }, [tags, created]);
  const byId = useMemo(() => {
    const map = new Map(allTags.map((t) => [t.id, t]));
    for (const t of tagSegments(value)) if (!map.has(t.id)) map.set(t.id, t);
    return map;
  }, [allTags, value]);
  const found = useMemo(() => completeTags(query, allTags), [query, allTags]);
  const recent = useMemo(() => filterRecent(query, recentIds.map((r) => byId.get(r)).filter((t): t is Entity => Boolean(t))), [query, recentIds, byId]);
  const matched = useMemo(() => matchMacros(query, macros, byId), [query, macros, byId]);
  const offerCreate = canCreateTag(query, allTags, creates);
  useEffect(() => setHighlight(-1), [matched.length, open]);
  // The recent list is a snapshot taken as the list opens, so picking does not reorder it.
  useEffect(() => { if (open) setRecentIds(readRecentTagIds()); }, [open]);
  const remember = useCallback((tag: Entity) => setCreated((c) => [...c, tag]), []);
  return { allTags, byId, found, recent, matched, offerCreate, highlight, setHighlight, remember };
}
type Completion = ReturnType<typeof useCompletion>;

const digit = (e: ReactKeyboardEvent): number => (/^Digit[1-9]$/.test(e.code) ? Number(e.code.slice(5)) : /^[1-9]$/.test(e.key) ? Number(e.key) : 0);

/** The dropdown's number and arrow keys; true when the key was one of them. */
function dropdownKeys(e: ReactKeyboardEvent, c: Completion, act: { select: (t: Entity) => void; applyMacro: (m: TagMacro) => void; create: () => void }): boolean {
  const n = digit(e);
  if (e.altKey && !e.ctrlKey && !e.metaKey && n >= 1 && n <= 5) {
    e.preventDefault();
    const t = c.recent[n - 1];
    if (t) act.select(t);
    return true;
  }
  if (e.ctrlKey && e.altKey && n >= 1) {
    e.preventDefault();
    const m = c.matched[n - 1];
    if (m) act.applyMacro(m);
    return true;
  }
  if (e.ctrlKey && !e.altKey && (e.key === 'ArrowDown' || e.key === 'ArrowUp')) {
    e.preventDefault();
    const count = c.matched.length;
    if (count === 0) return true;
    const down = e.key === 'ArrowDown';
    c.setHighlight((h) => (h < 0 ? (down ? 0 : count - 1) : (h + (down ? 1 : count - 1)) % count));
    return true;
  }
  if (e.ctrlKey && !e.altKey && n >= 1) {
    e.preventDefault();
    const t = c.found.tags[n - 1];
    if (t) act.select(t);
    return true;
  }
  if (e.ctrlKey && e.key === ' ' && c.offerCreate) {
    e.preventDefault();
    act.create();
    return true;
  }
  return false;
}

/** Below the box, or above it when there is more room there. */
function useAbove(open: boolean, inline: boolean, box: RefObject<HTMLElement | null>, list: RefObject<HTMLElement | null>, deps: unknown[]): boolean {
  const [above, setAbove] = useState(false);
  useLayoutEffect(() => {
    if (!open || inline || !box.current || !list.current) return;
    const r = box.current.getBoundingClientRect();
    const h = list.current.offsetHeight;
    const below = window.innerHeight - r.bottom - 20;
    setAbove(below < h && r.top > below);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, inline, ...deps]);
  return above;
}

interface DropdownProps {
  id: string;
  listRef: RefObject<HTMLDivElement | null>;
  placement: 'float' | 'above' | 'inline';
  query: string;
  c: Completion;
  chosen: readonly Entity[];
  createHint: string;
  onSelect: (t: Entity) => void;
  onMacro: (m: TagMacro) => void;
  onCreate: () => void;
}

function TagSuggestionDropdown({ id, listRef, placement, query, c, chosen, createHint, onSelect, onMacro, onCreate }: DropdownProps) {
  useEffect(() => { if (listRef.current) listRef.current.scrollTop = 0; }, [query, listRef]);
  const { found, recent, matched, offerCreate, highlight } = c;
  return (
    <div ref={listRef} id={id} className={`tag-dropdown${placement === 'inline' ? ' tag-dropdown--inline' : placement === 'above' ? ' tag-dropdown--above' : ''}`} role="listbox" aria-label="Tag suggestions"
      style={{ maxHeight: `min(${DROPDOWN_MAX}px, 30vh)` }} onMouseDown={(e) => e.preventDefault()} data-testid="tag-dropdown">
      {recent.length > 0 && (
        <div className="tag-dropdown__section" role="group" aria-label="Recent (Alt+#)">
          <div className="tag-dropdown__heading" aria-hidden="true">Recent (Alt+#)</div>
          <div className="tag-dropdown__chips">
            {recent.map((t, i) => (
              <div key={t.id} role="option" aria-selected={false} className="tag-dropdown__option" onClick={() => onSelect(t)}><TagChip tag={t} index={i + 1} /></div>
            ))}
          </div>
        </div>
      )}
      {matched.length > 0 && (
        <div className="tag-dropdown__section" role="group" aria-label="Macros (Ctrl+Alt+#)">
          <div className="tag-dropdown__heading" aria-hidden="true">Macros (Ctrl+Alt+#)</div>
          {matched.map((m, i) => (
            <MacroRow key={`${m.type}-${m.sourceId}-${m.triggerTagId ?? ''}`} macro={m} index={i} highlighted={i === highlight} onPick={() => onMacro(m)} />
          ))}
        </div>
      )}
      {(found.tags.length > 0 || !offerCreate) && (
        <div className="tag-dropdown__section" role="group" aria-label="All Tags (Ctrl+#)">
          <div className="tag-dropdown__heading" aria-hidden="true">All Tags (Ctrl+#)</div>
          {found.tags.length === 0
            ? <div role="option" aria-selected={false} aria-disabled="true" className="tag-dropdown__none">No tag found</div>
            : (
              <div className="tag-dropdown__chips">
                {found.tags.slice(0, SHOWN_TAGS).map((t, i) => (
                  <div key={t.id} role="option" aria-selected={t.id === found.suggestion?.id} className="tag-dropdown__option" onClick={() => onSelect(t)}>
                    <TagChip tag={t} index={i < 9 ? i + 1 : undefined} selected={chosen.some((x) => x.id === t.id)} />
                  </div>
                ))}
              </div>
            )}
        </div>
      )}
      {offerCreate && (
        <div role="option" aria-selected={false} className="tag-dropdown__create" onClick={onCreate}>
          <span className="tag-dropdown__new">new</span>
          <TagChip tag={{ id: 'new', kind: 'tag', name: sanitizeTagName(query).slice(0, 18), backgroundColor: '#808080', textColor: '#ffffff' } as Entity} />
          <kbd className="tag-dropdown__hint">{createHint}</kbd>
        </div>
      )}
    </div>
  );
}

/** Accepting: the suggestion, else creation when offered, else the first listed tag. */
function accepted(found: TagCompletion, offerCreate: boolean): Entity | 'create' | null {
  return found.suggestion ?? (offerCreate ? 'create' : found.tags[0] ?? null);
}

/** Creates the tag the query names, once at a time, and hands it on. */
async function createFromQuery(
  onCreateTag: TagEditorProps['onCreateTag'],
  creating: { current: boolean },
  query: string,
  use: (tag: Entity) => void,
): Promise<void> {
  if (!onCreateTag || creating.current) return;
  creating.current = true;
  try {
    const tag = await onCreateTag(sanitizeTagName(query));
    if (tag) use(tag);
  } finally {
    creating.current = false;
  }
}

function TagListBox({ value, onChange, tags, macros = [], placeholder, title, description, disabled, onCreateTag, dropdown = 'float' }: TagEditorProps) {
  const id = useId();
  const input = useRef<HTMLInputElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const [query, setQuery] = useState('');
  const [focused, setFocused] = useState(false);
  const [closed, setClosed] = useState(false);
  const creating = useRef(false);
  const chips = tagSegments(value);
  const open = focused && !closed && !disabled;
  const c = useCompletion(query, tags, value, macros, Boolean(onCreateTag), open);
  useKeyLayer(open);
  const { byId, found, matched, offerCreate, highlight } = c;

  const select = useCallback((tag: Entity) => {
    saveRecentTagId(tag.id);
    // A child of a hierarchy brings its parents along.
    const add = withParents(tag, macros, byId).filter((t) => !chips.some((x) => x.id === t.id));
    if (add.length > 0) onChange([...value.filter((s) => s.type === 'tag'), ...add.map((t) => ({ type: 'tag' as const, tag: t }))]);
    setQuery('');
    input.current?.focus();
  }, [chips, onChange, value, macros, byId]);

  const applyMacro = (m: TagMacro) => {
    const add: Entity[] = [];
    for (const tid of m.tagIds) {
      const t = byId.get(tid);
      if (!t) continue;
      saveRecentTagId(t.id);
      if (!chips.some((x) => x.id === t.id) && !add.some((a) => a.id === t.id)) add.push(t);
    }
    if (add.length > 0) onChange([...value.filter((s) => s.type === 'tag'), ...add.map((tag) => ({ type: 'tag' as const, tag }))]);
    setQuery('');
  };

  const create = () => createFromQuery(onCreateTag, creating, query, (tag) => { c.remember(tag); select(tag); });

  const accept = () => {
    if (query === '') return;
    const pick = accepted(found, offerCreate);
    if (pick === 'create') void create();
    else if (pick) select(pick);
  };

  const remove = (tagId: string) => onChange(value.filter((s) => !(s.type === 'tag' && s.tag.id === tagId)));

  const onKeyDown = (e: ReactKeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      if (open) { setClosed(true); setQuery(''); return; }
      // Leaving the box: to the panel holding it when there is one, so keys still reach it.
      const holder = box.current?.parentElement?.closest<HTMLElement>('[tabindex="-1"]');
      if (holder) holder.focus(); else input.current?.blur();
      return;
    }
    if (e.key === 'Tab' && !e.shiftKey && found.suggestion) {
      e.preventDefault();
      select(found.suggestion);
      return;
    }
    if (e.key === 'Backspace') {
      const at = input.current?.selectionStart ?? 0;
      const end = input.current?.selectionEnd ?? 0;
      if (at === 0 && end === 0 && chips.length > 0) { e.preventDefault(); remove(chips[chips.length - 1]!.id); }
      return;
    }
    if (!open) return;
    if (dropdownKeys(e, c, { select, applyMacro, create: () => void create() })) return;
    if (e.key === 'Enter') {
      e.preventDefault();
      e.stopPropagation();
      if (highlight >= 0 && matched[highlight]) applyMacro(matched[highlight]!);
      else accept();
    }
  };

  const leave = useLeaveAfterPress(focused, () => {
    if (document.activeElement !== input.current) { setFocused(false); setQuery(''); }
  });

  const above = useAbove(open, dropdown === 'inline', box, list, [query, found.tags.length, c.recent.length, matched.length]);
  const ghost = open && found.suggestion && query !== '' ? found.ghost : '';
  const shownPlaceholder = chips.length === 0 && !focused && !disabled ? placeholder : undefined;
  const listId = `${id}-list`;

  return (
    <div className={`tag-editor${disabled ? ' is-disabled' : ''}`}>
      {title && <label className="tag-editor__title" htmlFor={`${id}-input`}>{title}</label>}
      <div ref={box} className="tag-editor__box" onMouseDown={(e) => { if (e.target === e.currentTarget) { e.preventDefault(); input.current?.focus(); } }}>
        {chips.map((t) => (
          <span key={t.id} className="tag-editor__chip">
            <TagChip tag={t} />
            {!disabled && (
              <button type="button" tabIndex={-1} className="tag-editor__remove" aria-label={`Remove tag ${tagName(t)}`}
                onMouseDown={(e) => e.preventDefault()} onClick={() => remove(t.id)}><Icon name="close" /></button>
            )}
          </span>
        ))}
        <span className="tag-editor__typing">
          <span className="tag-editor__sizer" aria-hidden="true"><span className="tag-editor__typed">{query || shownPlaceholder || ''}</span><span className="tag-editor__ghost">{ghost}</span></span>
          <input
            ref={input}
            id={`${id}-input`}
            className="tag-editor__input"
            role="combobox"
            aria-label={title ?? placeholder ?? 'Tags'}
            aria-expanded={open}
            aria-controls={listId}
            aria-autocomplete="list"
            data-keeps-escape="true"
            autoComplete="off"
            spellCheck={false}
            disabled={disabled}
            placeholder={shownPlaceholder}
            value={query}
            onChange={(e) => { setQuery([...e.target.value].slice(0, TAG_NAME_MAX).join('')); setClosed(false); }}
            onKeyDown={onKeyDown}
            onFocus={() => { setFocused(true); setClosed(false); }}
            onBlur={leave}
          />
        </span>
      </div>
      {description && <p className="tag-editor__description">{description}</p>}
      {open && (
        <TagSuggestionDropdown id={listId} listRef={list} placement={dropdown === 'inline' ? 'inline' : above ? 'above' : 'float'} query={query} c={c} chosen={chips}
          createHint="Enter" onSelect={select} onMacro={applyMacro} onCreate={() => void create()} />
      )}
    </div>
  );
}

/**
 * A press elsewhere closes the list only once the press is over, so the
 * control under the pointer does not move between its press and its click.
 */
function useLeaveAfterPress(focused: boolean, close: () => void): () => void {
  const pressed = useRef(false);
  useEffect(() => {
    if (!focused) return;
    const down = () => { pressed.current = true; };
    const up = () => { pressed.current = false; };
    window.addEventListener('pointerdown', down, true);
    window.addEventListener('pointerup', up, true);
    return () => { window.removeEventListener('pointerdown', down, true); window.removeEventListener('pointerup', up, true); };
  }, [focused]);
  return () => {
    if (!pressed.current) { close(); return; }
    window.addEventListener('pointerup', () => setTimeout(close, 0), { once: true });
  };
}

// The mixed form's box is built by hand: text nodes, chip elements carrying
// the tag id (names set through textContent only), a filler line break after
// trailing whitespace and the ghost completion, both skipped when read back.
function chipElement(tag: Entity): HTMLElement {
  const chip = document.createElement('span');
  chip.className = 'tag-chip tag-editor__inline-chip';
  chip.contentEditable = 'false';
  chip.dataset.tagId = tag.id;
  const { backgroundColor, textColor } = effectiveTagColors(tag);
  if (backgroundColor) chip.style.background = backgroundColor;
  if (textColor) chip.style.color = textColor;
  chip.textContent = `# ${tagName(tag)}`;
  return chip;
}

const isSkipped = (n: Node): boolean => n instanceof HTMLElement && (n.dataset.ghost === 'true' || n.dataset.filler === 'true');

function renderSegments(box: HTMLElement, segments: readonly ContentSegment[]): void {
  const nodes: Node[] = segments.map((s) => (s.type === 'text' ? document.createTextNode(s.value) : chipElement(s.tag)));
  const last = segments[segments.length - 1];
  if (last?.type === 'text' && /\s$/.test(last.value)) {
    const br = document.createElement('br');
    br.dataset.filler = 'true';
    nodes.push(br);
  }
  nodes.push(document.createTextNode(''));
  box.replaceChildren(...nodes);
}

function readSegments(box: HTMLElement, byId: ReadonlyMap<string, Entity>): ContentSegment[] {
  const out: ContentSegment[] = [];
  const text = (value: string) => {
    if (value === '') return;
    const prev = out[out.length - 1];
    if (prev?.type === 'text') out[out.length - 1] = { type: 'text', value: prev.value + value };
    else out.push({ type: 'text', value });
  };
  for (const n of box.childNodes) {
    if (n.nodeType === Node.TEXT_NODE) text((n as Text).data);
    else if (isSkipped(n)) continue;
    else if (n instanceof HTMLElement && n.dataset.tagId) {
      const tag = byId.get(n.dataset.tagId);
      if (tag) out.push({ type: 'tag', tag });
    } else if (n.nodeName === 'BR') text('\n');
    else text(n.textContent ?? '');
  }
  return out;
}

/** Characters before the caret, a chip counting one. */
function caretOffset(box: HTMLElement): number | null {
  const sel = window.getSelection();
  if (!sel || sel.rangeCount === 0 || !box.contains(sel.anchorNode)) return null;
  const size = (n: Node) => (n.nodeType === Node.TEXT_NODE ? (n as Text).data.length : isSkipped(n) ? 0 : 1);
  let count = 0;
  if (sel.anchorNode === box) {
    for (let i = 0; i < sel.anchorOffset; i++) count += size(box.childNodes[i]!);
    return count;
  }
  for (const n of box.childNodes) {
    if (n === sel.anchorNode) return count + sel.anchorOffset;
    count += size(n);
  }
  return count;
}

function placeCaret(node: Node, offset: number): void {
  try {
    const sel = window.getSelection();
    const range = document.createRange();
    range.setStart(node, offset);
    range.collapse(true);
    sel?.removeAllRanges();
    sel?.addRange(range);
  } catch {
    // A caret that cannot be restored stays where the browser put it.
  }
}

function restoreCaret(box: HTMLElement, offset: number): void {
  let left = offset;
  let i = 0;
  for (const n of box.childNodes) {
    if (n.nodeType === Node.TEXT_NODE) {
      const len = (n as Text).data.length;
      if (left <= len) { placeCaret(n, left); return; }
      left -= len;
    } else if (!isSkipped(n)) {
      if (left === 0) { placeCaret(box, i); return; }
      left -= 1;
    }
    i += 1;
  }
  const end = box.lastChild;
  if (end) placeCaret(end, end.nodeType === Node.TEXT_NODE ? (end as Text).data.length : 0);
}

interface Pending { node: Text; hash: number; caret: number }

/** A "#" at the start or after whitespace, with no whitespace up to the caret, starts a query. */
function pendingQuery(box: HTMLElement): { pending: Pending; query: string } | null {
  const sel = window.getSelection();
  if (!sel || sel.rangeCount === 0 || !sel.isCollapsed) return null;
  const node = sel.anchorNode;
  if (!node || node.nodeType !== Node.TEXT_NODE || node.parentNode !== box) return null;
  const before = (node as Text).data.slice(0, sel.anchorOffset);
  const hash = before.lastIndexOf('#');
  if (hash < 0 || (hash > 0 && !/\s/.test(before[hash - 1]!))) return null;
  const typed = before.slice(hash + 1);
  if (/\s/.test(typed)) return null;
  return { pending: { node: node as Text, hash, caret: sel.anchorOffset }, query: [...typed].slice(0, TAG_NAME_MAX).join('') };
}

function MixedTagBox({ value, onChange, tags, macros = [], placeholder, title, description, disabled, onCreateTag, dropdown = 'float' }: TagEditorProps) {
  const id = useId();
  const box = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const fromBox = useRef(false);
  const creating = useRef(false);
  const [focused, setFocused] = useState(false);
  const [pending, setPending] = useState<Pending | null>(null);
  const [query, setQuery] = useState('');
  const open = focused && pending !== null && !disabled;
  const c = useCompletion(query, tags, value, macros, Boolean(onCreateTag), open);
  useKeyLayer(open);
  const { byId, found, matched, offerCreate, highlight } = c;
  const colourVersion = tagColorOverrideStore((s) => s.version);

  // Rebuilt from the value only when the change did not come from the box itself.
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    if (fromBox.current) { fromBox.current = false; return; }
    const at = document.activeElement === el ? caretOffset(el) : null;
    renderSegments(el, value);
    if (at !== null) restoreCaret(el, at);
  }, [value, colourVersion]);

  const report = (el = box.current, known = byId) => {
    if (!el) return;
    fromBox.current = true;
    onChange(readSegments(el, known));
  };

  const refresh = () => {
    const el = box.current;
    const found = el ? pendingQuery(el) : null;
    setPending(found?.pending ?? null);
    setQuery(found?.query ?? '');
  };

  const close = () => { setPending(null); setQuery(''); };

  /** Puts chips where the "#" and its query were, each followed by a space; into
   *  the box the query was typed in, also when a tag's creation ends after it closed. */
  const insertChips = (chips: readonly Entity[], el = box.current) => {
    if (!el || !pending || !el.contains(pending.node) || chips.length === 0) return;
    const { node, hash, caret } = pending;
    const after = node.data.slice(caret);
    node.data = node.data.slice(0, hash);
    const parts: Node[] = [];
    chips.forEach((t, i) => {
      saveRecentTagId(t.id);
      parts.push(chipElement(t));
      parts.push(document.createTextNode(i === chips.length - 1 ? ' ' + after : ' '));
    });
    node.after(...parts);
    const tail = parts[parts.length - 1]!;
    if (!tail.nextSibling) el.append(document.createTextNode(''));
    // A box no longer on the page leaves the caret where the user is now.
    if (el.isConnected) placeCaret(tail, 1);
    close();
    // A tag just created is not in this render's list yet.
    const known = new Map(byId);
    for (const t of chips) known.set(t.id, t);
    report(el, known);
  };

  const select = (tag: Entity, el = box.current) => {
    const present = new Set(tagSegments(value).map((t) => t.id));
    insertChips(withParents(tag, macros, byId).filter((t) => t.id === tag.id || !present.has(t.id)), el);
  };
  const applyMacro = (m: TagMacro) => insertChips(m.tagIds.flatMap((tid) => { const t = byId.get(tid); return t ? [t] : []; }));

  const create = () => {
    const el = box.current;
    return createFromQuery(onCreateTag, creating, query, (tag) => { c.remember(tag); select(tag, el); });
  };

  const accept = () => {
    const pick = accepted(found, offerCreate);
    if (pick === 'create') void create();
    else if (pick) select(pick);
  };

  const insertLineBreak = () => {
    const el = box.current;
    const sel = window.getSelection();
    if (!el || !sel || sel.rangeCount === 0) return;
    sel.getRangeAt(0).deleteContents();
    const at = caretOffset(el) ?? 0;
    sel.getRangeAt(0).insertNode(document.createTextNode(' \n'));
    const next = readSegments(el, byId);
    // Rebuilt at once: the browser shows a trailing line break only with the filler after it.
    renderSegments(el, next);
    restoreCaret(el, at + 2);
    fromBox.current = true;
    onChange(next);
  };

  const removeChipBeforeCaret = (): boolean => {
    const el = box.current;
    const sel = window.getSelection();
    if (!el || !sel || !sel.isCollapsed || sel.rangeCount === 0) return false;
    let before: Node | null = null;
    if (sel.anchorNode === el) before = el.childNodes[sel.anchorOffset - 1] ?? null;
    else if (sel.anchorNode?.nodeType === Node.TEXT_NODE && sel.anchorOffset === 0 && sel.anchorNode.parentNode === el) before = sel.anchorNode.previousSibling;
    while (before && isSkipped(before)) before = before.previousSibling;
    if (!(before instanceof HTMLElement) || !before.dataset.tagId) return false;
    const next = before.nextSibling;
    before.remove();
    if (next) placeCaret(next, 0);
    report();
    return true;
  };

  const onKeyDown = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      if (open) { close(); return; }
      const holder = box.current?.parentElement?.closest<HTMLElement>('[tabindex="-1"]');
      if (holder) holder.focus(); else box.current?.blur();
      return;
    }
    if (e.key === 'Tab' && !e.shiftKey && open && found.suggestion) {
      e.preventDefault();
      select(found.suggestion);
      return;
    }
    if (e.key === 'Backspace') {
      if (removeChipBeforeCaret()) e.preventDefault();
      return;
    }
    if (open && dropdownKeys(e, c, { select, applyMacro, create: () => void create() })) return;
    if (e.key === 'Enter') {
      e.preventDefault();
      e.stopPropagation();
      if (open && highlight >= 0 && matched[highlight]) applyMacro(matched[highlight]!);
      else if (open) accept();
      else insertLineBreak();
    }
  };

  // The ghost completion sits right after the caret, only at the end of its text node.
  const ghost = open && found.suggestion && query !== '' ? found.ghost : '';
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    el.querySelectorAll('[data-ghost="true"]').forEach((g) => g.remove());
    if (!ghost || !pending || !el.contains(pending.node) || pending.caret !== pending.node.data.length) return;
    const g = document.createElement('span');
    g.dataset.ghost = 'true';
    g.className = 'tag-editor__ghost';
    g.contentEditable = 'false';
    g.setAttribute('aria-hidden', 'true');
    g.textContent = ghost;
    pending.node.after(g);
  }, [ghost, pending]);

  const leave = useLeaveAfterPress(focused, () => {
    if (document.activeElement !== box.current) { setFocused(false); close(); }
  });

  const above = useAbove(open, dropdown === 'inline', box, list, [query, found.tags.length, c.recent.length, matched.length]);
  const empty = value.length === 0 || (value.length === 1 && value[0]!.type === 'text' && value[0]!.value === '');
  const listId = `${id}-list`;

  return (
    <div className={`tag-editor tag-editor--mixed${disabled ? ' is-disabled' : ''}`}>
      {title && <span className="tag-editor__title" id={`${id}-title`}>{title}</span>}
      <div className="tag-editor__mixed-wrap">
        <div
          ref={box}
          className="tag-editor__box tag-editor__text"
          role="textbox"
          aria-multiline="true"
          aria-labelledby={title ? `${id}-title` : undefined}
          aria-label={title ? undefined : placeholder ?? 'Text'}
          aria-controls={open ? listId : undefined}
          aria-autocomplete="list"
          aria-disabled={disabled || undefined}
          data-keeps-escape="true"
          contentEditable={!disabled}
          suppressContentEditableWarning
          spellCheck={false}
          tabIndex={disabled ? -1 : 0}
          onInput={() => { report(); refresh(); }}
          onKeyDown={onKeyDown}
          onKeyUp={(e) => { if (e.key.startsWith('Arrow') || e.key === 'Home' || e.key === 'End') refresh(); }}
          onMouseUp={refresh}
          onPaste={(e) => {
            // Pasted text arrives as plain text: no markup from elsewhere enters the box.
            e.preventDefault();
            const text = e.clipboardData.getData('text/plain');
            const sel = window.getSelection();
            if (!text || !sel || sel.rangeCount === 0) return;
            const range = sel.getRangeAt(0);
            range.deleteContents();
            const node = document.createTextNode(text);
            range.insertNode(node);
            placeCaret(node, text.length);
            box.current?.normalize();
            report();
            refresh();
          }}
          onFocus={() => setFocused(true)}
          onBlur={leave}
        />
        {empty && !focused && !disabled && placeholder && <span className="tag-editor__placeholder" aria-hidden="true">{placeholder}</span>}
      </div>
      {description && <p className="tag-editor__description">{description}</p>}
      {open && (
        <TagSuggestionDropdown id={listId} listRef={list} placement={dropdown === 'inline' ? 'inline' : above ? 'above' : 'float'} query={query} c={c}
          chosen={tagSegments(value)} createHint="Ctrl+Space" onSelect={select} onMacro={applyMacro} onCreate={() => void create()} />
      )}
    </div>
  );
}

function MacroRow({ macro, index, highlighted, onPick }: { macro: TagMacro; index: number; highlighted: boolean; onPick: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => { if (highlighted) ref.current?.scrollIntoView({ block: 'nearest' }); }, [highlighted]);
  const badge = macro.type === 'hierarchy' ? 'tree' : macro.type === 'group' ? 'grp' : 'link';
  return (
    <div ref={ref} role="option" aria-selected={highlighted} className={`tag-dropdown__macro${highlighted ? ' is-active' : ''}`} onClick={onPick}>
      <span className="tag-dropdown__badge">{badge}</span>
      {index < 9 && <span className="tag-dropdown__num">{index + 1}</span>}
      <span className="tag-dropdown__label ellipsis">{macro.label}</span>
      <span className="tag-dropdown__count">{macro.tagIds.length} {macro.tagIds.length === 1 ? 'tag' : 'tags'}</span>
    </div>
  );
}
