// One folder (or a root's top level) as a page of tiles, with the floating
// toolbar, the selection toolbar and the inline search.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import { getDbNative } from '../../libs/db/facade';
import { getEntitiesByIds } from '../../libs/db/operations';
import { queryKeys } from '../../libs/db/queryKeys';
import { invalidateKind } from '../../libs/db/invalidate';
import { CONTENT_FILTER_OPTIONS, parseRoots, rootLabel, SORT_OPTIONS } from '../../libs/roots';
import type { Entity } from '../../libs/schema';
import { logger } from '../../libs/logger';
import { contextMenuStore } from '../../stores/contextMenuStore';
import { isBulkSelectionActive, selectionStore } from '../../stores/selectionStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { ScrollArea } from '../../ui/ScrollArea';
import { FButton } from '../../ui/controls';
import { IconButton } from '../../ui/IconButton';
import { Icon, type IconName } from '../../ui/icons';
import { SelectMenu } from '../../ui/SelectMenu';
import { toast } from '../../ui/toast';
import { ItemGrid } from '../grid/ItemGrid';
import { useGridSettings } from '../../libs/useFolderSettings';
import { useGridData, type ContentFilter } from '../grid/useGridData';
import { gridDraftStore, SubfolderMenu, useDirectory, useGroupViewMode, ViewSettingsMenu } from './menus';
import { folderPageKey, parseDirectoryPreferences, subfolderSettings, useInlineSearch, usePageFilterSort, useSelectAllKeys } from './pageState';
import { contentListStore } from '../viewer/contentList';
import { PreviewOverlay } from '../viewer/PreviewOverlay';
import '../viewer/viewer.css';
import { bulkMoveWithPicker } from '../browser/pickerMoves';
import { addImagesToCanvasFlow, canvasImagesOf } from '../items/addToCanvas';
import { trashSelection } from '../items/itemCommands';
import './folder.css';

const SCROLL_TOP_AFTER = 2000;
const MOD = typeof navigator !== 'undefined' && /Mac/.test(navigator.platform) ? 'Cmd' : 'Ctrl';

// A selection action: its label where the page has room, its icon (named the same) where it has not.
function SelectionAction(p: { icon: IconName; label: string; keys?: string; disabled: boolean; onClick: () => void }) {
  return (
    <FButton size="sm" variant="ghost" aria-label={p.label} title={p.keys ? `${p.label} (${p.keys})` : p.label} disabled={p.disabled} onClick={p.onClick}
      text={<>
        <span className="selection-toolbar__icon"><Icon name={p.icon} size={14} /></span>
        <span className="selection-toolbar__label">{p.label}{p.keys && <span className="selection-toolbar__keys"> ({p.keys})</span>}</span>
      </>} />
  );
}

export interface FolderPageProps { path: string; name: string; id?: string | null; rootId?: string | null }

/** Folder route: "/?path=/a/b&id=..&root=..". */
export function FolderPage({ path, name, id, rootId }: FolderPageProps) {
  const workspace = workspaceStore((s) => s.workspace);
  const roots = useMemo(() => (workspace ? parseRoots(workspace) : []), [workspace]);
  const isRoot = !id && path === '/' && name === '';
  const root = roots.find((r) => r.id === rootId) ?? roots[0];
  const qc = useQueryClient();

  const byPath = useQuery({
    queryKey: queryKeys.resolveDirectoryId(workspace?.id ?? '', root?.id ?? '', `${path}\u0000${name}`),
    enabled: Boolean(workspace && !id && !isRoot && path && name),
    queryFn: async () => {
      const db = await getDbNative();
      const found = await db.get.many.directory({ workspaceId: workspace!.id, path, name, ...(root && root.id !== workspace!.id ? { rootId: root.id } : {}) });
      return (found[0] as Entity | undefined)?.id ?? null;
    },
  });
  const folderId = id ?? byPath.data ?? null;
  const dir = useDirectory(folderId);
  const directory = dir.data ?? null;
  // One object while the folder stays the same, so the grid's cards keep their memo.
  const directoryId = directory?.id;
  const directoryName = directory ? String(directory.name ?? '') : null;
  const directoryContext = useMemo(
    () => (directoryId !== undefined && directoryName !== null ? { id: directoryId, name: directoryName } : null),
    [directoryId, directoryName],
  );
  const missing = !isRoot && ((!id && (!path || !name)) || (byPath.isSuccess && !folderId) || (folderId !== null && dir.isSuccess && !directory));

  // A revisit shows fresh contents.
  useEffect(() => {
    if (!workspace) return;
    invalidateKind(qc, 'file', { workspaceId: workspace.id, parentId: folderId });
    invalidateKind(qc, 'directory', { workspaceId: workspace.id, parentId: folderId });
  }, [qc, workspace, folderId]);

  const pageKey = folderPageKey(folderId, path, name);
  const { filter, sort, setFilter, setSort } = usePageFilterSort(pageKey);
  const prefs = directory ? parseDirectoryPreferences(directory.directoryPreferences) : {};
  const sub = isRoot ? { gridDepth: 0, searchDepth: 0, inGrid: false, inSearch: false } : subfolderSettings(prefs);
  const groupMode = useGroupViewMode(directory);
  const quickPreview = typeof prefs.quickPreview === 'boolean' ? prefs.quickPreview : undefined;

  const searchScope = useMemo(() => {
    const scope: { parentId: string | null; rootId?: string; subfolderDepth?: number } = { parentId: isRoot ? null : folderId };
    if (root) scope.rootId = root.id;
    if (!isRoot && sub.searchDepth >= 1) scope.subfolderDepth = sub.searchDepth;
    return scope;
  }, [isRoot, folderId, root, sub.searchDepth]);
  const search = useInlineSearch(pageKey, searchScope, workspace?.id, sort, filter);

  const data = useGridData({
    workspaceId: workspace?.id, sort, filter, parentId: isRoot ? null : folderId ?? undefined, rootId: root?.id ?? null,
    subfolderDepth: sub.gridDepth, inlineSearch: search, viewMode: groupMode, enabled: isRoot || Boolean(folderId),
  });
  useSelectAllKeys(data.allIds);
  // The header counts what the navigator's row counts: the files and folders
  // directly inside, a group's members one by one (the grid folds them into
  // one tile). A root's top level is told apart from other roots only by the
  // grid's query, so with several roots the root listing keeps the grid's count.
  const countDirect = !isRoot || roots.length <= 1;
  const direct = useQuery({
    queryKey: queryKeys.directoryItemCount(workspace?.id ?? '', isRoot ? null : folderId),
    enabled: Boolean(workspace && countDirect && (isRoot || folderId)),
    queryFn: async () => {
      const db = await getDbNative();
      const filter = { workspaceId: workspace!.id, parentId: isRoot ? null : folderId };
      const [files, folders] = await Promise.all([db.count.file(filter), db.count.directory(filter)]);
      return files + folders;
    },
  });
  const shownCount = countDirect ? direct.data : data.totalCount;

  // Previous and next on the image page walk this folder's images in grid order.
  const imageIds = useMemo(() => (data.descriptors ?? []).filter((d) => d.itemType === 'image').map((d) => d.id), [data.descriptors]);
  useEffect(() => { contentListStore.getState().setContentList(folderId ?? 'root', imageIds); }, [folderId, imageIds]);

  // Selection is per view: leaving the folder clears it.
  useEffect(() => () => selectionStore.getState().clear(), [folderId]);

  const [scrollEl, setScrollEl] = useState<HTMLElement | null>(null);
  const [scrolledFar, setScrolledFar] = useState(false);
  useEffect(() => {
    if (!scrollEl) return;
    const onScroll = () => setScrolledFar(scrollEl.scrollTop > SCROLL_TOP_AFTER || scrollEl.scrollLeft > SCROLL_TOP_AFTER);
    scrollEl.addEventListener('scroll', onScroll, { passive: true });
    return () => scrollEl.removeEventListener('scroll', onScroll);
  }, [scrollEl]);

  const [hover, setHover] = useState(false);
  const selectionActive = selectionStore((s) => isBulkSelectionActive(s));
  const draft = gridDraftStore((s) => (s.scope === (folderId ?? 'workspace') ? s.patch : null));
  const gridSettings = useGridSettings(directory ? { directory } : {});

  // Only the sideways layout scrolls sideways; a stale measure during a resize must not add a bar.
  const layoutMode = draft?.layoutMode ?? gridSettings.settings.layoutMode;
  const scrollOptions = useMemo(() => ({ overflow: { x: layoutMode === 'horizontal' ? 'scroll' : 'hidden' }, scrollbars: { autoHide: 'never' } }) as const, [layoutMode]);

  if (!workspace) return null;
  if (missing) return <div className="page-pad" data-testid="folder-missing"><h2>Item not found</h2></div>;

  const title = isRoot ? (root ? rootLabel(root, roots) : 'My library') : name;
  const loading = data.isLoading || (!isRoot && !directory && dir.isLoading);
  // A folder that could not be looked up is neither missing nor empty.
  const lookupFailed = byPath.isError || dir.isError;
  const failed = data.isError || lookupFailed;
  const retry = () => { if (byPath.isError) void byPath.refetch(); if (dir.isError) void dir.refetch(); if (data.isError) void data.refetch(); };
  const openCreate = (ev: MouseEvent) => {
    contextMenuStore.getState().openMenu(<div className="folder-menu folder-menu--small" role="menu"><p className="folder-menu__note">Create here</p></div>, ev.clientX, ev.clientY, 'directory-empty-create');
  };

  return (
    <div className="folder-page" data-testid="folder-page" data-folder-id={folderId ?? 'root'} onPointerEnter={() => setHover(true)} onPointerMove={() => { if (!hover) setHover(true); }} onPointerLeave={() => setHover(false)}>
      <ScrollArea className="folder-page__scroll" options={scrollOptions} events={{ initialized: (os) => setScrollEl(os.elements().viewport) }}>
        <header className="folder-page__head">
          <h1 className="folder-page__title ellipsis" title={title}>{title}</h1>
          {shownCount !== undefined && !(loading && shownCount === 0) && !failed && <span className="folder-page__count muted" data-testid="folder-count">{shownCount.toLocaleString()} {shownCount === 1 ? 'item' : 'items'}</span>}
        </header>
        {failed && (
          <div className="folder-page__error" role="alert">
            <span>Failed to load items.</span>
            <FButton size="sm" variant="outline" text="Retry" onClick={retry} />
          </div>
        )}
        {!lookupFailed && <ItemGrid
          descriptors={data.descriptors}
          resolveItems={data.resolveItems}
          settingsScope={directory ? { directory } : {}}
          scrollElement={scrollEl}
          cacheKey={`${folderId ?? 'root'}|${search.isActive ? search.query : ''}`}
          isLoading={loading}
          contentPage
          quickPreview={quickPreview}
          recursiveBasePath={sub.gridDepth >= 1 && directory ? joinFolderPath(directory) : undefined}
          requiredCaptionFields={undefined}
          settingsDraft={draft}
          directoryContext={directoryContext}
          emptyMessage={search.isActive ? 'Nothing found :(' : 'No files inside'}
          emptyAction={search.isActive ? undefined : <FButton size="sm" variant="outline" text="Create" onClick={openCreate} />}
        />}
      </ScrollArea>
      <PreviewOverlay directoryContext={directoryContext} />
      {selectionActive
        ? <SelectionToolbar ids={data.allIds} />
        : <FloatingToolbar visible={hover} filter={filter} setFilter={setFilter} sort={sort} setSort={setSort} folderId={isRoot ? null : folderId}
            search={search} subfolderGrid={sub.inGrid} subfolderSearch={sub.inSearch} scrollTop={scrolledFar ? () => scrollEl?.scrollTo({ top: 0, left: 0, behavior: 'smooth' }) : null} />}
    </div>
  );
}

function joinFolderPath(d: Entity): string {
  const p = typeof d.path === 'string' ? d.path : '/';
  const n = typeof d.name === 'string' ? d.name : '';
  return (p.endsWith('/') ? p : p + '/') + n;
}

function FloatingToolbar({ visible, filter, setFilter, sort, setSort, folderId, search, subfolderGrid, subfolderSearch, scrollTop }: {
  visible: boolean; filter: ContentFilter; setFilter: (f: ContentFilter) => void; sort: string; setSort: (s: string) => void; folderId: string | null;
  search: ReturnType<typeof useInlineSearch>; subfolderGrid: boolean; subfolderSearch: boolean; scrollTop: (() => void) | null;
}) {
  const menuId = contextMenuStore((s) => s.menuId);
  const ownMenu = typeof menuId === 'string' && menuId.startsWith('floating-toolbar');
  const field = useRef<HTMLInputElement>(null);
  const inSearch = search.mode === 'search';
  const enter = useCallback(() => {
    search.setMode('search');
    setTimeout(() => field.current?.focus(), 80);
  }, [search]);
  const leave = useCallback(() => {
    search.setMode('general');
    search.clear();
    if (ownMenu) contextMenuStore.getState().closeMenu();
  }, [search, ownMenu]);
  useEffect(() => {
    const onKey = (ev: KeyboardEvent) => {
      if (!(ev.ctrlKey || ev.metaKey) || ev.key.toLowerCase() !== 'f') return;
      ev.preventDefault();
      if (inSearch) field.current?.focus(); else enter();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [inSearch, enter]);
  const shown = visible || ownMenu || inSearch;
  const open = (ev: MouseEvent, id: string, content: React.ReactNode) => {
    const r = (ev.currentTarget as HTMLElement).getBoundingClientRect();
    contextMenuStore.getState().openMenu(content, r.left, r.top - 8, id);
  };
  return (
    <div className={`floating-toolbar${shown ? ' is-shown' : ''}`} data-testid="floating-toolbar" role="toolbar" aria-label="Grid tools">
      {inSearch ? (
        <>
          <IconButton icon="arrowLeft" ariaLabel="Back" tooltip="Back" size="sm" onClick={leave} />
          <input ref={field} className="floating-toolbar__search" placeholder="Search..." aria-label="Search in this folder" value={search.query}
            onChange={(e) => search.setQuery(e.target.value)} onKeyDown={(e) => { if (e.key === 'Escape') { e.preventDefault(); leave(); } }} />
          {folderId && <IconButton icon="layers" ariaLabel="Show Subfolders" tooltip="Show Subfolders" size="sm" className={subfolderSearch ? 'is-active' : undefined}
            onClick={(ev) => open(ev, 'floating-toolbar-subfolder', <SubfolderMenu directoryId={folderId} />)} />}
          {search.isActive && <span className="floating-toolbar__count" data-testid="search-count">{search.resultCount.toLocaleString()}</span>}
        </>
      ) : (
        <>
          <SelectMenu<ContentFilter> ariaLabel="Filter" title="Filter" value={filter} onChange={setFilter} items={CONTENT_FILTER_OPTIONS.map((o) => ({ key: o.value, value: o.value as ContentFilter, display: o.label }))} />
          <SelectMenu<string> ariaLabel="Sort by" title="Sort by" value={sort} onChange={setSort} items={SORT_OPTIONS.map((o) => ({ key: o.value, value: o.value as string, display: o.label }))} />
          <IconButton icon="grid" ariaLabel="Grid Settings" tooltip="Grid Settings" size="sm" onClick={(ev) => open(ev, 'floating-toolbar', <ViewSettingsMenu directoryId={folderId} />)} />
          {folderId && <IconButton icon="layers" ariaLabel="Show Subfolders" tooltip="Show Subfolders" size="sm" className={subfolderGrid ? 'is-active' : undefined}
            onClick={(ev) => open(ev, 'floating-toolbar-subfolder', <SubfolderMenu directoryId={folderId} />)} />}
          <IconButton icon="search" ariaLabel="Search" tooltip={`Search (${MOD}+F)`} size="sm" onClick={enter} />
          {scrollTop && <IconButton icon="arrowUp" ariaLabel="Scroll to Top" tooltip="Scroll to Top" tooltipAnchor="top-right" size="sm" onClick={scrollTop} />}
        </>
      )}
    </div>
  );
}

function SelectionToolbar({ ids }: { ids: string[] }) {
  const count = selectionStore((s) => s.selectedIds.size);
  const locked = selectionStore((s) => s.isLocked);
  const basketOpen = contextMenuStore((s) => s.isOpen);
  if (basketOpen) return null;
  const remove = () => void trashSelection([...selectionStore.getState().selectedIds]);
  const addToCanvas = async () => {
    try {
      addImagesToCanvasFlow(canvasImagesOf(await getEntitiesByIds([...selectionStore.getState().selectedIds])));
    } catch (error) {
      logger.error('[Selection] Add to canvas failed:', error);
    }
  };
  return (
    <div className="floating-toolbar is-shown selection-toolbar" data-testid="selection-toolbar" role="toolbar" aria-label="Selection">
      <span className="selection-toolbar__badge" data-testid="selection-count">{count} selected</span>
      <SelectionAction icon="check" label="Select all" keys={`${MOD}+A`} disabled={locked} onClick={() => selectionStore.getState().setAll(ids)} />
      <SelectionAction icon="close" label="Deselect all" keys={`${MOD}+D`} disabled={locked} onClick={() => selectionStore.getState().clear()} />
      <SelectionAction icon="folder" label="Move items" disabled={locked} onClick={() => void bulkMoveWithPicker([...selectionStore.getState().selectedIds]).catch((e: unknown) => logger.error('[Selection] Move failed:', e))} />
      <SelectionAction icon="canvas" label="Add to canvas" disabled={locked} onClick={() => void addToCanvas()} />
      <IconButton icon="trash" ariaLabel="Delete" tooltip="Delete (delete)" danger size="sm" disabled={locked} onClick={remove} />
    </div>
  );
}

