// The tag editor in its list-of-tags form: chips, a typed query with its
// ghost completion, and the dropdown of recent tags, macros and all tags.
import { useCallback, useEffect, useId, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { useDbQuery } from '../../libs/db/useDb';
import { queryKeys } from '../../libs/db/queryKeys';
import type { Entity } from '../../libs/schema';
import { Icon } from '../../ui/icons';
import {
  buildTagMacros, canCreateTag, completeTags, filterRecent, matchMacros, readRecentTagIds, sanitizeTagName, saveRecentTagId,
  TAG_NAME_MAX, tagName, tagSegments, type ContentSegment, type TagMacro,
} from './tagNames';
import './tags.css';

export interface TagEditorProps {
  value: ContentSegment[];
  onChange: (segments: ContentSegment[]) => void;
  tags: readonly Entity[];
  macros?: readonly TagMacro[];
  mode: 'tags-only';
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

function colours(tag: Entity): { background?: string; color?: string } {
  const bg = typeof tag.backgroundColor === 'string' && tag.backgroundColor ? tag.backgroundColor : undefined;
  const fg = typeof tag.textColor === 'string' && tag.textColor ? tag.textColor : undefined;
  return { background: bg, color: fg };
}

export function TagChip({ tag, onClick, selected, index, maxLength }: { tag: Entity; onClick?: () => void; selected?: boolean; index?: number; maxLength?: number }) {
  const name = tagName(tag);
  const shown = maxLength !== undefined && name.length > maxLength ? name.slice(0, maxLength) + '…' : name;
  const prefix = index !== undefined ? `${index}. ` : '# ';
  const body = <><span className="tag-chip__prefix">{prefix}</span>{shown}</>;
  const className = `tag-chip${selected ? ' tag-chip--selected' : ''}`;
  return onClick
    ? <button type="button" className={className} style={colours(tag)} title={name} onClick={onClick}>{body}</button>
    : <span className={className} style={colours(tag)} title={name} data-tag-id={tag.id}>{body}</span>;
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

const digit = (e: ReactKeyboardEvent): number => (/^Digit[1-9]$/.test(e.code) ? Number(e.code.slice(5)) : /^[1-9]$/.test(e.key) ? Number(e.key) : 0);

export function TagEditor({ value, onChange, tags, macros = [], placeholder, title, description, disabled, onCreateTag, dropdown = 'float' }: TagEditorProps) {
  const id = useId();
  const input = useRef<HTMLInputElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const [query, setQuery] = useState('');
  const [focused, setFocused] = useState(false);
  const [closed, setClosed] = useState(false);
  const [highlight, setHighlight] = useState(-1);
  const [recentIds, setRecentIds] = useState<string[]>([]);
  const [created, setCreated] = useState<Entity[]>([]);
  const creating = useRef(false);

  // Tags made here count as known until the list passed in has them.
  const allTags = useMemo(() => {
    const known = new Set(tags.map((t) => t.id));
    const extra = created.filter((t) => !known.has(t.id));
    return extra.length > 0 ? [...tags, ...extra] : tags;
  }, [tags, created]);
  const byId = useMemo(() => new Map(allTags.map((t) => [t.id, t])), [allTags]);
  const chips = tagSegments(value);
  const open = focused && !closed && !disabled;

  const found = useMemo(() => completeTags(query, allTags), [query, allTags]);
  const recent = useMemo(() => filterRecent(query, recentIds.map((r) => byId.get(r)).filter((t): t is Entity => Boolean(t))), [query, recentIds, byId]);
  const matched = useMemo(() => matchMacros(query, macros, byId), [query, macros, byId]);
  const offerCreate = canCreateTag(query, allTags, Boolean(onCreateTag));

  useEffect(() => setHighlight(-1), [matched.length, open]);
  useEffect(() => { if (list.current) list.current.scrollTop = 0; }, [query]);

  const select = useCallback((tag: Entity) => {
    saveRecentTagId(tag.id);
    if (!chips.some((c) => c.id === tag.id)) onChange([...value.filter((s) => s.type === 'tag'), { type: 'tag', tag }]);
    setQuery('');
    input.current?.focus();
  }, [chips, onChange, value]);

  const applyMacro = (m: TagMacro) => {
    const add: Entity[] = [];
    for (const tid of m.tagIds) {
      const t = byId.get(tid);
      if (!t) continue;
      saveRecentTagId(t.id);
      if (!chips.some((c) => c.id === t.id) && !add.some((a) => a.id === t.id)) add.push(t);
    }
    if (add.length > 0) onChange([...value.filter((s) => s.type === 'tag'), ...add.map((tag) => ({ type: 'tag' as const, tag }))]);
    setQuery('');
  };

  const create = async () => {
    if (!onCreateTag || creating.current) return;
    creating.current = true;
    try {
      const tag = await onCreateTag(sanitizeTagName(query));
      if (tag) {
        setCreated((c) => [...c, tag]);
        select(tag);
      }
    } finally {
      creating.current = false;
    }
  };

  const accept = () => {
    if (query === '') return;
    if (found.suggestion) select(found.suggestion);
    else if (offerCreate) void create();
    else if (found.tags[0]) select(found.tags[0]);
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
    const n = digit(e);
    if (e.altKey && !e.ctrlKey && !e.metaKey && n >= 1 && n <= 5) {
      e.preventDefault();
      const t = recent[n - 1];
      if (t) select(t);
      return;
    }
    if (e.ctrlKey && e.altKey && n >= 1) {
      e.preventDefault();
      const m = matched[n - 1];
      if (m) applyMacro(m);
      return;
    }
    if (e.ctrlKey && !e.altKey && (e.key === 'ArrowDown' || e.key === 'ArrowUp')) {
      e.preventDefault();
      if (matched.length === 0) return;
      const down = e.key === 'ArrowDown';
      setHighlight((h) => (h < 0 ? (down ? 0 : matched.length - 1) : (h + (down ? 1 : matched.length - 1)) % matched.length));
      return;
    }
    if (e.ctrlKey && !e.altKey && n >= 1) {
      e.preventDefault();
      const t = found.tags[n - 1];
      if (t) select(t);
      return;
    }
    if (e.ctrlKey && e.key === ' ' && offerCreate) {
      e.preventDefault();
      void create();
      return;
    }
    if (e.key === 'Enter') {
      e.preventDefault();
      e.stopPropagation();
      if (highlight >= 0 && matched[highlight]) applyMacro(matched[highlight]!);
      else accept();
    }
  };

  // A press elsewhere closes the list only once the press is over, so the
  // control under the pointer does not move between its press and its click.
  const pressed = useRef(false);
  useEffect(() => {
    if (!focused) return;
    const down = () => { pressed.current = true; };
    const up = () => { pressed.current = false; };
    window.addEventListener('pointerdown', down, true);
    window.addEventListener('pointerup', up, true);
    return () => { window.removeEventListener('pointerdown', down, true); window.removeEventListener('pointerup', up, true); };
  }, [focused]);
  const leave = () => {
    const close = () => { if (document.activeElement !== input.current) { setFocused(false); setQuery(''); } };
    if (!pressed.current) { close(); return; }
    window.addEventListener('pointerup', () => setTimeout(close, 0), { once: true });
  };

  // Below the box, or above it when there is more room there.
  const [above, setAbove] = useState(false);
  useLayoutEffect(() => {
    if (!open || dropdown === 'inline' || !box.current || !list.current) return;
    const r = box.current.getBoundingClientRect();
    const h = list.current.offsetHeight;
    const below = window.innerHeight - r.bottom - 20;
    setAbove(below < h && r.top > below);
  }, [open, dropdown, query, found.tags.length, recent.length, matched.length]);

  const ghost = open && found.suggestion && query !== '' ? found.ghost : '';
  const shownPlaceholder = chips.length === 0 && !focused && !disabled ? placeholder : undefined;
  const listId = `${id}-list`;
  const maxHeight = `min(${DROPDOWN_MAX}px, 30vh)`;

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
            onFocus={() => { setFocused(true); setClosed(false); setRecentIds(readRecentTagIds()); }}
            onBlur={leave}
          />
        </span>
      </div>
      {description && <p className="tag-editor__description">{description}</p>}
      {open && (
        <div ref={list} id={listId} className={`tag-dropdown${dropdown === 'inline' ? ' tag-dropdown--inline' : above ? ' tag-dropdown--above' : ''}`} role="listbox" aria-label="Tag suggestions"
          style={{ maxHeight }} onMouseDown={(e) => e.preventDefault()} data-testid="tag-dropdown">
          {recent.length > 0 && (
            <div className="tag-dropdown__section" role="group" aria-label="Recent (Alt+#)">
              <div className="tag-dropdown__heading" aria-hidden="true">Recent (Alt+#)</div>
              <div className="tag-dropdown__chips">
                {recent.map((t, i) => (
                  <div key={t.id} role="option" aria-selected={false} className="tag-dropdown__option" onClick={() => select(t)}><TagChip tag={t} index={i + 1} /></div>
                ))}
              </div>
            </div>
          )}
          {matched.length > 0 && (
            <div className="tag-dropdown__section" role="group" aria-label="Macros (Ctrl+Alt+#)">
              <div className="tag-dropdown__heading" aria-hidden="true">Macros (Ctrl+Alt+#)</div>
              {matched.map((m, i) => (
                <MacroRow key={`${m.type}-${m.sourceId}-${m.triggerTagId ?? ''}`} macro={m} index={i} highlighted={i === highlight} onPick={() => applyMacro(m)} />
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
                      <div key={t.id} role="option" aria-selected={t.id === found.suggestion?.id} className="tag-dropdown__option" onClick={() => select(t)}>
                        <TagChip tag={t} index={i < 9 ? i + 1 : undefined} selected={chips.some((c) => c.id === t.id)} />
                      </div>
                    ))}
                  </div>
                )}
            </div>
          )}
          {offerCreate && (
            <div role="option" aria-selected={false} className="tag-dropdown__create" onClick={() => void create()}>
              <span className="tag-dropdown__new">new</span>
              <TagChip tag={{ id: 'new', kind: 'tag', name: sanitizeTagName(query).slice(0, 18), backgroundColor: '#808080', textColor: '#ffffff' } as Entity} />
              <kbd className="tag-dropdown__hint">Enter</kbd>
            </div>
          )}
        </div>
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
