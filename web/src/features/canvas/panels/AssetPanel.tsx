// "Add to canvas": the workspace's folders and their images beside the
// canvas; the chosen images are placed at the view's centre.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { getDbNative } from '../../../libs/db/facade';
import { logger } from '../../../libs/logger';
import { smallTileSize } from '../../../libs/folderSettings';
import type { Entity } from '../../../libs/schema';
import { useGridSettings } from '../../../libs/useFolderSettings';
import { IconButton } from '../../../ui/IconButton';
import { Icon } from '../../../ui/icons';
import { imageInfo } from '../editor/images';
import './panels.css';

export const ASSET_ROOT = '__canvas_asset_root__';

export interface AssetPanelProps {
  workspaceId: string;
  contentRoot: string;
  dataRoot: string;
  onCanvas: ReadonlySet<string>;
  onAdd: (images: Entity[]) => void;
  onClose: () => void;
}

type Mode = 'images' | 'folders';

/** The drag payload of images dragged from the panel onto the canvas. */
export const ASSET_DRAG_TYPE = 'application/x-lumora-canvas-images';
export interface DraggedAsset { entityId: string; width?: number; height?: number }
/** The images of a drop from the panel; anything else gives none. */
export function parseDraggedAssets(text: string): DraggedAsset[] {
  let v: unknown;
  try { v = JSON.parse(text); } catch { return []; }
  if (!Array.isArray(v)) return [];
  return v.flatMap((x): DraggedAsset[] => {
    if (!x || typeof x !== 'object' || typeof (x as DraggedAsset).entityId !== 'string') return [];
    const { entityId, width, height } = x as DraggedAsset;
    return [Number(width) > 0 && Number(height) > 0 ? { entityId, width: Number(width), height: Number(height) } : { entityId }];
  });
}
export const ASSET_PANEL_WIDTH = 360;
export const ASSET_PANEL_MIN = 280;
/**
 * The least width of canvas the editor's side panels leave: at 1280 × 800 with the application's
 * sidebars open the Outline and the selection editor left 150, the picker at 800 × 600 160 (2026-12-31).
 */
export const STAGE_ROOM = 320;
/** The width the panel opens at: its default where that leaves STAGE_ROOM of canvas, else narrower, to its minimum. */
export const openingWidth = (editorWidth: number): number =>
  editorWidth - ASSET_PANEL_WIDTH >= STAGE_ROOM ? ASSET_PANEL_WIDTH : clampPanelWidth(editorWidth - STAGE_ROOM, editorWidth);
/** The panel's width between its minimum and 80 % of the editor's width. */
export const clampPanelWidth = (w: number, editorWidth: number): number => Math.round(Math.max(ASSET_PANEL_MIN, Math.min(w, Math.max(ASSET_PANEL_MIN, editorWidth * 0.8))));

/** The folders above a folder, the top-most first (a loop in the parents ends the walk). */
export function ancestorsOf(dirs: Entity[], id: string): Entity[] {
  const byId = new Map(dirs.map((d) => [d.id, d]));
  const out: Entity[] = [];
  const seen = new Set([id]);
  for (let p = byId.get(id)?.parentId; typeof p === 'string' && byId.has(p) && !seen.has(p); p = byId.get(p)?.parentId) { seen.add(p); out.unshift(byId.get(p)!); }
  return out;
}
const byName = (a: Entity, b: Entity) => String(a.name ?? '').localeCompare(String(b.name ?? ''), undefined, { numeric: true, sensitivity: 'base' });

/** Folders matching the query with their ancestors, in tree order with depths. */
export function folderRows(dirs: Entity[], query: string): Array<{ dir: Entity; depth: number }> {
  const kids = new Map<string | null, Entity[]>();
  const ids = new Set(dirs.map((d) => d.id));
  for (const d of dirs) { const p = typeof d.parentId === 'string' && ids.has(d.parentId) ? d.parentId : null; kids.set(p, [...(kids.get(p) ?? []), d]); }
  const q = query.trim().toLowerCase();
  const keep = new Set<string>();
  if (q) {
    const parent = new Map(dirs.map((d) => [d.id, typeof d.parentId === 'string' ? d.parentId : null]));
    for (const d of dirs) if (String(d.name ?? '').toLowerCase().includes(q)) { let cur: string | null = d.id; while (cur && !keep.has(cur)) { keep.add(cur); cur = parent.get(cur) ?? null; } }
  }
  const out: Array<{ dir: Entity; depth: number }> = [];
  const walk = (p: string | null, depth: number) => { for (const d of [...(kids.get(p) ?? [])].sort(byName)) { if (q && !keep.has(d.id)) continue; out.push({ dir: d, depth }); walk(d.id, depth + 1); } };
  walk(null, 0);
  return out;
}

export function AssetPanel({ workspaceId, contentRoot, dataRoot, onCanvas, onAdd, onClose }: AssetPanelProps) {
  const [dirs, setDirs] = useState<Entity[] | null>(null);
  const [images, setImages] = useState<Entity[]>([]);
  const [failed, setFailed] = useState(false);
  const [folder, setFolder] = useState<string | null>(null);
  const [query, setQuery] = useState('');
  const [mode, setMode] = useState<Mode>('images');
  const [picked, setPicked] = useState<Set<string>>(new Set());
  const [viewSelected, setViewSelected] = useState(false);
  const [width, setWidth] = useState(ASSET_PANEL_WIDTH);
  const [showAncestors, setShowAncestors] = useState(false);
  const panel = useRef<HTMLElement>(null);
  const editorWidth = () => panel.current?.parentElement?.getBoundingClientRect().width ?? window.innerWidth;
  useLayoutEffect(() => { if (panel.current?.parentElement) setWidth(openingWidth(editorWidth())); }, []); // eslint-disable-line react-hooks/exhaustive-deps
  const resizeBy = (dx: number) => setWidth((w) => clampPanelWidth(w + dx, editorWidth()));
  const startResize = (e: React.PointerEvent) => {
    e.preventDefault();
    const from = e.clientX;
    const start = width;
    const move = (m: PointerEvent) => setWidth(clampPanelWidth(start + m.clientX - from, editorWidth()));
    const up = () => { window.removeEventListener('pointermove', move); window.removeEventListener('pointerup', up); window.removeEventListener('pointercancel', up); };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    window.addEventListener('pointercancel', up);
  };

  useEffect(() => {
    let live = true;
    void (async () => {
      try {
        const db = await getDbNative();
        const [d, i] = await Promise.all([db.get.many.directory({ workspaceId }), db.get.many.image({ workspaceId })]);
        if (live) { setDirs(d); setImages(i); }
      } catch (error) {
        logger.warn('[Canvas] Failed to read folders for the asset panel:', error);
        if (live) { setDirs([]); setFailed(true); }
      }
    })();
    return () => { live = false; };
  }, [workspaceId]);

  // an image whose parent is no known folder sits at the top level of its root
  const dirIds = useMemo(() => new Set((dirs ?? []).map((d) => d.id)), [dirs]);
  const placeOf = (i: Entity) => (typeof i.parentId === 'string' && dirIds.has(i.parentId) ? i.parentId : ASSET_ROOT);
  const countIn = useMemo(() => {
    const m = new Map<string, number>();
    for (const i of images) { const p = placeOf(i); m.set(p, (m.get(p) ?? 0) + 1); }
    return m;
  }, [images, dirIds]); // eslint-disable-line react-hooks/exhaustive-deps
  const chooseFolder = (id: string | null) => { setFolder(id); setQuery(''); setViewSelected(false); setShowAncestors(false); };
  const q = query.trim().toLowerCase();
  const shown = viewSelected
    ? images.filter((i) => picked.has(i.id)).sort(byName)
    : folder !== null
      ? images.filter((i) => placeOf(i) === folder && (!q || String(i.name ?? '').toLowerCase().includes(q))).sort(byName)
      : q && mode === 'images' ? images.filter((i) => String(i.name ?? '').toLowerCase().includes(q)).sort(byName) : null;
  // the tiles follow the shown folder's grid settings (else the workspace's)
  const folderEntity = folder !== null && folder !== ASSET_ROOT ? dirs?.find((d) => d.id === folder) ?? null : null;
  const tile = smallTileSize(useGridSettings({ directory: folderEntity }).settings.imageSize);
  const folderName = folder === ASSET_ROOT ? 'My library' : String(dirs?.find((d) => d.id === folder)?.name ?? '');
  const empty = viewSelected ? 'No images selected' : q ? 'No images match your search' : folder === ASSET_ROOT ? 'No images at the root of My library' : 'No images in this folder';
  const toggle = (id: string) => setPicked((p) => { const n = new Set(p); if (n.has(id)) n.delete(id); else n.add(id); return n; });
  const add = () => { onAdd(images.filter((i) => picked.has(i.id))); setPicked(new Set()); setViewSelected(false); };

  return (
    <aside ref={panel} className="canvas-side canvas-assets" aria-label="Add to canvas" data-testid="canvas-assets" style={{ width }}
      onKeyDown={(e) => {
        const mod = e.ctrlKey || e.metaKey;
        // Ctrl+A adds what is shown: images picked in other folders stay picked.
        if (mod && e.key.toLowerCase() === 'a' && shown && !(e.target as HTMLElement).matches('input')) { e.preventDefault(); e.stopPropagation(); setPicked((p) => new Set([...p, ...shown.map((i) => i.id)])); }
        else if (mod && e.key.toLowerCase() === 'd') { e.preventDefault(); e.stopPropagation(); setPicked(new Set()); }
        else if (e.key === 'Escape' && viewSelected) { e.stopPropagation(); setViewSelected(false); }
      }}>
      <header className="canvas-side-head">
        <h2>Add to canvas</h2>
        <IconButton icon="close" tooltip="Close" tooltipAnchor="bottom" onClick={onClose} />
      </header>
      <div className="canvas-assets-bar">
        {(folder !== null || viewSelected) && <button type="button" className="canvas-chip" onClick={() => chooseFolder(null)}><Icon name="chevronLeft" size={12} /> Folders</button>}
        {viewSelected ? <strong className="canvas-assets-crumb">Selected images</strong> : folder !== null && (() => {
          const above = folder === ASSET_ROOT ? [] : ancestorsOf(dirs ?? [], folder);
          const hidden = above.length > 1 && !showAncestors;
          return (
            <nav className="canvas-assets-crumbs" aria-label="Breadcrumbs">
              <button type="button" className="canvas-crumb" onClick={() => chooseFolder(null)}>All</button>
              {hidden ? <><span aria-hidden="true">/</span><button type="button" className="canvas-crumb" aria-label="Show ancestors" title="Show ancestors" onClick={() => setShowAncestors(true)}>…</button></> : null}
              {(hidden ? above.slice(-1) : above).map((d) => <span key={d.id} className="canvas-crumb-part"><span aria-hidden="true">/</span><button type="button" className="canvas-crumb" title={String(d.name ?? '')} onClick={() => chooseFolder(d.id)}>{String(d.name ?? '')}</button></span>)}
              <span aria-hidden="true">/</span><span className="canvas-assets-crumb" title={folderName} aria-current="page">{folderName}</span>
            </nav>
          );
        })()}
      </div>
      {!viewSelected && (
        <div className="canvas-assets-search">
          <input type="search" aria-label={folder === null && mode === 'folders' ? 'Search folders...' : 'Search images...'} placeholder={folder === null && mode === 'folders' ? 'Search folders...' : 'Search images...'} value={query} onChange={(e) => setQuery(e.target.value)} />
          {folder === null && (
            <span className="canvas-pop-row" role="group" aria-label="Search mode">
              {(['images', 'folders'] as const).map((m) => <button key={m} type="button" className="canvas-chip" aria-pressed={mode === m} onClick={() => setMode(m)}>{m === 'images' ? 'Images' : 'Folders'}</button>)}
            </span>
          )}
        </div>
      )}
      <div className="canvas-assets-body">
        {dirs === null && <p className="canvas-side-empty" role="status">Loading folders…</p>}
        {failed && <p className="canvas-side-empty" role="alert">Could not read the library's folders.</p>}
        {dirs && !shown && (
          <ul className="canvas-assets-folders" aria-label="Folders">
            <li><button type="button" onClick={() => chooseFolder(ASSET_ROOT)}><Icon name="library" size={14} /><span>My library</span><span className="canvas-assets-count">{countIn.get(ASSET_ROOT) ?? 0}</span></button></li>
            {folderRows(dirs, mode === 'folders' ? query : '').map(({ dir, depth }) => (
              <li key={dir.id}><button type="button" style={{ paddingLeft: 8 + depth * 14 }} onClick={() => chooseFolder(dir.id)}><Icon name="folder" size={14} /><span title={String(dir.name ?? '')}>{String(dir.name ?? '')}</span><span className="canvas-assets-count">{countIn.get(dir.id) ?? 0}</span></button></li>
            ))}
          </ul>
        )}
        {shown && shown.length === 0 && <p className="canvas-side-empty">{empty}</p>}
        {shown && shown.length > 0 && (
          <div className="canvas-assets-grid" role="listbox" aria-label="Images" aria-multiselectable="true" style={{ gridTemplateColumns: `repeat(auto-fill, minmax(min(${tile}px, 100%), 1fr))` }}>
            {shown.map((i) => {
              const info = imageInfo(i, contentRoot, dataRoot);
              return (
                <button key={i.id} type="button" role="option" aria-selected={picked.has(i.id)} className="canvas-assets-tile" title={String(i.name ?? '')} onClick={() => toggle(i.id)}
                  draggable onDragStart={(e) => {
                    // a picked tile carries every picked image, another only itself
                    const list = picked.has(i.id) ? images.filter((x) => picked.has(x.id)) : [i];
                    const payload: DraggedAsset[] = list.map((x) => ({ entityId: x.id, ...(Number(x.width) > 0 ? { width: Number(x.width), height: Number(x.height) } : {}) }));
                    e.dataTransfer.setData(ASSET_DRAG_TYPE, JSON.stringify(payload));
                    e.dataTransfer.effectAllowed = 'copy';
                  }}>
                  {info.thumbnailUrl && <img src={info.thumbnailUrl} alt="" draggable={false} loading="lazy" />}
                  <span className="canvas-assets-name">{String(i.name ?? '')}</span>
                  {onCanvas.has(i.id) && <span className="canvas-assets-on">On canvas</span>}
                </button>
              );
            })}
          </div>
        )}
      </div>
      <div className="canvas-assets-resize" role="separator" aria-orientation="vertical" aria-label="Resize panel" aria-valuenow={width} aria-valuemin={ASSET_PANEL_MIN} tabIndex={0}
        onPointerDown={startResize}
        onKeyDown={(e) => { if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') { e.preventDefault(); resizeBy(e.key === 'ArrowLeft' ? -20 : 20); } }} />
      <footer className="canvas-side-foot canvas-assets-foot">
        <span className="canvas-pop-hint">{picked.size} selected</span>
        {!viewSelected && picked.size > 0 && <button type="button" className="canvas-chip" onClick={() => setViewSelected(true)}>View Selected</button>}
        {viewSelected && <button type="button" className="canvas-chip" onClick={() => setPicked(new Set())}>Deselect All</button>}
        <button type="button" className="canvas-chip canvas-primary" disabled={picked.size === 0} onClick={add}>Add to Canvas</button>
      </footer>
    </aside>
  );
}
