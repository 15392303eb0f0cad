// The two toolbars at the bottom of every grid page: the floating one (filter,
// sort, grid settings, search) and the selection one that replaces it while
// items are selected.
import { useCallback, useEffect, useRef, useState, type MouseEvent, type ReactNode } from 'react';
import { getEntitiesByIds } from '../../libs/db/operations';
import { CONTENT_FILTER_OPTIONS, SORT_OPTIONS } from '../../libs/roots';
import { logger } from '../../libs/logger';
import { contextMenuStore } from '../../stores/contextMenuStore';
import { overlayStack } from '../../stores/overlayStack';
import { previewStore } from '../../stores/previewStore';
import { selectionStore } from '../../stores/selectionStore';
import { FButton } from '../../ui/controls';
import { IconButton } from '../../ui/IconButton';
import { Icon, type IconName } from '../../ui/icons';
import { SelectMenu } from '../../ui/SelectMenu';
import { bulkMoveWithPicker } from '../../shared/pickers/pickerMoves';
import type { ContentFilter } from '../grid';
import { addImagesToCanvasFlow, canvasImagesOf } from '../../shared/items/addToCanvas';
import { trashSelection } from '../../shared/items/itemCommands';
import { SubfolderMenu, ViewSettingsMenu } from './menus';
import type { InlineSearch } from './pageState';
import { deleteSelectionPermanently, restoreSelection } from './trashActions';
import './folder.css';
import { formatCount } from '../../libs/format';

export const SCROLL_TOP_AFTER = 2000;
export const MOD = typeof navigator !== 'undefined' && /Mac/.test(navigator.platform) ? 'Cmd' : 'Ctrl';

/** Whether the page's scroll element is scrolled past the point where "Scroll to Top" shows. */
export function useScrolledFar(scrollEl: HTMLElement | null): boolean {
  const [far, setFar] = useState(false);
  useEffect(() => {
    if (!scrollEl) return;
    const onScroll = () => setFar(scrollEl.scrollTop > SCROLL_TOP_AFTER || scrollEl.scrollLeft > SCROLL_TOP_AFTER);
    onScroll();
    scrollEl.addEventListener('scroll', onScroll, { passive: true });
    return () => scrollEl.removeEventListener('scroll', onScroll);
  }, [scrollEl]);
  return far;
}

// A selection action: its label where the page has room, its icon (named the same) where it has not.
function SelectionAction(p: { icon: IconName; label: string; keys?: string; disabled: boolean; danger?: boolean; onClick: () => void }) {
  return (
    <FButton size="sm" variant={p.danger ? 'danger' : 'ghost'} aria-label={p.label} title={p.keys ? `${p.label} (${p.keys})` : p.label} disabled={p.disabled} onClick={p.onClick}
      text={<>
        <span className={`selection-toolbar__icon${p.danger ? ' is-always' : ''}`}><Icon name={p.icon} size={14} /></span>
        <span className="selection-toolbar__label">{p.label}{p.keys && <span className="selection-toolbar__keys"> ({p.keys})</span>}</span>
      </>} />
  );
}

export interface FloatingToolbarProps {
  visible: boolean;
  filter: ContentFilter;
  setFilter: (f: ContentFilter) => void;
  sort: string;
  setSort: (s: string) => void;
  /** The folder the grid shows: its view settings and the Show Subfolders menu. None: the workspace's. */
  folderId?: string | null;
  /** The page's inline search; without it the toolbar has no search. */
  search?: InlineSearch | undefined;
  /** The search field's accessible name. */
  searchLabel?: string;
  subfolderGrid?: boolean;
  subfolderSearch?: boolean;
  scrollTop: (() => void) | null;
}

export function FloatingToolbar({ visible, filter, setFilter, sort, setSort, folderId = null, search, searchLabel = 'Search in this folder', subfolderGrid = false, subfolderSearch = false, scrollTop }: FloatingToolbarProps) {
  const menuId = contextMenuStore((s) => s.menuId);
  const ownMenu = typeof menuId === 'string' && menuId.startsWith('floating-toolbar');
  const field = useRef<HTMLInputElement>(null);
  const inSearch = search?.mode === 'search';
  const enter = useCallback(() => {
    if (!search) return;
    search.setMode('search');
    // A kept query is selected, so typing starts a fresh search.
    setTimeout(() => { field.current?.focus(); field.current?.select(); }, 80);
  }, [search]);
  const leave = useCallback(() => {
    if (!search) return;
    search.setMode('general');
    search.clear();
    if (ownMenu) contextMenuStore.getState().closeMenu();
  }, [search, ownMenu]);
  const searchable = Boolean(search);
  useEffect(() => {
    if (!searchable) return;
    const onKey = (ev: KeyboardEvent) => {
      if (!(ev.ctrlKey || ev.metaKey) || ev.key.toLowerCase() !== 'f') return;
      if (overlayStack.getState().overlays.length > 0) return;
      ev.preventDefault();
      if (inSearch) { field.current?.focus(); field.current?.select(); } else enter();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [searchable, inSearch, enter]);
  // Not over a dialog, a blocker or the in-page preview.
  const covered = overlayStack((s) => s.overlays.length > 0 || s.blockerCount > 0);
  const previewing = previewStore((s) => s.previewId !== null || s.carousel !== null);
  const shown = (visible || ownMenu || inSearch) && !covered && !previewing;
  const open = (ev: MouseEvent, id: string, content: ReactNode) => {
    const r = (ev.currentTarget as HTMLElement).getBoundingClientRect();
    contextMenuStore.getState().openMenu(content, r.left, r.top - 8, id);
  };
  return (
    <div className={`floating-toolbar${shown ? ' is-shown' : ''}`} data-testid="floating-toolbar" role="toolbar" aria-label="Grid tools">
      {search && inSearch ? (
        <>
          <IconButton icon="arrowLeft" ariaLabel="Back" tooltip="Back" size="sm" onClick={leave} />
          <input ref={field} className="floating-toolbar__search" placeholder="Search..." aria-label={searchLabel} value={search.query}
            onChange={(e) => search.setQuery(e.target.value)} onKeyDown={(e) => { if (e.key === 'Escape') { e.preventDefault(); leave(); } }} />
          {folderId && <IconButton icon="layers" ariaLabel="Show Subfolders" tooltip="Show Subfolders" size="sm" className={subfolderSearch ? 'is-active' : undefined}
            onClick={(ev) => open(ev, 'floating-toolbar-subfolder', <SubfolderMenu directoryId={folderId} />)} />}
          {search.isActive && <span className="floating-toolbar__count" data-testid="search-count">{formatCount(search.resultCount)}</span>}
        </>
      ) : (
        <>
          <SelectMenu<ContentFilter> ariaLabel="Filter" title="Filter" value={filter} onChange={setFilter} items={CONTENT_FILTER_OPTIONS.map((o) => ({ key: o.value, value: o.value as ContentFilter, display: o.label }))} />
          <SelectMenu<string> ariaLabel="Sort by" title="Sort by" value={sort} onChange={setSort} items={SORT_OPTIONS.map((o) => ({ key: o.value, value: o.value as string, display: o.label }))} />
          <IconButton icon="grid" ariaLabel="Grid Settings" tooltip="Grid Settings" size="sm" onClick={(ev) => open(ev, 'floating-toolbar', <ViewSettingsMenu directoryId={folderId} />)} />
          {folderId && <IconButton icon="layers" ariaLabel="Show Subfolders" tooltip="Show Subfolders" size="sm" className={subfolderGrid ? 'is-active' : undefined}
            onClick={(ev) => open(ev, 'floating-toolbar-subfolder', <SubfolderMenu directoryId={folderId} />)} />}
          {search && <IconButton icon="search" ariaLabel="Search" tooltip={`Search (${MOD}+F)`} size="sm" onClick={enter} />}
          {scrollTop && <IconButton icon="arrowUp" ariaLabel="Scroll to Top" tooltip="Scroll to Top" tooltipAnchor="top-right" size="sm" onClick={scrollTop} />}
        </>
      )}
    </div>
  );
}

export type SelectionContext = 'content' | 'trash';

/** The selection's toolbar: its count, select all / none, and the context's actions. */
export function SelectionToolbar({ context = 'content', ids }: { context?: SelectionContext; ids: string[] }) {
  const count = selectionStore((s) => s.selectedIds.size);
  const locked = selectionStore((s) => s.isLocked);
  const menuOpen = contextMenuStore((s) => s.isOpen);
  if (menuOpen) return null;
  const selected = () => [...selectionStore.getState().selectedIds];
  return (
    <div className="floating-toolbar is-shown selection-toolbar" data-testid="selection-toolbar" role="toolbar" aria-label="Selection">
      <span className="selection-toolbar__badge" data-testid="selection-count">{count} selected</span>
      <SelectionAction icon="check" label="Select all" keys={`${MOD}+A`} disabled={locked} onClick={() => selectionStore.getState().setAll(ids)} />
      <SelectionAction icon="close" label="Deselect all" keys={`${MOD}+D`} disabled={locked} onClick={() => selectionStore.getState().clear()} />
      {context === 'trash' ? (
        <>
          <SelectionAction icon="restore" label="Restore" disabled={locked} onClick={() => void restoreSelection(selected())} />
          <SelectionAction icon="trash" label="Delete" danger disabled={locked} onClick={() => deleteSelectionPermanently(selected())} />
        </>
      ) : (
        <>
          <SelectionAction icon="folder" label="Move items" disabled={locked} onClick={() => void bulkMoveWithPicker(selected()).catch((e: unknown) => logger.error('[Selection] Move failed:', e))} />
          <SelectionAction icon="canvas" label="Add to canvas" disabled={locked} onClick={() => void addIdsToCanvas(selected())} />
          <IconButton icon="trash" ariaLabel="Delete" tooltip="Delete (delete)" danger size="sm" disabled={locked} onClick={() => void trashSelection(selected())} />
        </>
      )}
    </div>
  );
}

/** Adds the images among `ids` (read fresh) to a canvas the user picks; a failure is logged. */
export async function addIdsToCanvas(ids: string[]): Promise<void> {
  try {
    addImagesToCanvasFlow(canvasImagesOf(await getEntitiesByIds(ids)));
  } catch (error) {
    logger.error('[Selection] Add to canvas failed:', error);
  }
}
