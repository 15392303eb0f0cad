// The review after a resync found entries whose files are gone: the user picks
// which to move to lumora's trash. Up to 100 rows get a plain list, more a
// virtualised one with a filter.
import { useVirtualizer } from '@tanstack/react-virtual';
import { useDeferredValue, useEffect, useId, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { invokeLogged } from '../../../libs/db/client';
import { invalidateKind } from '../../../libs/db/invalidate';
import { queryClient } from '../../../libs/db/queryKeys';
import { logger } from '../../../libs/logger';
import { parseRoots } from '../../../libs/roots';
import { overlayStack } from '../../../stores/overlayStack';
import { workspaceStore } from '../../../stores/workspaceStore';
import { FButton, Spinner } from '../../../ui/controls';
import { toast } from '../../../ui/toast';
import { useFocusTrap } from '../../../shared/items/dialogs';
import type { MissingCandidate } from '../../../screens/roots/reconcile';
import { filterRows, reviewKind, reviewRows, selectedIds, toggled, withAdded, type ReviewRow } from './reviewModel';
import {
  keptAllToast, longReviewIntro, moveLabel, movedToast, noMatchText, selectFilteredLabel, selectedText, shortReviewIntro, type Synced,
} from './templates';
import './diagnostics.css';

export const ROW_HEIGHT = 28;
export const OVERSCAN = 12;

function afterPaint(work: () => void): void {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(work, 0));
  else setTimeout(work, 0);
}

/** Opens the review fitting the number of candidates; registered with the shell's resync. */
export function openMissingReview(candidates: MissingCandidate[], synced: Synced): void {
  let settled = false;
  const id = overlayStack.getState().push(<MissingReview candidates={candidates} synced={synced} onSettled={() => { settled = true; }} />);
  // Leaving by Escape, the backdrop or the close button keeps everything, as "Keep all" does.
  const stop = overlayStack.subscribe((s) => {
    if (s.overlays.some((o) => o.id === id)) return;
    stop();
    if (!settled) toast.success(keptAllToast(synced));
  });
}

export function MissingReview({ candidates, synced, onSettled }: { candidates: MissingCandidate[]; synced: Synced; onSettled?: () => void }) {
  const kind = reviewKind(candidates.length);
  const workspace = workspaceStore((s) => s.workspace);
  const rows = useMemo(() => reviewRows(candidates, workspace ? parseRoots(workspace) : []), [candidates, workspace]);
  const [selected, setSelected] = useState<Set<string>>(() => new Set(candidates.map((c) => c.id)));
  const [busy, setBusy] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const textId = useId();
  useFocusTrap(root);

  const keepAll = () => {
    if (busy) return;
    onSettled?.();
    toast.success(keptAllToast(synced));
    overlayStack.getState().pop();
  };

  const move = async () => {
    if (busy) return;
    const ids = selectedIds(rows, selected);
    if (ids.length === 0) {
      keepAll();
      return;
    }
    setBusy(true);
    const previous = overlayStack.getState().closeGuard;
    overlayStack.getState().setCloseGuard(() => false);
    let moved: number;
    try {
      moved = Number(await invokeLogged<number>('db_apply_reconcile_deletions', { ids })) || 0;
    } catch (error) {
      logger.error('[RECONCILE] Apply deletions failed:', error);
      toast.error('Failed to apply deletions');
      overlayStack.getState().setCloseGuard(previous);
      setBusy(false);
      return;
    }
    overlayStack.getState().setCloseGuard(previous);
    onSettled?.();
    toast.success(movedToast(moved));
    overlayStack.getState().pop();
    // The review leaves in this frame; every view refetching comes after it.
    afterPaint(() => {
      queryClient.removeQueries();
      const workspaceId = workspaceStore.getState().workspace?.id;
      if (!workspaceId) return;
      void invokeLogged('db_refresh_workspace_counts', { workspaceId }).then(
        () => invalidateKind(queryClient, 'workspace'),
        (error: unknown) => logger.warn('[RECONCILE] Refreshing counts failed:', error),
      );
    });
  };

  const onKeyDown = (e: KeyboardEvent) => {
    // The close guard refuses anyway; this keeps the overlay host from trying.
    if (e.key === 'Escape' && busy) {
      e.preventDefault();
      e.stopPropagation();
    }
  };

  const count = selected.size;
  const buttons = (
    <div className="missing-review-buttons">
      <FButton size="sm" variant="outline" text="Keep all" disabled={busy} onClick={keepAll} />
      <FButton size="sm" variant="danger" disabled={busy || count === 0} aria-busy={busy || undefined} onClick={() => void move()} data-testid="missing-review-move">
        {busy ? <><Spinner size="sm" label="Working" /> Moving to trash...</> : moveLabel(count)}
      </FButton>
    </div>
  );

  return (
    <div ref={root} className={`missing-review missing-review-${kind} stack`} data-testid={`missing-review-${kind}`} onKeyDown={onKeyDown}>
      <h2 id={titleId} className="missing-review-title">{kind === 'short' ? 'Missing files detected' : 'Review missing files'}</h2>
      <p id={textId} className="missing-review-text">{kind === 'short' ? shortReviewIntro(rows.length) : longReviewIntro(rows.length)}</p>
      {kind === 'short'
        ? <ShortList rows={rows} selected={selected} setSelected={setSelected} busy={busy} />
        : <LongList rows={rows} selected={selected} setSelected={setSelected} busy={busy} />}
      {buttons}
    </div>
  );
}

interface ListProps {
  rows: ReviewRow[];
  selected: Set<string>;
  setSelected: (next: Set<string>) => void;
  busy: boolean;
}

function Row({ row, checked, onToggle, disabled, style }: { row: ReviewRow; checked: boolean; onToggle: () => void; disabled: boolean; style?: React.CSSProperties }) {
  return (
    <label className="missing-review-row" style={style} data-testid="missing-review-row">
      <input type="checkbox" checked={checked} disabled={disabled} onChange={onToggle} />
      <span className="missing-review-name" title={row.name}>{row.name}</span>
      <span className="missing-review-location" title={row.location}>{row.location}</span>
    </label>
  );
}

function ShortList({ rows, selected, setSelected, busy }: ListProps) {
  const all = selected.size === rows.length;
  const some = selected.size > 0 && !all;
  const box = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (box.current) box.current.indeterminate = some;
  }, [some]);
  useEffect(() => {
    box.current?.focus();
  }, []);
  return (
    <>
      <div className="missing-review-bar">
        <label className="missing-review-all">
          <input ref={box} type="checkbox" checked={all} disabled={busy}
            onChange={() => setSelected(all ? new Set() : new Set(rows.map((r) => r.id)))} />
          {all ? 'Deselect all' : 'Select all'}
        </label>
        <span className="missing-review-count" aria-live="polite">{selectedText(selected.size, rows.length)}</span>
      </div>
      <div className="missing-review-list missing-review-list-short" data-testid="missing-review-list">
        {rows.map((r) => (
          <Row key={r.id} row={r} checked={selected.has(r.id)} disabled={busy} onToggle={() => setSelected(toggled(selected, r.id))} />
        ))}
      </div>
    </>
  );
}

function LongList({ rows, selected, setSelected, busy }: ListProps) {
  const [filter, setFilter] = useState('');
  const deferred = useDeferredValue(filter);
  const shown = useMemo(() => filterRows(rows, deferred), [rows, deferred]);
  const scroller = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const v = useVirtualizer({
    count: shown.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: OVERSCAN,
    getItemKey: (i) => shown[i]!.id,
  });
  useEffect(() => {
    field.current?.focus();
  }, []);
  useEffect(() => {
    if (scroller.current) scroller.current.scrollTop = 0;
  }, [deferred]);
  return (
    <>
      <div className="missing-review-filter field-box">
        <input ref={field} type="text" aria-label="Filter by name or path" value={filter} placeholder="Filter by name or path..." autoComplete="off" spellCheck={false}
          onChange={(e) => setFilter(e.target.value)} />
      </div>
      <div className="missing-review-bar">
        <div className="missing-review-bar-buttons">
          <FButton size="sm" variant="outline" text="Select all" disabled={busy} onClick={() => setSelected(new Set(rows.map((r) => r.id)))} />
          <FButton size="sm" variant="outline" text="Deselect all" disabled={busy} onClick={() => setSelected(new Set())} />
          {filter !== '' && (
            <FButton size="sm" variant="outline" text={selectFilteredLabel(shown.length)} disabled={busy || shown.length === 0}
              onClick={() => setSelected(withAdded(selected, shown))} />
          )}
        </div>
        <span className="missing-review-count" aria-live="polite">{selectedText(selected.size, rows.length)}</span>
      </div>
      <div ref={scroller} className="missing-review-list missing-review-list-long" data-testid="missing-review-list">
        {shown.length === 0 ? (
          <p className="missing-review-empty">{noMatchText(deferred)}</p>
        ) : (
          <div style={{ height: v.getTotalSize(), position: 'relative' }}>
            {v.getVirtualItems().map((item) => {
              const r = shown[item.index]!;
              return (
                <Row key={item.key} row={r} checked={selected.has(r.id)} disabled={busy} onToggle={() => setSelected(toggled(selected, r.id))}
                  style={{ position: 'absolute', top: 0, left: 0, right: 0, height: ROW_HEIGHT, transform: `translateY(${item.start}px)` }} />
              );
            })}
          </div>
        )}
      </div>
    </>
  );
}
