// One folder (or a root's top level) as a page of tiles, with the floating
// toolbar, the selection toolbar and the inline search.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useMemo, useState, type MouseEvent } from 'react';
import { getDbNative } from '../../libs/db/facade';
import { queryKeys } from '../../libs/db/queryKeys';
import { invalidateKind } from '../../libs/db/invalidate';
import { parseRoots, rootLabel } from '../../libs/roots';
import type { Entity } from '../../libs/schema';
import { contextMenuStore } from '../../stores/contextMenuStore';
import { isBulkSelectionActive, selectionStore } from '../../stores/selectionStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { ScrollArea } from '../../ui/ScrollArea';
import { FButton } from '../../ui/controls';
import { ItemGrid } from '../grid';
import { useGridSettings } from '../../libs/useFolderSettings';
import { useGridData } from '../grid';
import { gridDraftStore, useDirectory, useGroupViewMode } from './menus';
import { folderPageKey, parseDirectoryPreferences, subfolderSettings, useInlineSearch, usePageFilterSort, useSelectAllKeys } from './pageState';
import { contentListStore } from '../viewer';
import { PreviewOverlay } from '../viewer';
import { LoadFailed } from './GridPage';
import { FloatingToolbar, SelectionToolbar, useScrolledFar } from './toolbars';
import './folder.css';
import { formatCount } from '../../libs/format';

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
  const scrolledFar = useScrolledFar(scrollEl);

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
          {shownCount !== undefined && !(loading && shownCount === 0) && !failed && <span className="folder-page__count muted" data-testid="folder-count">{formatCount(shownCount)} {shownCount === 1 ? 'item' : 'items'}</span>}
        </header>
        {failed && <LoadFailed onRetry={retry} />}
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
        ? <SelectionToolbar context="content" ids={data.allIds} />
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
