// "Add to canvas": the workspace's folders and their images beside the
// canvas; the chosen images are placed at the view's centre.
import { useEffect, useMemo, useState } from 'react';
import { getDbNative } from '../../../libs/db/facade';
import { logger } from '../../../libs/logger';
import type { Entity } from '../../../libs/schema';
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
  const chooseFolder = (id: string | null) => { setFolder(id); setQuery(''); setViewSelected(false); };
  const q = query.trim().toLowerCase();
  const shown = viewSelected
    ? images.filter((i) => picked.has(i.id)).sort(byName)
    : folder !== null
      ? images.filter((i) => placeOf(i) === folder && (!q || String(i.name ?? '').toLowerCase().includes(q))).sort(byName)
      : q && mode === 'images' ? images.filter((i) => String(i.name ?? '').toLowerCase().includes(q)).sort(byName) : null;
  const folderName = folder === ASSET_ROOT ? 'My library' : String(dirs?.find((d) => d.id === folder)?.name ?? '');
  const empty = viewSelected ? 'No images selected' : q ? 'No images match your search' : folder === ASSET_ROOT ? 'No images at the root of My library' : 'No images in this folder';
  const toggle = (id: string) => setPicked((p) => { const n = new Set(p); if (n.has(id)) n.delete(id); else n.add(id); return n; });
  const add = () => { onAdd(images.filter((i) => picked.has(i.id))); setPicked(new Set()); setViewSelected(false); };

  return (
    <aside className="canvas-side canvas-assets" aria-label="Add to canvas" data-testid="canvas-assets"
      onKeyDown={(e) => {
        const mod = e.ctrlKey || e.metaKey;
        if (mod && e.key.toLowerCase() === 'a' && shown && !(e.target as HTMLElement).matches('input')) { e.preventDefault(); e.stopPropagation(); setPicked(new Set(shown.map((i) => i.id))); }
        else if (mod && e.key.toLowerCase() === 'd') { e.preventDefault(); e.stopPropagation(); setPicked(new Set()); }
        else if (e.key === 'Escape' && viewSelected) { e.stopPropagation(); setViewSelected(false); }
      }}>
      <header className="canvas-side-head">
        <h2>Add to canvas</h2>
        <IconButton icon="close" tooltip="Close" tooltipAnchor="bottom" onClick={onClose} />
      </header>
      <div className="canvas-assets-bar">
        {(folder !== null || viewSelected) && <button type="button" className="canvas-chip" onClick={() => chooseFolder(null)}><Icon name="chevronLeft" size={12} /> Folders</button>}
        {viewSelected ? <strong className="canvas-assets-crumb">Selected images</strong> : folder !== null && <span className="canvas-assets-crumb" title={folderName}>All / {folderName}</span>}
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
          <div className="canvas-assets-grid" role="listbox" aria-label="Images" aria-multiselectable="true">
            {shown.map((i) => {
              const info = imageInfo(i, contentRoot, dataRoot);
              return (
                <button key={i.id} type="button" role="option" aria-selected={picked.has(i.id)} className="canvas-assets-tile" title={String(i.name ?? '')} onClick={() => toggle(i.id)}>
                  {info.thumbnailUrl && <img src={info.thumbnailUrl} alt="" draggable={false} loading="lazy" />}
                  <span className="canvas-assets-name">{String(i.name ?? '')}</span>
                  {onCanvas.has(i.id) && <span className="canvas-assets-on">On canvas</span>}
                </button>
              );
            })}
          </div>
        )}
      </div>
      <footer className="canvas-side-foot canvas-assets-foot">
        <span className="canvas-pop-hint">{picked.size} selected</span>
        {!viewSelected && picked.size > 0 && <button type="button" className="canvas-chip" onClick={() => setViewSelected(true)}>View Selected</button>}
        {viewSelected && <button type="button" className="canvas-chip" onClick={() => setPicked(new Set())}>Deselect All</button>}
        <button type="button" className="canvas-chip canvas-primary" disabled={picked.size === 0} onClick={add}>Add to Canvas</button>
      </footer>
    </aside>
  );
}
