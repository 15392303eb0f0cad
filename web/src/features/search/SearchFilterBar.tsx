// The chips of a search, each opening its editor, and the colour button.
import { forwardRef, useCallback, useEffect, useImperativeHandle, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { contextMenuStore } from '../../stores/contextMenuStore';
import { IconButton } from '../../ui/IconButton';
import { Icon } from '../../ui/icons';
import { AddFilterMenu, ColorEditor, DEFAULT_COLOR, editorFor } from './FilterEditors';
import { describeSearchFilter, type SearchFilter, type SearchFilterType } from '../../libs/search/query';

export interface SearchFilterBarProps {
  filters: SearchFilter[];
  onRemoveFilter: (type: SearchFilterType) => void;
  onAddFilter: (filter: SearchFilter) => void;
  onClearAll?: () => void;
  menuIdPrefix?: string;
}
export interface SearchFilterBarHandle { openAddMenu: (e: { clientX: number; clientY: number }) => void }

const SCROLL_STEP = 120;

/** Where a popup for an element opens: under it, or at the pointer for a real click. */
export function popupPoint(e: { clientX: number; clientY: number; currentTarget?: EventTarget | null }): { x: number; y: number } {
  if ((e.clientX !== 0 || e.clientY !== 0)) return { x: e.clientX, y: e.clientY };
  const el = e.currentTarget instanceof HTMLElement ? e.currentTarget : null;
  const r = el?.getBoundingClientRect();
  return r ? { x: r.left, y: r.bottom + 4 } : { x: 0, y: 0 };
}

export const SearchFilterBar = forwardRef<SearchFilterBarHandle, SearchFilterBarProps>(function SearchFilterBar(
  { filters, onRemoveFilter, onAddFilter, onClearAll, menuIdPrefix = 'operator-filter' }, ref,
) {
  const openEditor = useCallback((type: SearchFilterType, current: SearchFilter | null, x: number, y: number) => {
    if (type === 'favourite') {
      onAddFilter({ type: 'favourite', value: true });
      contextMenuStore.getState().closeMenu();
      return;
    }
    contextMenuStore.getState().openMenu(editorFor(type, current, onAddFilter, onRemoveFilter), x, y, `${menuIdPrefix}-config-${type}`);
  }, [menuIdPrefix, onAddFilter, onRemoveFilter]);

  const openAddMenu = useCallback((e: { clientX: number; clientY: number }) => {
    const { x, y } = { x: e.clientX, y: e.clientY };
    contextMenuStore.getState().openMenu(
      <AddFilterMenu present={filters.map((f) => f.type)} onPick={(type) => openEditor(type, null, x, y)} />, x, y, `${menuIdPrefix}-add`,
    );
  }, [filters, menuIdPrefix, openEditor]);
  useImperativeHandle(ref, () => ({ openAddMenu }), [openAddMenu]);

  const strip = useRef<HTMLDivElement>(null);
  const [ends, setEnds] = useState({ overflow: false, atStart: true, atEnd: true });
  useEffect(() => {
    const el = strip.current;
    if (!el) return;
    const measure = () => setEnds({ overflow: el.scrollWidth > el.clientWidth + 1, atStart: el.scrollLeft <= 0, atEnd: el.scrollLeft + el.clientWidth >= el.scrollWidth - 1 });
    measure();
    el.addEventListener('scroll', measure, { passive: true });
    const ro = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    ro?.observe(el);
    return () => { el.removeEventListener('scroll', measure); ro?.disconnect(); };
  }, [filters]);

  if (filters.length === 0) return null;
  return (
    <div className="search-chips" data-testid="search-chips">
      {ends.overflow && <IconButton icon="chevronLeft" tooltip="Scroll filters left" disabled={ends.atStart} onClick={() => strip.current?.scrollBy({ left: -SCROLL_STEP, behavior: 'smooth' })} />}
      <div ref={strip} className="search-chips__strip">
        {filters.map((f) => {
          const label = describeSearchFilter(f);
          return (
            <span key={f.type} className="search-chip" data-type={f.type}>
              <button type="button" className="search-chip__body" aria-label={`Edit filter: ${label}`}
                onClick={(e: ReactMouseEvent<HTMLButtonElement>) => { const p = popupPoint(e); openEditor(f.type, f, p.x, p.y); }}>
                {f.type === 'color' && <span className="search-chip__swatch" style={{ background: f.hex }} aria-hidden="true" />}
                <span className="search-chip__label">{label}</span>
              </button>
              <button type="button" className="search-chip__remove" aria-label={`Remove filter: ${label}`} onClick={() => onRemoveFilter(f.type)}>
                <Icon name="close" />
              </button>
            </span>
          );
        })}
      </div>
      {ends.overflow && <IconButton icon="chevronRight" tooltip="Scroll filters right" disabled={ends.atEnd} onClick={() => strip.current?.scrollBy({ left: SCROLL_STEP, behavior: 'smooth' })} />}
      {onClearAll && <button type="button" className="search-chips__clear" onClick={onClearAll}>Clear all</button>}
    </div>
  );
});

export function SearchColorButton({ colorHex, onColorChange, menuId }: { colorHex: string | null; onColorChange: (hex: string) => void; menuId: string }) {
  const open = contextMenuStore((s) => s.isOpen && s.menuId === menuId);
  return (
    <IconButton
      tooltip="Search by Color"
      pressed={open}
      icon={colorHex ? <span className="search-color-swatch" style={{ background: colorHex }} aria-hidden="true" /> : 'palette'}
      onClick={(e) => {
        if (open) { contextMenuStore.getState().closeMenu(); return; }
        const p = popupPoint(e);
        contextMenuStore.getState().openMenu(<ColorEditor hex={colorHex ?? DEFAULT_COLOR} onApply={onColorChange} />, p.x, p.y, menuId);
      }}
    />
  );
}
