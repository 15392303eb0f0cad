// The image and canvas picker: folders on the left (the shared folder tree),
// the chosen folder's images or canvases on the right, a workspace-wide
// search by name, recent picks, and one or several chosen at once.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from 'react';
import { getDbNative } from '../../libs/db/facade';
import { joinPath } from '../../libs/db/paths';
import { queryKeys } from '../../libs/db/queryKeys';
import { useDbQuery } from '../../libs/db/useDb';
import { canvasFlatThumbnailUrl, rootLabel, thumbnailUrl, type RootEntry } from '../../libs/roots';
import type { Entity } from '../../libs/schema';
import { logger } from '../../libs/logger';
import { useContentRoots } from '../../libs/useContentRoots';
import { useAppStore } from '../../stores/appStore';
import { contextMenuStore } from '../../stores/contextMenuStore';
import { overlayStack } from '../../stores/overlayStack';
import { selectionStore } from '../../stores/selectionStore';
import { dataRootOf, workspaceStore } from '../../stores/workspaceStore';
import { FButton } from '../../ui/controls';
import { IconButton } from '../../ui/IconButton';
import { Icon } from '../../ui/icons';
import { MenuItem } from '../../frame/ContextMenuHost';
import { useFolderPickerTree } from './FolderPicker';
import { getEntitiesByIds } from '../../libs/db/operations';
import { TreeRow } from '../tree/TreeRow';
import { ancestorIds, buildTreeMaps, type NavTreeNode } from '../tree/treeModel';
import { useFocusTrap } from '../items/dialogs';
import { CreateCanvasForm, CreateFolderForm, type CreatedItem } from '../items/forms';
import { displayName } from '../items/itemCommands';

export type PickerMode = 'image' | 'canvas';
export interface PickedImage { entityId: string; width: number; height: number }

export interface AssetPickerProps {
  mode: PickerMode;
  multiSelect?: boolean;
  renderBadge?: (entity: Entity, selected: boolean) => ReactNode;
  persistKey?: string;
  initialFolderId?: string | null;
  title?: string;
  confirmLabel?: string;
  onSelect?: (entity: Entity) => void;
  onSelectMulti?: (images: PickedImage[]) => void;
  onClose: () => void;
}

const RECENT_KEYS: Record<PickerMode, string> = { image: 'recentImagePicks', canvas: 'recentCanvasPicks' };
const RECENT_MAX = 8;
const NO_IDS: string[] = [];
const noun = (mode: PickerMode) => (mode === 'canvas' ? 'canvases' : 'images');
const nameOf = (e: Entity) => (e.fileType === 'canvas' ? displayName(e) : String(e.name ?? ''));
const size = (v: unknown) => (typeof v === 'number' && v > 0 ? v : 400);

interface Place { folderId: string | null; rootId: string | null; scrollTop: number }

function usePlace(persistKey: string | undefined, initialFolderId: string | null | undefined): [Place, (p: Place) => void] {
  const stored = useAppStore((s) => (persistKey ? (s.data[persistKey] as Place | undefined) : undefined));
  const [place, setPlace] = useState<Place>(() => ({ folderId: stored?.folderId ?? initialFolderId ?? null, rootId: stored?.rootId ?? null, scrollTop: stored?.scrollTop ?? 0 }));
  const set = (p: Place) => {
    setPlace(p);
    if (persistKey) useAppStore.getState().setData(persistKey, p);
  };
  return [place, set];
}

function pushRecentPick(mode: PickerMode, workspaceId: string, id: string): void {
  const key = RECENT_KEYS[mode];
  const map = (useAppStore.getState().data[key] as Record<string, string[]> | undefined) ?? {};
  const list = [id, ...(map[workspaceId] ?? []).filter((x) => x !== id)].slice(0, RECENT_MAX);
  useAppStore.getState().setData(key, { ...map, [workspaceId]: list });
}

export function AssetPicker(p: AssetPickerProps) {
  const ws = workspaceStore((s) => s.workspace);
  const wsId = ws?.id ?? '';
  const dataRoot = ws ? dataRootOf(ws) : '';
  const roots = useContentRoots();
  const multi = Boolean(p.multiSelect);
  const kind = noun(p.mode);
  const title = p.title ?? (multi ? 'Folders' : p.mode === 'canvas' ? 'Add to canvas' : 'Pick an image');
  const confirmLabel = p.confirmLabel ?? (multi || p.mode === 'canvas' ? 'Add to Canvas' : 'Select');
  const tree = useFolderPickerTree({ workspaceId: wsId, roots, showCanvases: p.mode === 'canvas', countImages: p.mode === 'image' });
  const maps = useMemo(() => buildTreeMaps(tree.allDirectories, []), [tree.allDirectories]);
  const [place, setPlace] = usePlace(p.persistKey, p.initialFolderId);
  const [text, setText] = useState('');
  const [chosen, setChosen] = useState<Entity | null>(null);
  const [viewing, setViewing] = useState(false);
  const picked = selectionStore((s) => s.selectedIds);
  const ref = useRef<HTMLDivElement>(null);
  const search = useRef<HTMLInputElement>(null);
  const grid = useRef<HTMLDivElement>(null);
  useFocusTrap(ref);
  useEffect(() => { search.current?.focus(); }, []);

  // The picker has the selection to itself while open.
  useEffect(() => {
    if (!multi) return undefined;
    const s = selectionStore.getState();
    s.clear();
    s.setPickerMode(true);
    return () => { const t = selectionStore.getState(); t.clear(); t.setPickerMode(false); };
  }, [multi]);

  // The way to the starting folder opens once.
  const opened = useRef(false);
  useEffect(() => {
    if (opened.current || !tree.loaded || !place.folderId) return;
    opened.current = true;
    const open = new Set(tree.expandedIds);
    for (const a of ancestorIds(maps, place.folderId)) open.add(a);
    tree.setExpandedIds(open);
  }, [tree, maps, place.folderId]);

  const shownRoot = place.rootId ?? roots[0]?.id ?? null;
  const primary = roots[0]?.id ?? wsId;
  const items = useDbQuery<Entity[]>({
    queryKey: (p.mode === 'canvas' ? queryKeys.canvasPicker : queryKeys.assetPicker)(wsId, place.folderId ?? `root:${shownRoot ?? ''}`),
    queryFn: async (db) => {
      const filter = place.folderId ? { workspaceId: wsId, parentId: place.folderId } : { workspaceId: wsId, parentId: null };
      const list = p.mode === 'canvas' ? await db.get.many.canvas(filter) : await db.get.many.image(filter);
      return place.folderId ? list : list.filter((e) => (e.rootId || primary) === shownRoot);
    },
    enabled: Boolean(wsId),
  });
  const q = text.trim().toLowerCase();
  const everything = useDbQuery<Entity[]>({
    queryKey: (p.mode === 'canvas' ? queryKeys.canvasPickerAll : queryKeys.assetPickerAll)(wsId),
    queryFn: (db) => (p.mode === 'canvas' ? db.get.many.canvas({ workspaceId: wsId }) : db.get.many.image({ workspaceId: wsId })),
    enabled: Boolean(wsId) && q !== '',
  });
  const shown = useMemo(() => {
    const list = q ? (everything.data ?? []).filter((e) => nameOf(e).toLowerCase().includes(q)) : items.data ?? [];
    return list.filter((e) => !e.deletedAt).sort((a, b) => nameOf(a).localeCompare(nameOf(b)));
  }, [q, everything.data, items.data]);
  const loading = q ? everything.isLoading : items.isLoading;

  const recentIds = useAppStore((s) => ((s.data[RECENT_KEYS[p.mode]] as Record<string, string[]> | undefined)?.[wsId]) ?? NO_IDS);
  const recent = useDbQuery<Entity[]>({
    queryKey: queryKeys.recentPicks(wsId, p.mode, recentIds.join(',')),
    queryFn: async (db) => (await Promise.all(recentIds.map((id) => db.get.any(id).catch(() => null)))).filter((e): e is Entity => Boolean(e) && !(e as Entity).deletedAt),
    enabled: !multi && recentIds.length > 0,
  });

  const choosePlace = (folderId: string | null, rootId: string | null) => {
    setPlace({ folderId, rootId, scrollTop: 0 });
    setChosen(null);
    if (grid.current) grid.current.scrollTop = 0;
  };

  // The grid's scroll position is kept 300 ms after the last scroll, and put back once.
  const restored = useRef(false);
  useEffect(() => {
    if (restored.current || loading || !grid.current) return;
    restored.current = true;
    const top = place.scrollTop;
    requestAnimationFrame(() => requestAnimationFrame(() => { if (grid.current) grid.current.scrollTop = top; }));
  }, [loading, place.scrollTop]);
  const scrollTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => { if (scrollTimer.current) clearTimeout(scrollTimer.current); }, []);
  const onScroll = () => {
    if (!p.persistKey) return;
    if (scrollTimer.current) clearTimeout(scrollTimer.current);
    scrollTimer.current = setTimeout(() => setPlace({ ...place, scrollTop: grid.current?.scrollTop ?? 0 }), 300);
  };

  const toggle = (e: Entity) => {
    const s = selectionStore.getState();
    const next = new Set(s.selectedIds);
    if (next.has(e.id)) next.delete(e.id); else next.add(e.id);
    s.setAll([...next]);
  };
  const pick = (e: Entity) => (multi ? toggle(e) : setChosen(e));

  const confirm = () => {
    if (multi) {
      const ids = [...picked];
      if (ids.length === 0) return;
      // Images picked in other folders are read too, not only the shown ones.
      void getEntitiesByIds([...ids].sort()).then((rows) => {
        const byId = new Map(rows.map((e) => [e.id, e]));
        const images = ids.map((id) => byId.get(id)).filter((e): e is Entity => Boolean(e) && !e!.deletedAt).map((e) => ({ entityId: e.id, width: size(e.width), height: size(e.height) }));
        selectionStore.getState().clear();
        p.onSelectMulti?.(images);
        p.onClose();
      }, (error: unknown) => logger.error('[Picker] Failed to read the selected images:', error));
      return;
    }
    if (!chosen) return;
    pushRecentPick(p.mode, wsId, chosen.id);
    p.onSelect?.(chosen);
    p.onClose();
  };

  const onKeyDown = (e: ReactKeyboardEvent) => {
    const mod = e.ctrlKey || e.metaKey;
    if (multi && mod && (e.key === 'a' || e.key === 'A') && !(e.target instanceof HTMLInputElement && e.target.value)) {
      e.preventDefault();
      // Adds the shown tiles: images picked in other folders stay picked.
      const st = selectionStore.getState();
      st.setAll([...new Set([...st.selectedIds, ...shown.map((x) => x.id)])]);
      return;
    }
    if (multi && mod && (e.key === 'd' || e.key === 'D')) { e.preventDefault(); selectionStore.getState().clear(); return; }
    if (e.key === 'Escape' && viewing) { e.preventDefault(); e.stopPropagation(); setViewing(false); return; }
    if (e.key === 'Escape' && !(e.target instanceof HTMLInputElement && e.target.value)) { e.preventDefault(); e.stopPropagation(); p.onClose(); }
  };

  // Canvas mode: a new folder or canvas where the user is, through the usual
  // create forms; a new canvas is chosen at once.
  const closeMenu = () => contextMenuStore.getState().closeMenu();
  const createIn = (what: 'folder' | 'canvas', x: number, y: number, folder: Entity | null, rootId: string | null) => {
    const path = folder ? joinPath(String(folder.path ?? '/'), String(folder.name ?? '')) : '/';
    const done = (item: CreatedItem) => {
      closeMenu();
      if (what === 'folder') return;
      void getDbNative().then((db) => db.get.any(item.id)).then((e) => {
        if (!e) return;
        choosePlace(folder?.id ?? null, rootId);
        setChosen(e as Entity);
        void items.refetch();
      }).catch(() => undefined);
    };
    const form = what === 'folder'
      ? <CreateFolderForm path={path} rootId={rootId} onSuccess={done} onCancel={closeMenu} />
      : <CreateCanvasForm path={path} rootId={rootId} onSuccess={done} onCancel={closeMenu} />;
    contextMenuStore.getState().openMenu(<div className="menu-form">{form}</div>, x, y, `asset-picker-create-${what}`);
  };
  const createMenu = (x: number, y: number, folder: Entity | null, rootId: string | null) => {
    contextMenuStore.getState().openMenu(
      <div className="item-menu">
        <MenuItem text="New folder" onSelect={() => createIn('folder', x, y, folder, rootId)} />
        <MenuItem text="New canvas" onSelect={() => createIn('canvas', x, y, folder, rootId)} />
      </div>, x, y, 'asset-picker-create',
    );
  };
  const createActions = (folder: Entity | null, rootId: string | null, label: string) => (p.mode !== 'canvas' ? undefined : (
    <IconButton icon="plus" size="xs" tooltip="Create new" ariaLabel={`Create new in ${label}`}
      onClick={(ev) => { ev.stopPropagation(); createMenu(ev.clientX, ev.clientY, folder, rootId); }} />
  ));
  const placeFolder = place.folderId ? tree.allDirectories.find((d) => d.id === place.folderId) ?? null : null;

  const thumb = (e: Entity) => (!dataRoot ? '' : e.fileType === 'canvas' ? canvasFlatThumbnailUrl(dataRoot, e.id) : thumbnailUrl(dataRoot, e.id));
  const isChosen = (e: Entity) => (multi ? picked.has(e.id) : chosen?.id === e.id);
  const tile = (e: Entity, small = false) => {
    const on = isChosen(e);
    return (
      <button key={e.id} type="button" className={`asset-tile${small ? ' asset-tile--small' : ''}${on ? ' is-selected' : ''}`} aria-pressed={on}
        title={nameOf(e)} onClick={() => pick(e)} onDoubleClick={() => { if (!multi) { setChosen(e); pushRecentPick(p.mode, wsId, e.id); p.onSelect?.(e); p.onClose(); } }}>
        <span className="asset-tile__thumb"><img src={thumb(e)} alt="" loading="lazy" onError={(ev) => { ev.currentTarget.style.visibility = 'hidden'; }} /></span>
        <span className="asset-tile__name ellipsis">{nameOf(e)}</span>
        {p.renderBadge ? p.renderBadge(e, on) : on && <span className="asset-tile__pill">Selected</span>}
      </button>
    );
  };

  const renderItem = (node: NavTreeNode, depth: number) => {
    if (node.type === 'root') {
      const r = node.root as RootEntry;
      return (
        <TreeRow depth={depth} label={rootLabel(r, roots)} icon={<Icon name="hardDrive" size={16} />} expandable={node.hasTreeChildren} expanded={node.expanded}
          onToggle={() => tree.toggleExpand(r.id, true)} onSelect={() => choosePlace(null, r.id)} selected={!place.folderId && shownRoot === r.id} testId="asset-picker-root"
          actions={createActions(null, r.id, rootLabel(r, roots))}>
          {rootLabel(r, roots)}
        </TreeRow>
      );
    }
    const e = node.data;
    const canvas = node.type === 'canvas';
    const label = canvas ? displayName(e) : String(e.name ?? '');
    return (
      <TreeRow depth={depth} label={label} icon={<Icon name={canvas ? 'canvas' : node.expanded ? 'folderOpen' : 'folder'} size={16} />} expandable={node.hasTreeChildren} expanded={node.expanded}
        onToggle={() => tree.toggleExpand(e.id)} onSelect={() => (canvas ? setChosen(e) : choosePlace(e.id, e.rootId ?? null))}
        selected={canvas ? chosen?.id === e.id : place.folderId === e.id} badge={node.childCount && node.childCount > 0 ? node.childCount : undefined} testId="asset-picker-folder"
        actions={canvas ? undefined : createActions(e, e.rootId ?? null, label)}>
        {label}
      </TreeRow>
    );
  };

  return (
    <div ref={ref} className="item-dialog__panel asset-picker" role="dialog" aria-modal="true" aria-label={title} data-testid="asset-picker" onKeyDown={onKeyDown}>
      <nav className="asset-picker__nav" aria-label={title}>
        <h2 className="item-dialog__title ellipsis">{title}</h2>
        <div className="field-box">
          <input ref={search} aria-label={`Search all ${kind}`} placeholder="Search all..." value={text}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Escape' && text) { e.preventDefault(); e.stopPropagation(); setText(''); }
              if (e.key === 'Enter' && !multi && chosen) { e.preventDefault(); confirm(); }
            }} />
        </div>
        <div className="asset-picker__tree" role="group" aria-label="Folders">
          {tree.isLoading ? <span className="spinner" aria-label="Loading" /> : tree.nodes.map((n) => <div key={n.id}>{renderItem(n, n.depth ?? 0)}</div>)}
        </div>
      </nav>
      <section className="asset-picker__content" aria-label={kind}>
        {!multi && !q && (recent.data?.length ?? 0) > 0 && (
          <div className="asset-picker__recent" data-testid="asset-picker-recent">
            <div className="asset-picker__heading">Recent</div>
            <div className="asset-picker__strip">{recent.data!.map((e) => tile(e, true))}</div>
          </div>
        )}
        <div ref={grid} className="asset-picker__grid" onScroll={onScroll}>
          {loading && <span className="spinner" aria-label="Loading" />}
          {!loading && shown.length === 0 && (
            <div className="asset-picker__empty">
              <p className="item-dialog__text">{q ? `No ${kind} match your search` : `No ${kind} in this folder`}</p>
              {!q && p.mode === 'canvas' && (
                <FButton size="sm" variant="outline" text="New canvas" onClick={(ev) => createIn('canvas', ev.clientX, ev.clientY, placeFolder, placeFolder ? (placeFolder.rootId as string | null) ?? null : shownRoot)} />
              )}
            </div>
          )}
          {shown.map((e) => tile(e))}
        </div>
        <div className="asset-picker__toolbar">
          <span className="asset-picker__chosen ellipsis">{multi ? `${picked.size} selected` : chosen ? nameOf(chosen) : ''}</span>
          {multi
            ? <FButton variant="outline" text="View Selected" disabled={picked.size === 0} onClick={() => setViewing(true)} />
            : <FButton variant="outline" text="Cancel" onClick={p.onClose} />}
          <FButton variant="primary" text={confirmLabel} disabled={multi ? picked.size === 0 : !chosen} onClick={confirm} />
        </div>
      </section>
      {multi && viewing && <SelectedPanel tile={tile} confirmLabel={confirmLabel} onBack={() => setViewing(false)} onConfirm={confirm} />}
    </div>
  );
}

/** The images picked so far, over the dialog, with the way back and the confirm button. */
function SelectedPanel({ tile, confirmLabel, onBack, onConfirm }: { tile: (e: Entity) => ReactNode; confirmLabel: string; onBack: () => void; onConfirm: () => void }) {
  const version = selectionStore((s) => s.selectionVersion);
  const picked = selectionStore((s) => s.selectedIds);
  const ids = useMemo(() => [...picked].sort(), [picked]);
  const rows = useDbQuery<Entity[]>({
    queryKey: queryKeys.assetPickerSelected(version),
    queryFn: () => getEntitiesByIds(ids),
    enabled: ids.length > 0,
    keepPreviousData: true,
  });
  const shown = ids.length === 0 ? [] : (rows.data ?? []).filter((e) => picked.has(e.id)).sort((a, b) => nameOf(a).localeCompare(nameOf(b)));
  const back = useRef<HTMLButtonElement>(null);
  useEffect(() => { back.current?.focus(); }, []);
  return (
    <div className="asset-picker__selected" data-testid="asset-picker-selected" role="region" aria-label="Selected images">
      <div className="asset-picker__selected-head">
        <FButton ref={back} variant="ghost" size="sm" text="Back" onClick={onBack} />
        <span className="asset-picker__chosen">{picked.size} selected</span>
        <FButton variant="outline" size="sm" text="Deselect All" disabled={picked.size === 0} onClick={() => selectionStore.getState().clear()} />
        <FButton variant="primary" size="sm" text={confirmLabel} disabled={picked.size === 0} onClick={onConfirm} />
      </div>
      <div className="asset-picker__grid">
        {shown.length === 0 ? <p className="item-dialog__text">No images selected</p> : shown.map((e) => tile(e))}
      </div>
    </div>
  );
}

export function openCanvasPicker(o: { title: string; onSelect: (canvas: Entity) => void }): void {
  const close = () => overlayStack.getState().pop();
  overlayStack.getState().push(<AssetPicker mode="canvas" title={o.title} persistKey="canvasPickerPlace" onClose={close} onSelect={o.onSelect} />);
}

export function openImagePicker(o: { title?: string; initialFolderId?: string | null; onSelect: (image: Entity) => void }): void {
  const close = () => overlayStack.getState().pop();
  overlayStack.getState().push(<AssetPicker mode="image" title={o.title} initialFolderId={o.initialFolderId} persistKey="imagePickerPlace" onClose={close} onSelect={o.onSelect} />);
}
