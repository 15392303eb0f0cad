// A folder's preset: the switch that turns it on and off with its summary,
// and the editor of the properties given to items arriving in the folder.
import { useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useRef, useState } from 'react';
import { getDbNative } from '../../libs/db/facade';
import { queryKeys } from '../../libs/db/queryKeys';
import { logger } from '../../libs/logger';
import type { Entity } from '../../libs/schema';
import { ColorLabelPicker } from '../../ui/ColorLabelPicker';
import { FButton, SegmentedControl } from '../../ui/controls';
import { FSwitch } from '../../ui/FSwitch';
import { IconButton } from '../../ui/IconButton';
import { StarRating } from '../../ui/StarRating';
import { toast } from '../../ui/toast';
import { TagEditor, useTagMacros } from '../tags';
import { useQuickCreateTag } from '../tags';
import { segmentsFromTagIdJson, segmentsToTagIdJson, type ContentSegment } from '../tags';
import { DetailsTextField } from './BulkEditorPanel';
import { presetDirty, presetSummary, readPreset, withPresetField, type StoredPreset } from './presetModel';

export const PRESET_SAVED_MS = 1000;

async function writePreset(directoryId: string, preset: StoredPreset): Promise<Entity | null> {
  const db = await getDbNative();
  const fresh = await db.get.any(directoryId);
  if (!fresh || fresh.kind !== 'directory') return null;
  return db.update.any({ ...fresh, metadataPreset: JSON.stringify(preset) } as Entity);
}

export function useFolderPresetEditor({ directory, tags }: { directory: Entity; tags: readonly Entity[] }) {
  const qc = useQueryClient();
  const saved = readPreset(directory.metadataPreset);
  const [mergeMode, setMergeMode] = useState<'fill' | 'overwrite'>(saved?.mergeMode ?? 'fill');
  const [presetFields, setFields] = useState<Record<string, unknown>>(saved?.fields ?? {});
  const [tagSegments, setTagSegments] = useState<ContentSegment[]>(() => segmentsFromTagIdJson(saved?.fields.contentTags, tags));
  const [saveStatus, setSaveStatus] = useState<'idle' | 'saving' | 'saved'>('idle');
  const [resetKey, setResetKey] = useState(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => { if (timer.current) clearTimeout(timer.current); }, []);

  const updateField = useCallback((field: string, value: unknown) => setFields((f) => withPresetField(f, field, value)), []);
  const updateTagSegments = useCallback((next: ContentSegment[]) => {
    setTagSegments(next);
    setFields((f) => withPresetField(f, 'contentTags', segmentsToTagIdJson(next)));
  }, []);
  const isDirty = presetDirty(saved, presetFields, mergeMode);

  const save = useCallback(async (): Promise<boolean> => {
    setSaveStatus('saving');
    try {
      const written = await writePreset(directory.id, { fields: presetFields, mergeMode, enabled: true });
      if (!written) { setSaveStatus('idle'); return false; }
      { void qc.invalidateQueries({ queryKey: queryKeys.directoryById(directory.id) }); void qc.invalidateQueries({ queryKey: ['entities', 'byIds'] }); }
      setSaveStatus('saved');
      timer.current = setTimeout(() => setSaveStatus('idle'), PRESET_SAVED_MS);
      toast.success('Preset saved');
      return true;
    } catch (error) {
      logger.error('[Preset] Save failed:', error);
      setSaveStatus('idle');
      toast.error('Failed to save preset');
      return false;
    }
  }, [directory.id, presetFields, mergeMode, qc]);

  const discard = useCallback(() => {
    setMergeMode(saved?.mergeMode ?? 'fill');
    setFields(saved?.fields ?? {});
    setTagSegments(segmentsFromTagIdJson(saved?.fields.contentTags, tags));
    setResetKey((k) => k + 1);
  }, [saved, tags]);

  return { mergeMode, presetFields, tagSegments, updateMergeMode: setMergeMode, updateField, updateTagSegments, save, discard, isDirty, saveStatus, resetKey };
}

export function FolderPresetEditor({ directory, tags, onClose }: { directory: Entity; tags: readonly Entity[]; onClose: () => void }) {
  const ed = useFolderPresetEditor({ directory, tags });
  const macros = useTagMacros(String(directory.workspaceId ?? ''), tags);
  const createTag = useQuickCreateTag();
  const f = ed.presetFields;
  const str = (k: string) => (typeof f[k] === 'string' ? (f[k] as string) : '');
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => { root.current?.querySelector<HTMLElement>('button, input')?.focus(); }, []);
  return (
    <div ref={root} className="preset-editor" role="dialog" aria-label="Edit Preset" data-testid="preset-editor"
      onKeyDown={(e) => { if (e.key === 'Escape') { e.stopPropagation(); onClose(); } }}>
      <div className="preset-editor__head">
        <h4>Edit Preset</h4>
        <IconButton icon="close" tooltip="Close" size="sm" onClick={onClose} />
      </div>
      <SegmentedControl ariaLabel="Merge mode" value={ed.mergeMode} onValueChange={ed.updateMergeMode}
        options={[{ value: 'fill', label: 'Fill empty' }, { value: 'overwrite', label: 'Overwrite' }]} />
      <TagEditor mode="tags-only" dropdown="inline" title="Tags" placeholder="Preset tags..." value={ed.tagSegments} tags={tags} macros={macros} onCreateTag={createTag} onChange={ed.updateTagSegments} />
      <ColorLabelPicker value={str('colorLabel') || null} onChange={(v) => ed.updateField('colorLabel', v)} />
      <StarRating value={typeof f.rating === 'number' ? f.rating : null} onChange={(v) => ed.updateField('rating', v)} />
      <label className="details-switch-row">
        <FSwitch size="sm" checked={f.isNSFW === true} ariaLabel="NSFW" onCheckedChange={(on) => ed.updateField('isNSFW', on ? true : null)} />
        <span>NSFW</span>
      </label>
      <DetailsTextField label="Creator" value={str('creator')} placeholder="Preset creator..." onChange={(t) => ed.updateField('creator', t)} />
      <DetailsTextField label="Source" value={str('sourceName')} placeholder="Preset source..." onChange={(t) => ed.updateField('sourceName', t)} />
      <DetailsTextField label="URL" value={str('sourceUrl')} placeholder="Preset URL..." onChange={(t) => ed.updateField('sourceUrl', t)} />
      <DetailsTextField label="Description" multiline value={str('description')} placeholder="Preset description..." onChange={(t) => ed.updateField('description', t)} />
      <div className="preset-editor__buttons">
        <FButton size="sm" variant="outline" text="Discard" disabled={!ed.isDirty} onClick={() => { ed.discard(); onClose(); }} />
        <FButton size="sm" variant="primary" text={ed.saveStatus === 'saving' ? 'Saving...' : 'Save'} disabled={!ed.isDirty || ed.saveStatus === 'saving'}
          onClick={() => void ed.save().then((ok) => { if (ok) onClose(); })} />
      </div>
    </div>
  );
}

export function FolderPresetSection({ directory, tags }: { directory: Entity; tags: readonly Entity[] }) {
  const qc = useQueryClient();
  const preset = readPreset(directory.metadataPreset);
  const on = Boolean(preset && preset.enabled);
  const [editing, setEditing] = useState(false);
  const editButton = useRef<HTMLButtonElement>(null);
  const flip = async (next: boolean) => {
    if (!next && !preset) return;
    try {
      const written = await writePreset(directory.id, { fields: preset?.fields ?? {}, mergeMode: preset?.mergeMode ?? 'fill', enabled: next });
      if (written) { void qc.invalidateQueries({ queryKey: queryKeys.directoryById(directory.id) }); void qc.invalidateQueries({ queryKey: ['entities', 'byIds'] }); }
    } catch (error) {
      logger.error('[Preset] Switch failed:', error);
      toast.error(next ? 'Failed to enable preset' : 'Failed to disable preset');
    }
  };
  return (
    <div className="preset-section" data-testid="preset-section">
      <div className="preset-section__row">
        <FSwitch size="sm" checked={on} ariaLabel={on ? 'Disable preset' : 'Enable preset'} onCheckedChange={(v) => void flip(v)} />
        <span className="preset-section__summary" data-testid="preset-summary">{presetSummary(preset)}</span>
        {on && <FButton ref={editButton} size="sm" variant="outline" text="Edit" aria-expanded={editing} onClick={() => setEditing((e) => !e)} />}
      </div>
      {on && editing && <FolderPresetEditor directory={directory} tags={tags} onClose={() => { setEditing(false); editButton.current?.focus(); }} />}
    </div>
  );
}
