// The metadata editor of the staging screen: like the bulk editor, but every
// edit stays in the staging store until the import writes it.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { BULK_FIELDS, mergeTagIdLists, plural, type BulkField, type ContentTagsMode, type FieldStates } from '../details';
import { toast } from '../../ui/toast';
import { importStagingStore, type StagedFields } from '../../shared/intake/staging';

function same(a: unknown, b: unknown): boolean {
  return JSON.stringify(a ?? null) === JSON.stringify(b ?? null);
}

/** Without a selection the shared values; with one, common where every selected file agrees. */
export function stagedFieldStates(
  s: { metadata: StagedFields; fileMetadata: Record<string, StagedFields> }, selectedIds: string[],
): FieldStates {
  const out = {} as FieldStates;
  for (const field of BULK_FIELDS) {
    if (selectedIds.length === 0) {
      out[field] = { type: 'common', value: s.metadata[field] ?? null };
      continue;
    }
    const values = selectedIds.map((id) => s.fileMetadata[id]?.[field] ?? null);
    out[field] = values.every((v) => same(v, values[0])) ? { type: 'common', value: values[0] ?? null } : { type: 'mixed' };
  }
  return out;
}

export interface StagedEdit {
  pending: Partial<Record<BulkField, unknown>>;
  touched: ReadonlySet<BulkField>;
  mode: ContentTagsMode;
  clearAllTags: boolean;
}

/** Writes an edit into the staging store; tags always go per file. */
export function applyStagedEdit(edit: StagedEdit, selectedIds: string[]): void {
  const store = importStagingStore.getState();
  const targets = selectedIds.length > 0 ? selectedIds : store.stagedFiles.map((f) => f.id);
  for (const field of edit.touched) {
    if (field === 'contentTags') continue;
    if (selectedIds.length > 0) store.updateFileMetadataField(selectedIds, field, edit.pending[field] ?? null);
    else store.updateMetadataField(field, edit.pending[field] ?? null);
  }
  if (edit.clearAllTags) {
    importStagingStore.getState().updateFileMetadataField(targets, 'contentTags', '[]');
  } else if (edit.touched.has('contentTags')) {
    for (const id of targets) {
      const current = importStagingStore.getState().fileMetadata[id]?.contentTags ?? null;
      importStagingStore.getState().updateFileMetadataField([id], 'contentTags', mergeTagIdLists(current, edit.pending.contentTags, edit.mode));
    }
  }
}

export function useStagedBulkEditor({ hasSelection, selectedIds }: { hasSelection: boolean; selectedIds: string[] }) {
  const metadata = importStagingStore((s) => s.metadata);
  const fileMetadata = importStagingStore((s) => s.fileMetadata);
  const fieldStates = useMemo(
    () => stagedFieldStates({ metadata, fileMetadata }, hasSelection ? selectedIds : []),
    [metadata, fileMetadata, hasSelection, selectedIds],
  );
  const [pendingUpdates, setPending] = useState<Partial<Record<BulkField, unknown>>>({});
  const [touchedFields, setTouched] = useState<ReadonlySet<BulkField>>(new Set());
  const [contentTagsMode, setMode] = useState<ContentTagsMode>('add');
  const [clearAllTags, setClearAll] = useState(false);
  const [saveStatus, setSaveStatus] = useState<'idle' | 'saving'>('idle');
  const resetKey = hasSelection ? [...selectedIds].sort().join(',') : '__global__';
  const drop = useCallback(() => {
    setPending({});
    setTouched(new Set());
    setClearAll(false);
  }, []);
  const firstKey = useRef(resetKey);
  useEffect(() => {
    if (firstKey.current === resetKey) return;
    firstKey.current = resetKey;
    drop();
  }, [resetKey, drop]);

  const updateField = useCallback((field: BulkField, value: unknown) => {
    setPending((p) => ({ ...p, [field]: value }));
    setTouched((t) => new Set(t).add(field));
  }, []);
  const dropTags = () => {
    setPending((p) => { const n = { ...p }; delete n.contentTags; return n; });
    setTouched((t) => { const n = new Set(t); n.delete('contentTags'); return n; });
  };
  const isDirty = touchedFields.size > 0 || clearAllTags;
  const save = async () => {
    if (!isDirty) return;
    setSaveStatus('saving');
    applyStagedEdit({ pending: pendingUpdates, touched: touchedFields, mode: contentTagsMode, clearAllTags }, hasSelection ? selectedIds : []);
    drop();
    setSaveStatus('idle');
    toast.success(hasSelection ? `Applied to ${plural(selectedIds.length, 'file')}` : 'Applied to all files');
  };
  return {
    fieldStates, pendingUpdates, touchedFields, contentTagsMode, clearAllTags, updateField, save, discard: drop, isDirty, saveStatus, resetKey,
    setContentTagsMode: (m: ContentTagsMode) => { setMode(m); dropTags(); },
    setClearAllTags: (on: boolean) => { setClearAll(on); if (on) dropTags(); },
  };
}
export type StagedBulkEditor = ReturnType<typeof useStagedBulkEditor>;
