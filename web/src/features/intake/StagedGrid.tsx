// The staged files as a windowed grid: only the rows near the viewport are
// built, so a drop of thousands of files keeps the tiles in the tens. Tiles
// sit where the plain CSS grid put them and keep its DOM order, so Tab walks
// them row by row (focusing a built row below scrolls it in, which builds the next).
import { memo, useEffect, useLayoutEffect, useRef, useState, type FocusEvent, type RefObject } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';
import { selectionStore } from '../../stores/selectionStore';
import { previewPending, unwantPreview, wantPreview } from './previews';
import { importStagingStore, type StagedFile } from '../../shared/intake/staging';
import { estimatedRowHeight, GRID_GAP_PX, GRID_PAD_PX, gridShape, OVERSCAN_ROWS, rowsToBuild } from './stagedGrid';

const StagedTile = memo(function StagedTile({ file, selected }: { file: StagedFile; selected: boolean }) {
  const [broken, setBroken] = useState(false);
  const [, settled] = useState(0);
  useEffect(() => {
    wantPreview(file, () => settled((n) => n + 1));
    return () => unwantPreview(file.id);
  }, [file.id]);
  useEffect(() => setBroken(false), [file.previewUrl]);
  const pending = previewPending(file);
  return (
    <div className={`intake-tile${selected ? ' is-selected' : ''}`} data-testid="staged-tile" data-preview={pending ? 'pending' : undefined}>
      <button type="button" className="intake-tile__body" aria-pressed={selected} aria-label={`${selected ? 'Deselect' : 'Select'} ${file.name}`}
        onClick={() => selectionStore.getState().toggle(file.id)}>
        {broken || pending ? <span className="intake-tile__nopreview">{file.extension.toUpperCase()}</span>
          : <img src={file.previewUrl} alt="" loading="lazy" onError={() => setBroken(true)} />}
        <span className="intake-tile__name" title={file.name}>{file.name}</span>
      </button>
      <button type="button" className="intake-tile__remove" aria-label={`Remove ${file.name}`}
        onClick={() => { importStagingStore.getState().removeFile(file.id); selectionStore.getState().deselect(file.id); }}>×</button>
    </div>
  );
});

function useWidth(ref: RefObject<HTMLElement | null>): number {
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    setWidth(el.clientWidth);
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => setWidth(el.clientWidth));
    ro.observe(el);
    return () => ro.disconnect();
  }, [ref]);
  return width;
}

function controlOf(list: HTMLElement, index: number, control: 'body' | 'remove'): HTMLElement | null {
  return list.querySelector<HTMLElement>(`[aria-posinset="${index + 1}"] .intake-tile__${control}`);
}

export function StagedGrid({ files, scroller }: { files: StagedFile[]; scroller: RefObject<HTMLDivElement | null> }) {
  const selected = selectionStore((s) => s.selectedIds);
  // The list's own width: the scroller's ref is not set yet when this first lays out.
  const list = useRef<HTMLDivElement>(null);
  const width = useWidth(list);
  const shape = gridShape(width, files.length);
  const [focusRow, setFocusRow] = useState<number | null>(null);
  const v = useVirtualizer({
    count: shape.rows,
    getScrollElement: () => scroller.current,
    estimateSize: () => estimatedRowHeight(shape.tileWidth),
    gap: GRID_GAP_PX,
    paddingStart: GRID_PAD_PX,
    paddingEnd: GRID_PAD_PX,
    overscan: OVERSCAN_ROWS,
    rangeExtractor: (r) => rowsToBuild(r.startIndex, r.endIndex, r.overscan, r.count, focusRow),
  });
  // A new width changes every row's height: measure again.
  useLayoutEffect(() => { v.measure(); }, [shape.tileWidth, shape.columns]);
  const rowOf = (el: EventTarget | null): number | null => {
    const item = el instanceof Element ? el.closest<HTMLElement>('[data-row]') : null;
    return item ? Number(item.dataset.row) : null;
  };
  // Tab from before the grid enters at the first file, Shift+Tab from after it at the last
  // file's remove button, as in a grid that builds every tile: the built ones may be elsewhere.
  const entry = useRef<{ index: number; control: 'body' | 'remove' } | null>(null);
  // A click focuses the tile it hits.
  const pointing = useRef(false);
  const onFocus = (e: FocusEvent<HTMLDivElement>) => {
    const from = e.relatedTarget;
    const here = e.currentTarget;
    const byPointer = pointing.current;
    pointing.current = false;
    if (!byPointer && from instanceof Node && !here.contains(from) && files.length > 0) {
      const after = (here.compareDocumentPosition(from) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
      const want = after ? { index: files.length - 1, control: 'remove' as const } : { index: 0, control: 'body' as const };
      if (e.target !== controlOf(here, want.index, want.control)) {
        entry.current = want;
        setFocusRow(Math.floor(want.index / shape.columns));
        return;
      }
    }
    setFocusRow(rowOf(e.target));
  };
  useLayoutEffect(() => {
    const want = entry.current;
    const el = want && list.current ? controlOf(list.current, want.index, want.control) : null;
    if (!el) return;
    entry.current = null;
    el.focus();
  });
  return (
    <div ref={list} className="intake-grid" role="list" style={{ height: v.getTotalSize() }}
      onFocus={onFocus} onPointerDown={() => { pointing.current = true; setTimeout(() => { pointing.current = false; }, 0); }}
      onBlur={(e) => { if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setFocusRow(null); }}>
      {v.getVirtualItems().flatMap((row) => {
        const out = [];
        for (let c = 0; c < shape.columns; c++) {
          const i = row.index * shape.columns + c;
          const f = files[i];
          if (!f) break;
          out.push(
            <div role="listitem" key={f.id} aria-setsize={files.length} aria-posinset={i + 1} data-row={row.index}
              data-index={c === 0 ? row.index : undefined} ref={c === 0 ? v.measureElement : undefined}
              className="intake-grid__cell"
              style={{ width: shape.tileWidth, transform: `translate(${GRID_PAD_PX + c * (shape.tileWidth + GRID_GAP_PX)}px, ${row.start}px)` }}>
              <StagedTile file={f} selected={selected.has(f.id)} />
            </div>,
          );
        }
        return out;
      })}
    </div>
  );
}
