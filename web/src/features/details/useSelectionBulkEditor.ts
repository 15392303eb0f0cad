// The bulk editor's state: the selection's field states, the edits collected
// locally, and one write of them for every selected item.
import { keepPreviousData, useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { invalidateKind, invalidateSearchRefresh } from '../../libs/db/invalidate';
import { bulkUpdateMetadata, getBulkFieldStates } from '../../libs/db/operations';
import { queryKeys } from '../../libs/db/queryKeys';
import { logger } from '../../libs/logger';
import { selectionStore } from '../../stores/selectionStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { toast } from '../../ui/toast';
import { deriveFieldStates, expandSelection, plural, saveRequest, type BulkField, type ContentTagsMode, type FieldStates } from './bulkModel';

export type BulkSaveStatus = 'idle' | 'saving' | 'saved';
export const BULK_SAVED_MS = 1000;

export interface SelectionBulkEditor {
  fieldStates: FieldStates;
  pendingUpdates: Partial<Record<BulkField, unknown>>;
  touchedFields: ReadonlySet<BulkField>;
  contentTagsMode: ContentTagsMode;
  setContentTagsMode: (mode: ContentTagsMode) => void;
  clearAllTags: boolean;
  setClearAllTags: (on: boolean) => void;
  updateField: (field: BulkField, value: unknown) => void;
  save: () => Promise<void>;
  discard: () => void;
  isDirty: boolean;
  saveStatus: BulkSaveStatus;
  resetKey: number;
  count: number;
  dataUpdatedAt: number;
  /** The field states of this selection have answered (not the previous selection's, kept on screen). */
  statesReady: boolean;
  /** The ids a save writes: the selection with groups replaced by their members. */
  expandedIds: string[];
}

const without = <T extends object>(o: T, key: keyof T): T => {
  const next = { ...o };
  delete next[key];
  return next;
};

export function useSelectionBulkEditor(): SelectionBulkEditor {
  const qc = useQueryClient();
  const selectedIds = selectionStore((s) => s.selectedIds);
  const version = selectionStore((s) => s.selectionVersion);
  const [pending, setPending] = useState<Partial<Record<BulkField, unknown>>>({});
  const [touched, setTouched] = useState<ReadonlySet<BulkField>>(new Set());
  const [mode, setMode] = useState<ContentTagsMode>('add');
  const [clearAllTags, setClearAll] = useState(false);
  const [saveStatus, setSaveStatus] = useState<BulkSaveStatus>('idle');
  const [resetKey, setResetKey] = useState(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const mounted = useRef(true);
  useEffect(() => () => { mounted.current = false; if (timer.current) clearTimeout(timer.current); }, []);

  const expandedIds = useMemo(() => expandSelection(selectedIds), [selectedIds]);
  const states = useQuery({
    queryKey: queryKeys.bulkFieldStates(`v${version}-r${resetKey}`),
    enabled: selectedIds.size > 0,
    queryFn: () => getBulkFieldStates(expandSelection(selectionStore.getState().selectedIds)),
    staleTime: Infinity,
    placeholderData: keepPreviousData,
  });
  const fieldStates = useMemo(() => deriveFieldStates(states.data), [states.data]);

  // The items the pending edits were typed for: a change of selection writes
  // them there in the background before the editor starts over, so an edit is
  // neither lost nor applied to the next selection.
  const typedFor = useRef<string[] | null>(null);
  const firstVersion = useRef(version);
  useEffect(() => {
    if (firstVersion.current === version) return;
    firstVersion.current = version;
    const left = latest.current;
    const ids = typedFor.current;
    typedFor.current = null;
    if (left.isDirty && ids && ids.length > 0) {
      const { fields, mode: sentMode } = saveRequest(left.pending, left.touched, left.mode, left.clearAllTags);
      if (Object.keys(fields).length > 0) {
        bulkUpdateMetadata(ids, fields, sentMode).then(() => {
          const ws = workspaceStore.getState().workspace?.id;
          invalidateKind(qc, 'file', { workspaceId: ws });
          invalidateKind(qc, 'directory', { workspaceId: ws });
          invalidateSearchRefresh(qc);
          // The next selection may share items with this one: its states are read again.
          void qc.invalidateQueries({ queryKey: queryKeys.bulkFieldStates('').slice(0, 2) });
          toast.success(`Updated ${plural(ids.length, 'item')}`);
        }, (error: unknown) => {
          logger.error('[Metadata] Bulk save failed:', error);
          toast.error('Failed to save');
        });
      }
    }
    setPending({});
    setTouched(new Set());
    setClearAll(false);
    setSaveStatus('idle');
  }, [version]);

  const noteTarget = useCallback(() => {
    if (!typedFor.current) typedFor.current = expandSelection(selectionStore.getState().selectedIds);
  }, []);
  const updateField = useCallback((field: BulkField, value: unknown) => {
    noteTarget();
    setPending((p) => ({ ...p, [field]: value }));
    setTouched((t) => new Set(t).add(field));
  }, [noteTarget]);
  const dropTags = useCallback(() => {
    setPending((p) => without(p, 'contentTags'));
    setTouched((t) => { const next = new Set(t); next.delete('contentTags'); return next; });
  }, []);
  const setContentTagsMode = useCallback((next: ContentTagsMode) => { setMode(next); dropTags(); }, [dropTags]);
  const setClearAllTags = useCallback((on: boolean) => { if (on) noteTarget(); setClearAll(on); if (on) dropTags(); }, [dropTags, noteTarget]);

  const isDirty = touched.size > 0 || clearAllTags;
  const latest = useRef({ pending, touched, mode, clearAllTags, isDirty });
  latest.current = { pending, touched, mode, clearAllTags, isDirty };

  const save = useCallback(async () => {
    const now = latest.current;
    const sel = selectionStore.getState();
    if (!now.isDirty || sel.selectedIds.size === 0) return;
    const ids = expandSelection(sel.selectedIds);
    if (ids.length === 0) return;
    const { fields, mode: sentMode } = saveRequest(now.pending, now.touched, now.mode, now.clearAllTags);
    if (Object.keys(fields).length === 0) return;
    setSaveStatus('saving');
    sel.setLocked(true);
    try {
      await bulkUpdateMetadata(ids, fields, sentMode);
      const ws = workspaceStore.getState().workspace?.id;
      invalidateKind(qc, 'file', { workspaceId: ws });
      invalidateKind(qc, 'directory', { workspaceId: ws });
      invalidateSearchRefresh(qc);
      typedFor.current = null;
      if (mounted.current) {
        setPending({});
        setTouched(new Set());
        setClearAll(false);
        setSaveStatus('saved');
        if (timer.current) clearTimeout(timer.current);
        timer.current = setTimeout(() => { if (mounted.current) setSaveStatus('idle'); }, BULK_SAVED_MS);
      }
      selectionStore.getState().setLocked(false);
      selectionStore.getState().clear();
      toast.success(`Updated ${plural(ids.length, 'item')}`);
    } catch (error) {
      // The edits stay pending for another try.
      if (mounted.current) setSaveStatus('idle');
      selectionStore.getState().setLocked(false);
      logger.error('[Metadata] Bulk save failed:', error);
      toast.error('Failed to save');
    }
  }, [qc]);

  const discard = useCallback(() => {
    typedFor.current = null;
    setPending({});
    setTouched(new Set());
    setClearAll(false);
    setSaveStatus('idle');
    setResetKey((k) => k + 1);
  }, []);

  return {
    fieldStates, pendingUpdates: pending, touchedFields: touched, contentTagsMode: mode, setContentTagsMode,
    clearAllTags, setClearAllTags, updateField, save, discard, isDirty, saveStatus, resetKey,
    count: selectedIds.size, dataUpdatedAt: states.dataUpdatedAt, statesReady: states.isFetched && !states.isPlaceholderData && !states.isFetching, expandedIds,
  };
}
