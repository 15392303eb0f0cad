// What the Auto Tagger suggested for an item, as chips: names made searchable
// and names hidden from search. In edit mode a click promotes a chip one step
// (hidden → searchable → real tag), the arrow demotes and × deletes. The host
// panel does the writing; this only decides which callback a gesture calls.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import type { Entity } from '../../libs/schema';
import { parseInferredTags } from '../../libs/schema';
import { FButton } from '../../ui/controls';
import { Icon } from '../../ui/icons';
import { toast } from '../../ui/toast';
import './tags.css';

export interface SuggestionLists {
  searchable: string[];
  hidden: string[];
  /** Lower-cased name → confidence 0..1. */
  confidence: Map<string, number>;
}

export function searchableLines(text: unknown): string[] {
  return typeof text === 'string' ? text.split('\n').map((l) => l.trim()).filter(Boolean) : [];
}

export function suggestionLists(entity: Record<string, unknown>): SuggestionLists {
  const searchable = searchableLines(entity.inferredTagsText);
  const inS = new Set(searchable.map((n) => n.toLowerCase()));
  const inferred = parseInferredTags(typeof entity.inferredTags === 'string' ? entity.inferredTags : null);
  const confidence = new Map<string, number>();
  for (const t of inferred) if (!confidence.has(t.t.toLowerCase())) confidence.set(t.t.toLowerCase(), t.c);
  const hidden = inferred.map((t) => t.t).filter((n) => !inS.has(n.toLowerCase()));
  return { searchable, hidden, confidence };
}

const textOf = (v: unknown): string => (typeof v === 'string' ? v : '');

/** The summary a tagging run wrote for a folder or canvas. An image's
 *  description would be a caption, and this build has no captions model. */
export function suggestedDescription(entity: Entity): string {
  return entity.kind === 'directory' || entity.fileType === 'canvas' ? textOf(entity.inferredDescription).trim() : '';
}

/** Whether the item carries anything the panel would show. */
export function hasSuggestions(entity: Entity): boolean {
  const { searchable, hidden } = suggestionLists(entity);
  return searchable.length > 0 || hidden.length > 0 || textOf(entity.inferredOcrText) !== '' || suggestedDescription(entity) !== '';
}

export interface InferredSuggestionsProps {
  entity: Entity;
  appliedTagNames: Set<string>;
  onUseDescription: (text: string) => void;
  onApplyTag: (name: string) => void;
  onPromoteToSearchable: (name: string) => void;
  onDemote: (name: string) => void;
  onDeleteInferred: (name: string) => void;
  onSaveOcrText: (text: string | null) => void;
  onWipeAll: () => void;
  showHeading?: boolean;
}

const EDIT_HINT = 'Click a tag to promote it: hidden becomes searchable, searchable becomes a real tag. Use the arrow to demote, or × to delete a suggestion.';

export function InferredSuggestions(props: InferredSuggestionsProps) {
  const { entity, appliedTagNames, showHeading = true } = props;
  const [editing, setEditing] = useState(false);
  const { searchable, hidden, confidence } = suggestionLists(entity);
  const ocr = textOf(entity.inferredOcrText);
  const summary = suggestedDescription(entity);
  const [ocrEditing, setOcrEditing] = useState(false);
  useEffect(() => { setOcrEditing(false); setEditing(false); }, [entity.id]);

  if (searchable.length === 0 && hidden.length === 0 && ocr === '' && summary === '' && !ocrEditing) return null;
  const hasChips = searchable.length > 0 || hidden.length > 0;
  const toggle = hasChips ? <FButton size="sm" variant="ghost" className="suggest-toggle" text={editing ? 'Done' : 'Edit'} aria-pressed={editing} onClick={() => setEditing(!editing)} /> : null;

  const chip = (name: string, where: 'searchable' | 'hidden') => {
    const lower = name.toLowerCase();
    const applied = appliedTagNames.has(lower);
    const c = confidence.get(lower);
    const tip = applied ? 'Already a tag' : editing ? (where === 'searchable' ? 'Promote to a real tag' : 'Make searchable') : c === undefined ? undefined : `${Math.round(c * 100)}%`;
    const cls = `suggest-chip suggest-chip--${where}${applied ? ' is-applied' : ''}`;
    if (!editing) return <li key={lower} className={cls}><span className="suggest-chip__name" title={tip}>{name}</span></li>;
    return (
      <li key={lower} className={cls}>
        {applied
          ? <span className="suggest-chip__name" title={tip}>{name}</span>
          : <button type="button" className="suggest-chip__name" title={tip} onClick={() => (where === 'searchable' ? props.onApplyTag(name) : props.onPromoteToSearchable(name))}>{name}</button>}
        {where === 'searchable' && !applied && (
          <button type="button" className="suggest-chip__act" title="Hide from search" aria-label="Hide from search" onClick={() => props.onDemote(name)}><Icon name="arrowDown" size={12} /></button>
        )}
        <button type="button" className="suggest-chip__act" title="Delete suggestion" aria-label="Delete suggestion" onClick={() => props.onDeleteInferred(name)}>×</button>
      </li>
    );
  };

  // With the heading hidden the toggle sits beside the first section that has chips.
  const firstWithChips = searchable.length > 0 ? 'searchable' : 'hidden';
  const group = (id: 'searchable' | 'hidden', title: string, names: string[], extra?: ReactNode) => names.length > 0 && (
    <div className="suggest-group" data-group={id}>
      <div className="suggest-group__head">
        <h4 className="suggest-group__title">{title}</h4>
        {extra}
        {!showHeading && firstWithChips === id && toggle}
      </div>
      <ul className="suggest-chips">{names.map((n) => chip(n, id))}</ul>
    </div>
  );

  return (
    <div className="inferred-suggestions" data-testid="inferred-suggestions">
      {showHeading && <div className="suggest-group__head"><h3 className="details-section__title">Suggestions</h3>{toggle}</div>}
      {editing && hasChips && <p className="details-note">{EDIT_HINT}</p>}
      {group('searchable', 'Searchable', searchable, editing && <FButton size="sm" variant="ghost" className="suggest-wipe" text="Wipe all" onClick={props.onWipeAll} />)}
      {group('hidden', 'Hidden from search', hidden)}
      {summary !== '' && (
        <div className="suggest-group" data-group="description">
          <div className="suggest-group__head">
            <h4 className="suggest-group__title">Suggested description</h4>
            <FButton size="sm" variant="ghost" text="Use as description" onClick={() => props.onUseDescription(summary)} />
          </div>
          <p className="suggest-ocr">{summary}</p>
        </div>
      )}
      {(ocr !== '' || ocrEditing) && <OcrText text={ocr} editing={ocrEditing} setEditing={setOcrEditing} onSave={props.onSaveOcrText} />}
    </div>
  );
}

function OcrText({ text, editing, setEditing, onSave }: { text: string; editing: boolean; setEditing: (on: boolean) => void; onSave: (text: string | null) => void }) {
  const [draft, setDraft] = useState(text);
  const cancelled = useRef(false);
  const area = useRef<HTMLTextAreaElement>(null);
  const copy = () => {
    const clip = navigator.clipboard;
    if (!clip) { toast.error("Couldn't copy"); return; }
    clip.writeText(text).then(() => toast.success('Copied text'), () => toast.error("Couldn't copy"));
  };
  const finish = () => {
    setEditing(false);
    if (cancelled.current) { cancelled.current = false; return; }
    const next = draft.trim() === '' ? null : draft.trim();
    if (next !== (text === '' ? null : text)) onSave(next);
  };
  return (
    <div className="suggest-group" data-group="ocr">
      <div className="suggest-group__head">
        <h4 className="suggest-group__title">Text in image</h4>
        {!editing && text !== '' && <FButton size="sm" variant="ghost" text="Copy" onClick={copy} />}
        {editing
          ? <FButton size="sm" variant="ghost" text="Done" onMouseDown={(e) => e.preventDefault()} onClick={() => (area.current ? area.current.blur() : finish())} />
          : <FButton size="sm" variant="ghost" text="Edit" aria-label="Edit recognized text" onClick={() => { setDraft(text); setEditing(true); }} />}
      </div>
      {editing
        ? <textarea ref={area} className="details-input details-input--multi" rows={4} autoFocus aria-label="Recognized text" placeholder="Type the text shown in this image..." value={draft}
            onChange={(e) => setDraft(e.target.value)}
            onKeyDown={(e) => { if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); cancelled.current = true; e.currentTarget.blur(); } }}
            onBlur={finish} />
        : <p className="suggest-ocr">{text}</p>}
    </div>
  );
}
