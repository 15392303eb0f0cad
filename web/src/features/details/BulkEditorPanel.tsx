// The right sidebar while tiles are selected: the selection's count, quick
// toggles, the group and link actions, and the content and attribution
// fields, each showing whether the selection agrees on it. Edits are kept
// here until "Save" writes them to every selected item at once.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useId, useMemo, useState, type ReactNode } from 'react';
import { afterNextPaint } from '../../libs/afterPaint';
import { useWorkspaceTags } from '../../libs/db/useDb';
import { selectionStore } from '../../stores/selectionStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { ColorLabelPicker } from '../../ui/ColorLabelPicker';
import { FButton, SegmentedControl, Spinner, Tooltip } from '../../ui/controls';
import { Icon } from '../../ui/icons';
import { StarRating } from '../../ui/StarRating';
import { readSelectionFacts, selectionEntries, useGroupOperations } from '../../shared/items/groupSelection';
import { openBulkRename } from '../pages';
import { TagEditor, useTagMacros } from '../tags';
import { useQuickCreateTag } from '../tags';
import { segmentsFromTagIdJson, segmentsFromText, segmentsToTagIdJson, segmentsToText, type ContentSegment } from '../tags';
import { FAVOURITE_TIPS, NSFW_TIPS, plural, toggleNext, toggleShown, type BulkField, type ContentTagsMode } from './bulkModel';
import { useSelectionBulkEditor, type SelectionBulkEditor } from './useSelectionBulkEditor';
import { WipeAutoTags, wipeSelectionAutoTags } from './autoTagger';
import './details.css';

const MIXED = 'Multiple values';

/** What a text field shows: its edit, else the common value, else nothing (mixed). */
function shownText(ed: SelectionBulkEditor, field: BulkField): { value: string; mixed: boolean } {
  if (ed.touchedFields.has(field)) return { value: String(ed.pendingUpdates[field] ?? ''), mixed: false };
  const s = ed.fieldStates[field];
  if (s.type === 'mixed') return { value: '', mixed: true };
  return { value: typeof s.value === 'string' ? s.value : s.value == null ? '' : String(s.value), mixed: false };
}

export function BulkSection({ title, children }: { title: string; children: ReactNode }) {
  const id = useId();
  return (
    <section className="details-section" aria-labelledby={id}>
      <h3 className="details-section__title" id={id}>{title}</h3>
      {children}
    </section>
  );
}

export function DetailsTextField({ label, value, placeholder, multiline, onChange, disabled, testId }: {
  label: string; value: string; placeholder: string; multiline?: boolean; onChange: (text: string) => void; disabled?: boolean; testId?: string;
}) {
  const id = useId();
  return (
    <div className="details-field">
      <label htmlFor={id} className="details-field__label">{label}</label>
      {multiline
        ? <textarea id={id} className="details-input details-input--multi" rows={3} value={value} placeholder={placeholder} disabled={disabled} data-testid={testId} onChange={(e) => onChange(e.target.value)} />
        : <input id={id} className="details-input" value={value} placeholder={placeholder} disabled={disabled} data-testid={testId} onChange={(e) => onChange(e.target.value)} onKeyDown={(e) => { if (e.key === 'Escape') e.currentTarget.blur(); }} />}
    </div>
  );
}

/** A quick toggle: favourite or adult content, with its mixed look. */
export function FlagToggle({ kind, shown, tip, onClick, disabled }: { kind: 'favourite' | 'nsfw'; shown: 'mixed' | 'on' | 'off'; tip: string; onClick: () => void; disabled?: boolean }) {
  const icon = kind === 'favourite' ? (shown === 'on' ? 'heartSolid' : 'heart') : 'alert';
  return (
    <Tooltip content={tip}>
      <button
        type="button"
        className={`details-flag details-flag--${kind} is-${shown}`}
        aria-label={tip}
        aria-pressed={shown === 'mixed' ? 'mixed' : shown === 'on'}
        data-testid={`bulk-${kind}`}
        disabled={disabled}
        onClick={onClick}
      >
        <Icon name={icon} size={16} />
      </button>
    </Tooltip>
  );
}

// The facts wait for the field states and for the frame that shows them: for a large selection
// both reads are long, and sent together they share the browser's few connections and the back
// end's readers, so the fields, which the user came for, arrive later; and sending thousands of
// ids takes the page a while too.
function LinkingActions({ allowGroupCreation, ready }: { allowGroupCreation: boolean; ready: boolean }) {
  const version = selectionStore((s) => s.selectionVersion);
  const selected = selectionStore((s) => s.selectedIds);
  const ops = useGroupOperations();
  const ids = useMemo(() => [...selected], [selected]);
  const [shown, setShown] = useState(false);
  useEffect(() => (ready && !shown ? afterNextPaint(() => setShown(true)) : undefined), [ready, shown]);
  const facts = useQuery({
    queryKey: ['entities', 'bulkLinkFacts', version],
    enabled: ids.length > 0 && ready && shown,
    queryFn: () => readSelectionFacts(ids),
    staleTime: 0,
  });
  if (!facts.data) return null;
  const entries = selectionEntries(ids, facts.data, allowGroupCreation);
  if (entries.length === 0) return null;
  return (
    <BulkSection title="Linking">
      <div className="details-actions">
        {entries.map((e) => <FButton key={e.label} size="sm" variant="outline" text={e.label} disabled={ops.isPending} onClick={() => void e.run()} />)}
      </div>
    </BulkSection>
  );
}

export function BulkEditorPanel({ allowGroupCreation = true }: { allowGroupCreation?: boolean }) {
  const version = selectionStore((s) => s.selectionVersion);
  // Every selection gets a form of its own: what was typed or read for one never shows on, nor is saved to, the next.
  return <BulkEditorForm key={version} allowGroupCreation={allowGroupCreation} />;
}

function BulkEditorForm({ allowGroupCreation }: { allowGroupCreation: boolean }) {
  const ed = useSelectionBulkEditor();
  const workspace = workspaceStore((s) => s.workspace);
  const tags = useWorkspaceTags(workspace?.id);
  // Macros matter only once typing starts, which waits for the states: read after them.
  const [macrosOn, setMacrosOn] = useState(false);
  if (ed.statesReady && !macrosOn) setMacrosOn(true);
  const macros = useTagMacros(macrosOn ? workspace?.id : undefined, tags);
  const createTag = useQuickCreateTag();
  const { fieldStates: st, touchedFields: touched, contentTagsMode: mode, clearAllTags } = ed;
  const saving = ed.saveStatus === 'saving';
  // Until this selection's states answer, the fields show nothing and take no edits.
  const waiting = !ed.statesShown;

  // The tag box starts empty, except when replacing, where it starts from the common list.
  const tagStart = (): ContentSegment[] => {
    const s = st.contentTags;
    return mode === 'replace' && s.type === 'common' ? segmentsFromTagIdJson(s.value, tags) : [];
  };
  const notesStart = (): ContentSegment[] => {
    const s = st.notes;
    return s.type === 'common' && typeof s.value === 'string' ? segmentsFromText(s.value, tags) : [];
  };
  const [tagValue, setTagValue] = useState<ContentSegment[]>(tagStart);
  const [notesValue, setNotesValue] = useState<ContentSegment[]>(notesStart);
  useEffect(() => { setTagValue(tagStart()); setNotesValue(notesStart()); }, [ed.resetKey]);
  useEffect(() => { setTagValue(tagStart()); }, [mode, clearAllTags]);
  useEffect(() => {
    if (!touched.has('contentTags')) setTagValue(tagStart());
    if (!touched.has('notes')) setNotesValue(notesStart());
  }, [st, tags]);

  const fav = toggleShown(st.favourite, ed.pendingUpdates.favourite, touched.has('favourite'));
  const nsfw = toggleShown(st.isNSFW, ed.pendingUpdates.isNSFW, touched.has('isNSFW'));
  const rating = touched.has('rating') ? ed.pendingUpdates.rating : st.rating.type === 'common' ? st.rating.value : null;
  const label = touched.has('colorLabel') ? ed.pendingUpdates.colorLabel : st.colorLabel.type === 'common' ? st.colorLabel.value : null;
  const text = (field: BulkField, placeholder: string) => {
    const s = shownText(ed, field);
    return { value: s.value, placeholder: s.mixed ? MIXED : placeholder, disabled: waiting, onChange: (t: string) => ed.updateField(field, t === '' ? null : t) };
  };
  const tagsMixed = st.contentTags.type === 'mixed' && !touched.has('contentTags');
  const tagPlaceholder = mode === 'add' ? 'Add tags to all selected...' : mode === 'remove' ? 'Remove tags from all selected...' : tagsMixed ? MIXED : 'Add tags...';
  const notesMixed = st.notes.type === 'mixed' && !touched.has('notes');
  const one = ed.count === 1;

  return (
    <div className={`bulk-editor${saving ? ' is-saving' : ''}`} data-testid="bulk-editor" aria-busy={saving || waiting}>
      <header className="bulk-editor__header">
        <span className="bulk-editor__count" data-testid="bulk-count">{ed.count}</span>
        <span className="bulk-editor__noun">{one ? 'item' : 'items'}<br />selected</span>
        {waiting && <span className="bulk-editor__reading"><Spinner size="sm" label="Reading the selected items" /> Reading...</span>}
      </header>
      <div className="bulk-editor__body">
        <BulkSection title="Quick Actions">
          <div className="details-quick">
            <FlagToggle kind="favourite" shown={fav} tip={FAVOURITE_TIPS[fav]} disabled={waiting} onClick={() => ed.updateField('favourite', toggleNext(fav))} />
            <FlagToggle kind="nsfw" shown={nsfw} tip={NSFW_TIPS[nsfw]} disabled={waiting} onClick={() => ed.updateField('isNSFW', toggleNext(nsfw))} />
          </div>
          <StarRating value={typeof rating === 'number' ? rating : null} mixed={st.rating.type === 'mixed' && !touched.has('rating')} disabled={waiting} onChange={(v) => ed.updateField('rating', v)} />
          <ColorLabelPicker value={typeof label === 'string' ? label : null} mixed={st.colorLabel.type === 'mixed' && !touched.has('colorLabel')} disabled={waiting} onChange={(v) => ed.updateField('colorLabel', v)} />
          <div className="details-actions">
            <FButton size="sm" variant="outline" text={one ? 'Rename' : `Rename ${ed.count} items`} disabled={!workspace || ed.expandedIds.length === 0} onClick={() => {
              if (workspace) openBulkRename({ ids: ed.expandedIds, workspaceId: workspace.id, rootPath: workspace.rootPath });
            }} />
          </div>
        </BulkSection>
        <LinkingActions allowGroupCreation={allowGroupCreation} ready={ed.statesReady} />
        <BulkSection title="Content">
          <DetailsTextField label="Description" multiline testId="bulk-description" {...text('description', 'Add a description...')} />
          <div className="details-field">
            <div className={`bulk-tag-mode${clearAllTags ? ' is-disabled' : ''}`}>
              <SegmentedControl<ContentTagsMode>
                ariaLabel="Tag mode"
                value={mode}
                onValueChange={ed.setContentTagsMode}
                options={(['add', 'remove', 'replace'] as const).map((v) => ({ value: v, label: v === 'add' ? 'Add' : v === 'remove' ? 'Remove' : 'Replace', disabled: clearAllTags || waiting }))}
              />
            </div>
            <TagEditor
              mode="tags-only"
              title="Tags"
              value={tagValue}
              tags={tags}
              macros={macros}
              placeholder={tagPlaceholder}
              disabled={clearAllTags || waiting}
              onCreateTag={createTag}
              onChange={(next) => { setTagValue(next); ed.updateField('contentTags', segmentsToTagIdJson(next)); }}
            />
            <label className="details-check">
              <input type="checkbox" checked={clearAllTags} disabled={waiting} data-testid="bulk-clear-tags" onChange={(e) => ed.setClearAllTags(e.target.checked)} />
              Remove all tags from selected
            </label>
          </div>
          <TagEditor
            title="Notes"
            value={notesValue}
            tags={tags}
            macros={macros}
            placeholder={notesMixed ? MIXED : 'Add notes...'}
            disabled={waiting}
            onCreateTag={createTag}
            onChange={(next) => { setNotesValue(next); const t = segmentsToText(next); ed.updateField('notes', t === '' ? null : t); }}
          />
        </BulkSection>
        <BulkSection title="Attribution">
          <DetailsTextField label="Creator" testId="bulk-creator" {...text('creator', 'Creator name...')} />
          <DetailsTextField label="Source" testId="bulk-source-name" {...text('sourceName', 'Source name...')} />
          <DetailsTextField label="URL" testId="bulk-source-url" {...text('sourceUrl', 'https://...')} />
        </BulkSection>
        <BulkSection title="Auto Tagger">
          <WipeAutoTags
            note="Clears every tag, description, and recognized text the Auto Tagger generated for the selected items. Your own tags and notes are left untouched."
            disabled={!workspace || ed.expandedIds.length === 0}
            onWipe={() => { if (workspace) void wipeSelectionAutoTags(workspace.id, ed.expandedIds, ed.count); }}
          />
        </BulkSection>
      </div>
      {ed.isDirty && (
        <div className="details-savebar" data-testid="bulk-savebar">
          <FButton size="sm" variant="primary" disabled={saving} onClick={() => void ed.save()}
            text={saving ? <><Spinner size="sm" label="Saving" /> Saving...</> : `Save ${plural(ed.count, 'item')}`} />
          <FButton size="sm" variant="outline" text="Discard" disabled={saving} onClick={ed.discard} />
        </div>
      )}
    </div>
  );
}
