// The bulk editor's state: the selection's field states, the edits collected
// locally, and one write of them for every selected item. One editor edits one
// selection: the panel makes a new one for every selection, so an edit always
// goes to the items selected when it was made, and nothing read or typed for
// one selection shows on the next.
import { keepPreviousData, useQuery, useQueryClient, type QueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { nextPaint } from '../../libs/afterPaint';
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
  /** The field states of this selection have answered and are not being read again (the linking facts wait for it). */
  statesReady: boolean;
  /** The fields show this selection's states (or, when they could not be read, nothing): edits may start. */
  statesShown: boolean;
  /** The ids a save writes: the selection with groups replaced by their members. */
  expandedIds: string[];
}

interface Edits {
  pending: Partial<Record<BulkField, unknown>>;
  touched: ReadonlySet<BulkField>;
  mode: ContentTagsMode;
  clearAllTags: boolean;
}

const cleared = (mode: ContentTagsMode): Edits => ({ pending: {}, touched: new Set(), mode, clearAllTags: false });
const dirty = (e: Edits): boolean => e.touched.size > 0 || e.clearAllTags;
const withoutTags = (e: Edits): Edits => {
  const pending = { ...e.pending };
  delete pending.contentTags;
  const touched = new Set(e.touched);
  touched.delete('contentTags');
  return { ...e, pending, touched };
};

/** One write of edits to the given items: its toast, then, once that is painted, the views read again. */
async function writeEdits(qc: QueryClient, ids: string[], edits: Edits): Promise<boolean> {
  const { fields, mode } = saveRequest(edits.pending, edits.touched, edits.mode, edits.clearAllTags);
  if (ids.length === 0 || Object.keys(fields).length === 0) return false;
  await bulkUpdateMetadata(ids, fields, mode);
  toast.success(`Updated ${plural(ids.length, 'item')}`);
  // The refreshed grid and the editor closing cost a frame or two for a large selection: the
  // answer is shown first.
  await nextPaint();
  const ws = workspaceStore.getState().workspace?.id;
  invalidateKind(qc, 'file', { workspaceId: ws });
  invalidateKind(qc, 'directory', { workspaceId: ws });
  invalidateSearchRefresh(qc);
  return true;
}

/** Edits left behind by a closed editor, written in the background to the items they were made for. */
function writeLeftEdits(qc: QueryClient, ids: string[], edits: Edits): void {
  writeEdits(qc, ids, edits).then((wrote) => {
    if (!wrote) return;
    // A later selection may share items with this one: its states are read again.
    void qc.invalidateQueries({ queryKey: queryKeys.bulkFieldStates('').slice(0, 2) });
  }, (error: unknown) => {
    logger.error('[Metadata] Bulk save failed:', error);
    toast.error('Failed to save');
  });
}

export function useSelectionBulkEditor(): SelectionBulkEditor {
  const qc = useQueryClient();
  // The selection this editor is for, as it was when the editor opened.
  const [{ selected, version }] = useState(() => {
    const s = selectionStore.getState();
    return { selected: s.selectedIds, version: s.selectionVersion };
  });
  const [edits, setEditsState] = useState<Edits>(() => cleared('add'));
  const [saveStatus, setSaveStatus] = useState<BulkSaveStatus>('idle');
  const [resetKey, setResetKey] = useState(0);
  // The edits as of the last change, for writes that run after this editor closed.
  const editsRef = useRef(edits);
  const mounted = useRef(true);
  const saving = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const change = useCallback((next: (e: Edits) => Edits) => {
    editsRef.current = next(editsRef.current);
    if (mounted.current) setEditsState(editsRef.current);
  }, []);

  const expandedIds = useMemo(() => expandSelection(selected), [selected]);
  const statesKey = queryKeys.bulkFieldStates(`v${version}-r${resetKey}`);
  const readStates = () => getBulkFieldStates(expandSelection(selected));
  // Sent as the editor starts to render: the rest of the render (and, for thousands
  // selected, the grid's) runs while the back end reads.
  useState(() => { if (selected.size > 0) void qc.prefetchQuery({ queryKey: statesKey, queryFn: readStates, staleTime: Infinity }); });
  const states = useQuery({
    queryKey: statesKey,
    enabled: selected.size > 0,
    queryFn: readStates,
    staleTime: Infinity,
    // Within this selection only (after Discard): the next selection has an editor of its own.
    placeholderData: keepPreviousData,
  });
  const fieldStates = useMemo(() => deriveFieldStates(states.data), [states.data]);

  // Closing (the selection changed or ended) writes what was still pending to
  // the items it was typed for; a save in flight writes its own.
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (timer.current) clearTimeout(timer.current);
      const left = editsRef.current;
      if (!saving.current && dirty(left)) writeLeftEdits(qc, expandSelection(selected), left);
      editsRef.current = cleared(left.mode);
    };
  }, [qc, selected]);

  const updateField = useCallback((field: BulkField, value: unknown) => {
    // An edit that arrives after the editor closed (a tag whose creation was
    // still running) is written straight to the items it was made for.
    if (!mounted.current) {
      const late = editsRef.current;
      if (late.clearAllTags && field === 'contentTags') return;
      writeLeftEdits(qc, expandSelection(selected), { ...cleared(late.mode), pending: { [field]: value }, touched: new Set([field]) });
      return;
    }
    change((e) => ({ ...e, pending: { ...e.pending, [field]: value }, touched: new Set(e.touched).add(field) }));
  }, [change, qc, selected]);
  const setContentTagsMode = useCallback((mode: ContentTagsMode) => change((e) => withoutTags({ ...e, mode })), [change]);
  const setClearAllTags = useCallback((on: boolean) => change((e) => (on ? withoutTags({ ...e, clearAllTags: true }) : { ...e, clearAllTags: false })), [change]);

  const save = useCallback(async () => {
    const now = editsRef.current;
    if (!dirty(now) || selected.size === 0 || saving.current) return;
    const ids = expandSelection(selected);
    const { fields } = saveRequest(now.pending, now.touched, now.mode, now.clearAllTags);
    if (ids.length === 0 || Object.keys(fields).length === 0) return;
    saving.current = true;
    setSaveStatus('saving');
    const sel = selectionStore.getState();
    sel.setLocked(true);
    try {
      await writeEdits(qc, ids, now);
      saving.current = false;
      change((e) => cleared(e.mode));
      if (mounted.current) {
        setSaveStatus('saved');
        if (timer.current) clearTimeout(timer.current);
        timer.current = setTimeout(() => { if (mounted.current) setSaveStatus('idle'); }, BULK_SAVED_MS);
      }
      selectionStore.getState().setLocked(false);
      selectionStore.getState().clear();
    } catch (error) {
      // The edits stay pending for another try.
      saving.current = false;
      if (mounted.current) setSaveStatus('idle');
      selectionStore.getState().setLocked(false);
      logger.error('[Metadata] Bulk save failed:', error);
      toast.error('Failed to save');
    }
  }, [change, qc, selected]);

  const discard = useCallback(() => {
    change((e) => cleared(e.mode));
    setSaveStatus('idle');
    setResetKey((k) => k + 1);
  }, [change]);

  const answered = states.isFetched && !states.isPlaceholderData;
  return {
    fieldStates, pendingUpdates: edits.pending, touchedFields: edits.touched, contentTagsMode: edits.mode, setContentTagsMode,
    clearAllTags: edits.clearAllTags, setClearAllTags, updateField, save, discard, isDirty: dirty(edits), saveStatus, resetKey,
    count: selected.size, dataUpdatedAt: states.dataUpdatedAt, statesReady: answered && !states.isFetching,
    statesShown: answered || states.isError, expandedIds,
  };
}
