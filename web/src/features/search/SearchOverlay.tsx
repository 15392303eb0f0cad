// The search overlay: a panel over the page with the query field, chips,
// colour and meaning buttons, and the results as a grid.
import { useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { useAppNavigation } from '../../frame/useAppNavigation';
import { getDbNative } from '../../libs/db/facade';
import { invalidateSearchRefresh } from '../../libs/db/invalidate';
import { getEntitiesByIds } from '../../libs/db/operations';
import { logger } from '../../libs/logger';
import { addSmartFolder } from '../../libs/useFolderSettings';
import { contextMenuStore } from '../../stores/contextMenuStore';
import { overlayStack } from '../../stores/overlayStack';
import { openSearchWithTag, searchOverlayStore } from '../../stores/searchOverlayStore';
import { selectionStore } from '../../stores/selectionStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { escapeTaken, FButton } from '../../ui/controls';
import { IconButton } from '../../ui/IconButton';
import { toast } from '../../ui/toast';
import { bulkMoveWithPicker } from '../../shared/pickers/pickerMoves';
import { MenuItem } from '../../frame/ContextMenuHost';
import { isTextTarget } from '../../frame/hotkeys';
import { ItemGrid } from '../grid';
import type { GridItem, LayoutDescriptor } from '../../shared/grid/types';
import type { CaptionField } from '../../libs/folderSettings';
import { useGridData } from '../grid';
import type { ResolveItems } from '../grid';
import {
  DEFAULT_SORT, hasOperatorOfType, mergeSearchFilters, parseSearchQuery, resolveSearchSort, stripOperatorTokens,
  type SearchFilter, type SearchFilterType, type SearchSort,
} from '../../libs/search/query';
import { SearchColorButton, SearchFilterBar, popupPoint, type SearchFilterBarHandle } from './SearchFilterBar';
import { SearchInput, SearchResultCount, type SearchInputHandle } from './SearchInput';
import { orderBySemanticRank, SEMANTIC_OVERLAY_CAP, useSemanticAvailability, useSemanticSearch } from './semantic';
import './search.css';

const TYPE_DEBOUNCE_MS = 200;
const OPTIONS_MENU = 'search-overlay-options';
const COLOR_MENU = 'search-overlay-color';
export const MEANING_UNAVAILABLE = 'Run the Auto Tagger to index images before searching by meaning';

// One array for every render: the grid's tiles re-render when their context changes.
const CAPTION_FIELDS: CaptionField[] = ['path'];

const isDefaultSort = (s: SearchSort) => s.field === DEFAULT_SORT.field && s.direction === DEFAULT_SORT.direction;

export interface SearchRequest { query: string; filters: SearchFilter[]; sort: SearchSort; meaning: boolean; active: boolean; hasQuery: boolean }

/** What the overlay asks the back end for, from the store's query and chips. */
export function overlayRequest(query: string, chips: readonly SearchFilter[], userSort: SearchSort, meaningAvailable: boolean, meaningMode: boolean): SearchRequest & { parsedErrors: number } {
  const parsed = parseSearchQuery(query);
  const filters = mergeSearchFilters(parsed.filters, chips);
  const hasQuery = parsed.query.trim() !== '';
  const hasColor = filters.some((f) => f.type === 'color');
  const sort = resolveSearchSort(parsed.sortOverride, isDefaultSort(userSort) ? null : userSort, hasQuery, hasColor);
  return {
    query: parsed.query, filters, sort, hasQuery, active: hasQuery || filters.length > 0,
    meaning: meaningMode && meaningAvailable && parsed.query.trim().length >= 2, parsedErrors: parsed.errors.length,
  };
}

export function SearchOverlay() {
  const isOpen = searchOverlayStore((s) => s.isOpen);
  return isOpen ? <OverlayPanel /> : null;
}

function OverlayPanel() {
  const store = searchOverlayStore();
  const workspace = workspaceStore((s) => s.workspace);
  const nav = useAppNavigation();
  const qc = useQueryClient();
  const panelRef = useRef<HTMLDivElement>(null);
  const inputRef = useRef<SearchInputHandle>(null);
  const barRef = useRef<SearchFilterBarHandle>(null);

  // Focus comes back to where it was; the selection is the overlay's own while open.
  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const sel = selectionStore.getState();
    sel.clear();
    sel.setOverlaySelection(true);
    overlayStack.getState().incrementBlocker();
    return () => {
      const s = selectionStore.getState();
      s.clear();
      s.setOverlaySelection(false);
      overlayStack.getState().decrementBlocker();
      if (contextMenuStore.getState().menuId?.startsWith('search-overlay') || contextMenuStore.getState().menuId?.startsWith('operator-filter')) {
        contextMenuStore.getState().closeMenu();
      }
      if (before?.isConnected) before.focus();
    };
  }, []);

  // The field keeps its own copy; the store gets it 200 ms after the last key.
  const [text, setText] = useState(store.query);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => setText(store.query), [store.query]);
  useEffect(() => () => { if (timer.current) clearTimeout(timer.current); }, []);
  const changeText = useCallback((next: string) => {
    setText(next);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => searchOverlayStore.getState().setQuery(next), TYPE_DEBOUNCE_MS);
  }, []);
  const setBoth = (next: string) => {
    if (timer.current) clearTimeout(timer.current);
    setText(next);
    searchOverlayStore.getState().setQuery(next);
  };

  const semantic = useSemanticAvailability(workspace?.id);
  const req = useMemo(
    () => overlayRequest(store.query, store.filters, store.sort, semantic.available, store.meaningMode),
    [store.query, store.filters, store.sort, semantic.available, store.meaningMode],
  );
  const sem = useSemanticSearch(req.meaning, req.query, workspace?.id, SEMANTIC_OVERLAY_CAP);
  const searchParams = useMemo(() => (req.meaning
    ? { query: '', filters: req.filters, sort: req.sort as never, scope: { ids: sem.ids } }
    : { query: req.query, filters: req.filters, sort: req.sort as never }), [req, sem.ids]);
  const data = useGridData({
    workspaceId: workspace?.id, sort: 'relevance', filter: 'all', flattenLinks: true,
    enabled: req.active && !(req.meaning && sem.isSearching), searchParams,
  });

  // A failed search keeps the last results on screen beside its error.
  const lastGood = useRef<{ descriptors: LayoutDescriptor[]; resolveItems: ResolveItems } | null>(null);
  if (!data.isError && !data.isLoading) lastGood.current = { descriptors: data.descriptors, resolveItems: data.resolveItems };
  const source = data.isError && lastGood.current ? lastGood.current : data;
  const descriptors = useMemo(() => (req.meaning ? orderBySemanticRank(source.descriptors, sem.ids) : source.descriptors), [req.meaning, source.descriptors, sem.ids]);
  const loading = data.isLoading || (req.meaning && (sem.isSearching || data.isFetching));
  const fetching = loading || data.isFetching;
  const ids = useMemo(() => descriptors.map((d) => d.id), [descriptors]);

  // Any change of the query or chips starts a new selection.
  useEffect(() => { selectionStore.getState().clear(); }, [store.query, store.filters]);
  const selectedCount = selectionStore((s) => s.selectedIds.size);

  const removeFilter = (type: SearchFilterType) => {
    const parsed = parseSearchQuery(text);
    if (hasOperatorOfType(parsed, type)) setBoth(stripOperatorTokens(text, parsed, type));
    searchOverlayStore.getState().removeFilter(type);
  };
  const clearAll = () => {
    setBoth(parseSearchQuery(text).query);
    for (const f of [...searchOverlayStore.getState().filters]) searchOverlayStore.getState().removeFilter(f.type);
  };
  const close = useCallback(() => searchOverlayStore.getState().close(), []);

  const [naming, setNaming] = useState(false);
  const openOptions = (e: React.MouseEvent<HTMLButtonElement>) => {
    const cm = contextMenuStore.getState();
    if (cm.isOpen && cm.menuId === OPTIONS_MENU) { cm.closeMenu(); return; }
    const p = popupPoint(e);
    cm.openMenu(<MenuItem text="Save as smart folder" disabled={!req.active} onSelect={() => setNaming(true)} />, p.x, p.y, OPTIONS_MENU);
  };

  // Keys of the open overlay; a key in a text field stays the field's.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const mod = e.ctrlKey || e.metaKey;
      if (mod && !e.shiftKey && e.key.toLowerCase() === 'k') {
        if (!isTextTarget(e.target)) return; // the frame's own table toggles it
        e.preventDefault();
        close();
        return;
      }
      if (e.key === 'Tab') {
        if (!e.defaultPrevented && overlayStack.getState().overlays.length === 0) trapTab(e, panelRef.current);
        return;
      }
      // A popup or dialog that took this key (and closed itself) keeps it.
      if (escapeTaken(e) || contextMenuStore.getState().isOpen || overlayStack.getState().overlays.length > 0) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        if (selectionStore.getState().selectedIds.size > 0) selectionStore.getState().clear();
        else close();
        return;
      }
      if (isTextTarget(e.target)) return;
      if (mod && e.key.toLowerCase() === 'a') {
        e.preventDefault();
        if (req.active && ids.length > 0) selectionStore.getState().setAll(ids);
        return;
      }
      if (mod && e.key.toLowerCase() === 'd') {
        e.preventDefault();
        selectionStore.getState().clear();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [req.active, ids]);

  const onFieldKey = (e: ReactKeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') {
      if (timer.current) { clearTimeout(timer.current); searchOverlayStore.getState().setQuery(text); }
      invalidateSearchRefresh(qc);
    }
  };

  // Stable across keys and answers, so typing does not re-render every tile.
  const navigateToFile = useRef(nav.navigateToFile);
  navigateToFile.current = nav.navigateToFile;
  const openItem = useCallback((_id: string, item: GridItem | undefined) => {
    if (!item || item.type === 'group') return;
    const e = item.data as Record<string, unknown>;
    const kind = item.type === 'image' ? String(e.fileType ?? 'image') : item.type === 'canvas' ? 'canvas' : String(e.kind ?? 'directory');
    navigateToFile.current(String(e.path ?? '/'), String(e.name ?? ''), item.id, kind, { rootId: (e.rootId as string | null) ?? null });
    close();
  }, [close]);

  const [scrollEl, setScrollEl] = useState<HTMLDivElement | null>(null);
  const color = req.filters.find((f): f is Extract<SearchFilter, { type: 'color' }> => f.type === 'color');

  return (
    <div className="search-overlay" data-testid="search-overlay">
      <div className="search-overlay__backdrop" onPointerDown={close} aria-hidden="true" />
      <div ref={panelRef} className="search-overlay__panel" role="dialog" aria-modal="true" aria-label="Search">
        <div ref={setScrollEl} className="search-overlay__results">
          {data.isError && (
            <div className="search-overlay__error" role="alert" data-testid="search-error">
              <span>Search failed: {errorText(data.error)}</span>
              <FButton size="sm" variant="outline" text="Retry" onClick={() => void data.refetch()} />
            </div>
          )}
          {!req.active ? (
            <div className="search-overlay__empty" data-testid="search-idle">Search your workspace</div>
          ) : (
            <ItemGrid
              descriptors={descriptors}
              resolveItems={source.resolveItems}
              scrollElement={scrollEl}
              cacheKey="search-results"
              selectable
              isLoading={loading && descriptors.length === 0}
              requiredCaptionFields={CAPTION_FIELDS}
              emptyMessage="No results found :c"
              onItemClick={openItem}
              onCaptionNavigate={close}
              onTagClick={openSearchWithTag}
            />
          )}
        </div>
        <div className="search-overlay__foot">
          {naming && <SmartFolderNameRow req={req} onDone={() => setNaming(false)} />}
          <SearchFilterBar ref={barRef} filters={req.filters} onAddFilter={(f) => searchOverlayStore.getState().addFilter(f)} onRemoveFilter={removeFilter} onClearAll={clearAll} />
          {selectedCount > 0 && <SelectionRow ids={ids} count={selectedCount} workspaceId={workspace?.id} />}
          {/* Kept mounted under a selection: coming back must not pull the focus into the field again. */}
          <div className="search-overlay__row" hidden={selectedCount > 0}>
            <SearchInput ref={inputRef} value={text} onChange={changeText} placeholder="Search files, folders, canvases..." autoFocus onKeyDown={onFieldKey}
              onFilterClick={(e) => { const p = popupPoint(e); barRef.current?.openAddMenu({ clientX: p.x, clientY: p.y }); }} />
            <SearchColorButton colorHex={color?.hex ?? null} menuId={COLOR_MENU} onColorChange={(hex) => searchOverlayStore.getState().addFilter({ type: 'color', hex })} />
            <IconButton
              icon="sparkles"
              pressed={store.meaningMode && semantic.available}
              disabled={!semantic.available}
              tooltip={!semantic.available ? MEANING_UNAVAILABLE : store.meaningMode ? 'Searching by meaning' : 'Search by meaning'}
              onClick={() => searchOverlayStore.getState().setMeaningMode(!store.meaningMode)}
            />
            <SearchResultCount count={descriptors.length} isLoading={fetching} hasQuery={req.active} />
            <IconButton icon="moreHorizontal" tooltip="Options" onClick={openOptions} />
          </div>
        </div>
      </div>
    </div>
  );
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : typeof error === 'string' ? error : 'unknown error';
}

/** Keeps Tab inside the panel (and its popups). */
function trapTab(e: KeyboardEvent, panel: HTMLElement | null): void {
  if (!panel) return;
  const inMenu = (document.activeElement as Element | null)?.closest?.('.context-menu');
  if (inMenu) return;
  const focusables = [...panel.querySelectorAll<HTMLElement>('button:not([disabled]), input, [tabindex="0"], a[href]')].filter((el) => el.offsetParent !== null || el === document.activeElement);
  if (focusables.length === 0) return;
  const first = focusables[0]!;
  const last = focusables[focusables.length - 1]!;
  const active = document.activeElement as HTMLElement | null;
  if (!active || !panel.contains(active)) { e.preventDefault(); first.focus(); return; }
  if (e.shiftKey && active === first) { e.preventDefault(); last.focus(); }
  else if (!e.shiftKey && active === last) { e.preventDefault(); first.focus(); }
}

function SmartFolderNameRow({ req, onDone }: { req: SearchRequest; onDone: () => void }) {
  const [name, setName] = useState('');
  const [saving, setSaving] = useState(false);
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => { ref.current?.focus(); }, []);
  const save = async () => {
    const trimmed = name.trim();
    if (!trimmed || saving) return;
    setSaving(true);
    try {
      const created = await addSmartFolder({ name: trimmed, query: req.query, filters: req.filters, sort: req.sort, semantic: req.meaning });
      if (created) toast.success('Smart folder created');
      onDone();
    } catch (error) {
      logger.error('[SmartFolders] create from search failed:', error);
      toast.error(`Failed to create smart folder: ${errorText(error)}`);
      setSaving(false);
    }
  };
  return (
    <div className="search-overlay__name-row" data-testid="smart-folder-name-row">
      <input ref={ref} className="search-overlay__name" aria-label="Smart folder name" placeholder="Smart folder name" value={name}
        onChange={(e) => setName(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') { e.preventDefault(); void save(); }
          if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); onDone(); }
        }} />
      <FButton size="sm" variant="primary" text="Save" disabled={!name.trim() || saving} onClick={() => void save()} />
      <FButton size="sm" variant="outline" text="Cancel" onClick={onDone} />
    </div>
  );
}

function SelectionRow({ ids, count, workspaceId }: { ids: string[]; count: number; workspaceId: string | undefined }) {
  const trash = async () => {
    const selected = [...selectionStore.getState().selectedIds];
    if (selected.length === 0 || !workspaceId) return;
    try {
      const entities = await getEntitiesByIds(selected);
      const refs = entities.map((e) => ({ id: e.id, kind: String(e.kind ?? 'file'), workspaceId, fileType: typeof e.fileType === 'string' ? e.fileType : undefined }));
      if (refs.length === 0) return;
      const db = await getDbNative();
      await db.delete.softMany(refs);
      selectionStore.getState().clear();
      toast.action(`Moved ${refs.length} ${refs.length > 1 ? 'items' : 'item'} to trash`, 'Undo', () => { void db.delete.restoreMany(refs); }, 'undo-bulk-soft-delete', 8000);
    } catch (error) {
      logger.error('[Search] move to trash failed:', error);
      toast.error(`Failed to move to trash: ${errorText(error)}`);
    }
  };
  return (
    <div className="search-overlay__row search-overlay__row--selection" data-testid="search-selection-row">
      <FButton size="sm" variant="ghost" text="Back to search" onClick={() => selectionStore.getState().clear()} />
      <span className="search-overlay__badge">{count} selected</span>
      <FButton size="sm" variant="outline" text="Select all" onClick={() => selectionStore.getState().setAll(ids)} />
      <FButton size="sm" variant="outline" text="Deselect all" onClick={() => selectionStore.getState().clear()} />
      <span className="search-overlay__divider" aria-hidden="true" />
      <FButton size="sm" variant="ghost" text="Move items" onClick={() => {
        const selected = [...selectionStore.getState().selectedIds];
        if (selected.length > 0) void bulkMoveWithPicker(selected).catch((error: unknown) => logger.error('[Search] move failed:', error));
      }} />
      <IconButton icon="trash" danger tooltip="Move to trash" onClick={() => void trash()} />
    </div>
  );
}
