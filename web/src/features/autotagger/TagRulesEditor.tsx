// The Configure tab: the tags the models can produce, the blocked ones and
// the renames. Edits stay here until saved or discarded.
import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useId, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { aiApi, aiQueryKeys, useOutputTags, useTagRules, type OutputTag, type OutputTagSource, type TagRules } from '../../libs/aiApi';
import { FButton, Spinner } from '../../ui/controls';
import { toast } from '../../ui/toast';
import { normalizeRuleTag, SOURCE_LABELS, suggestTags } from './model';
import { formatCount } from '../../libs/format';

const errorText = (e: unknown): string => (typeof e === 'string' ? e : e instanceof Error ? e.message : String(e));
const same = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

export function TagRulesEditor() {
  const saved = useTagRules();
  const outputs = useOutputTags();
  const qc = useQueryClient();
  const [edit, setEdit] = useState<TagRules | null>(null);
  const [saving, setSaving] = useState(false);
  useEffect(() => { if (saved.data && edit === null) setEdit(saved.data); }, [saved.data, edit]);
  if (!saved.data || !edit) return <Spinner label="Loading tag rules" />;
  const dirty = JSON.stringify(edit) !== JSON.stringify(saved.data);
  const tags = outputs.data ?? [];
  const block = (name: string) => setEdit((r) => r && (r.blacklist.some((b) => same(b, name)) ? r : { ...r, blacklist: [...r.blacklist, name] }));
  const setBlocked = (names: string[], on: boolean) => setEdit((r) => {
    if (!r) return r;
    if (!on) return { ...r, blacklist: r.blacklist.filter((b) => !names.some((n) => same(n, b))) };
    const add = names.filter((n) => !r.blacklist.some((b) => same(b, n)));
    return { ...r, blacklist: [...r.blacklist, ...add] };
  });
  const rename = (name: string) => {
    if (edit.mappings.some((m) => same(m.from, name))) { toast.error(`A mapping for "${name}" already exists below`); return; }
    setEdit({ ...edit, mappings: [...edit.mappings, { from: name, to: '' }] });
  };
  const save = async () => {
    setSaving(true);
    try {
      const next = await aiApi.saveTagRules(edit);
      qc.setQueryData(aiQueryKeys.tagRules, next);
      setEdit(next);
      toast.success('Tag rules saved');
    } catch (e) {
      toast.error(errorText(e));
    } finally {
      setSaving(false);
    }
  };
  return (
    <div className="ai-stack">
      <section className="ai-card">
        <h2>Control the tags the Auto Tagger produces</h2>
        <p className="ai-muted">Block tags you never want, or rename a produced tag to a name that fits your library. Rules apply to every image tagged from here on. To clean up images that are already tagged, re-tag them from the Pipeline tab.</p>
      </section>
      <section className="ai-section" aria-labelledby="ai-browse">
        <h2 id="ai-browse">Browse output tags</h2>
        <p className="ai-muted">Every tag the installed models can produce. Check one to block it (Shift-click to block a range), or use the rename arrow to map it to another name.</p>
        {outputs.isLoading ? <Spinner label="Loading output tags" /> : tags.length === 0
          ? <p>Install a model in Setup to see the tags it can produce.</p>
          : <OutputTagBrowser tags={tags} blocked={edit.blacklist} onToggle={(name, on) => setBlocked([name], on)} onRange={setBlocked} onRename={rename} />}
      </section>
      <BlockedTags rules={edit} tags={tags} onBlock={block} onUnblock={(name) => setEdit({ ...edit, blacklist: edit.blacklist.filter((b) => b !== name) })} />
      <section className="ai-section" aria-labelledby="ai-mappings">
        <div className="ai-row">
          <h2 id="ai-mappings">Tag mappings</h2>
          <FButton size="sm" variant="outline" text="Add mapping" onClick={() => setEdit({ ...edit, mappings: [...edit.mappings, { from: '', to: '' }] })} />
        </div>
        <p className="ai-muted">Rename a tag the models produce. The new name is written instead; it doesn't have to be an existing tag.</p>
        {edit.mappings.length === 0 ? <p className="ai-muted">No mappings yet.</p> : (
          <ul className="ai-stack-sm" aria-label="Mappings">
            {edit.mappings.map((m, i) => {
              const put = (patch: Partial<{ from: string; to: string }>) => setEdit({ ...edit, mappings: edit.mappings.map((x, j) => (j === i ? { ...x, ...patch } : x)) });
              return (
                <li key={i} className="ai-mapping">
                  <TagSuggestInput value={m.from} onChange={(from) => put({ from })} tags={tags} blocked={edit.blacklist} label="Produced tag" placeholder="Produced tag" />
                  <span aria-hidden>→</span>
                  <input className="ai-input" value={m.to} aria-label="New name" placeholder="New name" onChange={(e) => put({ to: e.target.value })} />
                  <button type="button" className="ai-chip-x" aria-label="Remove mapping" onClick={() => setEdit({ ...edit, mappings: edit.mappings.filter((_, j) => j !== i) })}>×</button>
                </li>
              );
            })}
          </ul>
        )}
      </section>
      {dirty && (
        <div className="ai-savebar" role="region" aria-label="Unsaved tag rules">
          <span>Unsaved changes to the tag rules</span>
          <FButton size="sm" variant="outline" text="Discard" disabled={saving} onClick={() => setEdit(saved.data!)} />
          <FButton size="sm" variant="primary" text={saving ? 'Saving...' : 'Save'} disabled={saving} onClick={() => { void save(); }} />
        </div>
      )}
    </div>
  );
}

function BlockedTags({ rules, tags, onBlock, onUnblock }: { rules: TagRules; tags: OutputTag[]; onBlock: (name: string) => void; onUnblock: (name: string) => void }) {
  const [text, setText] = useState('');
  const add = (raw: string) => {
    const name = normalizeRuleTag(raw);
    if (!name) return;
    onBlock(name);
    setText('');
  };
  return (
    <section className="ai-section" aria-labelledby="ai-blocked">
      <h2 id="ai-blocked">Blocked tags</h2>
      <p className="ai-muted">Tags listed here are removed from the Auto Tagger's output.</p>
      <div className="ai-row-start">
        <TagSuggestInput value={text} onChange={setText} tags={tags} blocked={rules.blacklist} label="Tag to block" placeholder="Add a tag to block, e.g. text" onPick={add} onEnter={() => add(text)} />
        <FButton size="sm" text="Block" disabled={normalizeRuleTag(text) === ''} onClick={() => add(text)} />
      </div>
      {rules.blacklist.length === 0 ? <p className="ai-muted">No blocked tags yet.</p> : (
        <ul className="ai-chips" aria-label="Blocked tags">
          {rules.blacklist.map((b) => (
            <li key={b} className="ai-chip"><span>{b}</span><button type="button" className="ai-chip-x" aria-label={`Unblock ${b}`} onClick={() => onUnblock(b)}>×</button></li>
          ))}
        </ul>
      )}
    </section>
  );
}

/** A text field offering output tags as it is typed into. */
export function TagSuggestInput(p: {
  value: string; onChange: (v: string) => void; tags: readonly OutputTag[]; blocked: readonly string[]; label: string; placeholder: string;
  onPick?: (name: string) => void; onEnter?: () => void;
}) {
  const [focused, setFocused] = useState(false);
  const [open, setOpen] = useState(true);
  const [hi, setHi] = useState(0);
  const listId = useId();
  const shown = useMemo(() => (focused && open ? suggestTags(p.value, p.tags, p.blocked) : []), [focused, open, p.value, p.tags, p.blocked]);
  useEffect(() => setHi(0), [p.value]);
  const pick = (name: string) => {
    if (p.onPick) p.onPick(name); else p.onChange(name);
    setOpen(false);
  };
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'ArrowDown' && shown.length > 0) { e.preventDefault(); setHi((h) => (h + 1) % shown.length); }
    else if (e.key === 'ArrowUp' && shown.length > 0) { e.preventDefault(); setHi((h) => (h - 1 + shown.length) % shown.length); }
    else if (e.key === 'Enter') { e.preventDefault(); if (shown[hi]) pick(shown[hi]!.name); else p.onEnter?.(); }
    else if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); if (shown.length > 0) setOpen(false); else e.currentTarget.blur(); }
  };
  return (
    <div className="ai-suggest">
      <input className="ai-input" role="combobox" aria-label={p.label} aria-expanded={shown.length > 0} aria-controls={listId} placeholder={p.placeholder} value={p.value}
        aria-activedescendant={shown[hi] ? `${listId}-${hi}` : undefined}
        onChange={(e) => { p.onChange(e.target.value); setOpen(true); }} onFocus={() => { setFocused(true); setOpen(true); }} onBlur={() => setFocused(false)} onKeyDown={onKey} />
      {shown.length > 0 && (
        <ul className="ai-suggest-list" role="listbox" id={listId} aria-label={`${p.label} suggestions`}>
          {shown.map((t, i) => (
            <li key={t.name} id={`${listId}-${i}`} role="option" aria-selected={i === hi} className={i === hi ? 'is-hi' : ''}
              onMouseDown={(e) => { e.preventDefault(); pick(t.name); }}>
              <span>{t.name}</span><span className="ai-muted">{SOURCE_LABELS[t.source]}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

const ROW = 32;
const EXTRA = 12;
const MAX_H = 320;

function OutputTagBrowser({ tags, blocked, onToggle, onRange, onRename }: {
  tags: OutputTag[]; blocked: string[]; onToggle: (name: string, on: boolean) => void; onRange: (names: string[], on: boolean) => void; onRename: (name: string) => void;
}) {
  const [q, setQ] = useState('');
  const [source, setSource] = useState<OutputTagSource | 'all'>('all');
  const [top, setTop] = useState(0);
  const anchor = useRef<number | null>(null);
  useEffect(() => { anchor.current = null; }, [q, source]);
  const isBlocked = (name: string) => blocked.some((b) => same(b, name));
  const counts = useMemo(() => {
    const c = new Map<OutputTagSource, number>();
    for (const t of tags) c.set(t.source, (c.get(t.source) ?? 0) + 1);
    return c;
  }, [tags]);
  const shown = useMemo(() => {
    const needle = q.toLowerCase();
    return tags.filter((t) => (source === 'all' || t.source === source) && (!needle || t.name.toLowerCase().includes(needle)));
  }, [tags, q, source]);
  const first = Math.max(0, Math.floor(top / ROW) - EXTRA);
  const last = Math.min(shown.length, Math.ceil((top + MAX_H) / ROW) + EXTRA);
  const click = (i: number, shift: boolean) => {
    const t = shown[i]!;
    if (shift && anchor.current !== null) {
      const [a, b] = anchor.current < i ? [anchor.current, i] : [i, anchor.current];
      onRange(shown.slice(a, b + 1).map((x) => x.name), !isBlocked(t.name));
    } else {
      onToggle(t.name, !isBlocked(t.name));
    }
    anchor.current = i;
  };
  const chips: Array<[OutputTagSource | 'all', string, number]> = [['all', 'All', tags.length],
    ...(['general', 'art', 'character', 'other'] as const).filter((s) => counts.has(s)).map((s) => [s, SOURCE_LABELS[s], counts.get(s)!] as [OutputTagSource, string, number])];
  return (
    <div className="ai-browser">
      <input className="ai-input" type="search" placeholder="Search all output tags..." aria-label="Search output tags" value={q} onChange={(e) => setQ(e.target.value)} />
      <div className="ai-chips" role="group" aria-label="Sources">
        {chips.map(([id, label, count]) => (
          <button key={id} type="button" className={`ai-chip ai-chip-button${source === id ? ' is-on' : ''}`} aria-pressed={source === id} onClick={() => setSource(id)}>{label} {formatCount(count)}</button>
        ))}
      </div>
      {shown.length === 0 ? <p className="ai-muted">No output tags match that search.</p> : (
        <div className="ai-browser-list" style={{ maxHeight: MAX_H }} onScroll={(e) => setTop(e.currentTarget.scrollTop)} data-testid="ai-output-tags">
          <div style={{ height: shown.length * ROW, position: 'relative' }}>
            {shown.slice(first, last).map((t, k) => {
              const i = first + k;
              const on = isBlocked(t.name);
              return (
                <div key={t.name} className="ai-browser-row" style={{ top: i * ROW, height: ROW }}>
                  <input type="checkbox" checked={on} title={`${on ? 'Unblock' : 'Block'} ${t.name}`} aria-label={`${on ? 'Unblock' : 'Block'} ${t.name}`}
                    onChange={() => undefined} onClick={(e) => click(i, e.shiftKey)} />
                  <span className={on ? 'is-struck' : ''}>{t.name}</span>
                  <span className="ai-muted">{SOURCE_LABELS[t.source]}</span>
                  <button type="button" className="ai-rename" aria-label={`Rename ${t.name}`} title="Rename this tag" onClick={() => onRename(t.name)}>→</button>
                </div>
              );
            })}
          </div>
        </div>
      )}
      <p className="ai-muted">{shown.length === tags.length ? `${formatCount(tags.length)} tags` : `${formatCount(shown.length)} of ${formatCount(tags.length)} tags`}</p>
    </div>
  );
}
