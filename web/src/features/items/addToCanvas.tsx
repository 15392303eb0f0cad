// "Add to canvas": pick a canvas of the workspace, then hand the images to
// the editor showing it (this window or a pop-out) or append them to its file.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useDbQuery } from '../../libs/db/useDb';
import { queryKeys } from '../../libs/db/queryKeys';
import { entityContentBase } from '../../libs/fs';
import type { Entity } from '../../libs/schema';
import { emit } from '../../platform/events';
import { getWindowByLabel, viewerLabel } from '../../platform/window';
import { overlayStack } from '../../stores/overlayStack';
import { workspaceStore } from '../../stores/workspaceStore';
import { FButton, TextField } from '../../ui/controls';
import { toast } from '../../ui/toast';
import { addImagesToCanvas } from '../canvas/format';
import { pendingCanvasImagesStore } from '../canvas/editor/stores';
import { useFocusTrap } from './dialogs';
import { DROP_UNDO_MS } from './executeDrop';
import { displayName, itemGo, itemPageLocation } from './itemCommands';

export interface CanvasImage { entityId: string; width: number; height: number }

const imagesLabel = (n: number) => `${n} image${n === 1 ? '' : 's'}`;

function CanvasPicker({ title, onSelect, onCancel }: { title: string; onSelect: (canvas: Entity) => void; onCancel: () => void }) {
  const ws = workspaceStore((s) => s.workspace);
  const list = useDbQuery<Entity[]>({
    queryKey: queryKeys.folderPickerCanvases(ws?.id ?? ''),
    queryFn: (db) => db.get.many.canvas({ workspaceId: ws!.id }),
    enabled: Boolean(ws),
  });
  const [text, setText] = useState('');
  const [chosen, setChosen] = useState<string | null>(null);
  const ref = useRef<HTMLDivElement>(null);
  useFocusTrap(ref);
  const shown = useMemo(() => {
    const q = text.trim().toLowerCase();
    return (list.data ?? []).filter((c) => !c.deletedAt && (!q || displayName(c).toLowerCase().includes(q)))
      .sort((a, b) => displayName(a).localeCompare(displayName(b)));
  }, [list.data, text]);
  const picked = shown.find((c) => c.id === chosen) ?? null;
  useEffect(() => { ref.current?.querySelector('input')?.focus(); }, []);
  return (
    <div ref={ref} className="item-dialog__panel canvas-picker" data-testid="canvas-picker" role="dialog" aria-modal="true" aria-label={title}>
      <h2 className="item-dialog__title">{title}</h2>
      <TextField id="canvas-picker-search" title="Search all canvases" placeholder="Search all..." value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Escape' && text) { e.preventDefault(); e.stopPropagation(); setText(''); }
          if (e.key === 'Enter' && picked) { e.preventDefault(); onSelect(picked); }
        }} />
      <div className="canvas-picker__list" role="listbox" aria-label="Canvases">
        {list.isLoading && <span className="spinner" aria-label="Loading" />}
        {!list.isLoading && shown.length === 0 && <p className="item-dialog__text">{text.trim() ? 'No canvases match your search' : 'No canvases in this folder'}</p>}
        {shown.map((c) => (
          <button key={c.id} type="button" role="option" aria-selected={c.id === chosen} className={`canvas-picker__row${c.id === chosen ? ' is-selected' : ''}`}
            onClick={() => setChosen(c.id)} onDoubleClick={() => onSelect(c)}>
            <span className="canvas-picker__name ellipsis">{displayName(c)}</span>
            <span className="canvas-picker__path ellipsis">{String(c.path ?? '/')}</span>
          </button>
        ))}
      </div>
      <div className="item-dialog__buttons">
        <span className="canvas-picker__chosen ellipsis">{picked ? displayName(picked) : ''}</span>
        <FButton variant="outline" text="Cancel" onClick={onCancel} />
        <FButton variant="primary" text="Add to Canvas" disabled={!picked} onClick={() => picked && onSelect(picked)} />
      </div>
    </div>
  );
}

export function openCanvasPicker(o: { title: string; onSelect: (canvas: Entity) => void }): void {
  const close = () => overlayStack.getState().pop();
  overlayStack.getState().push(<CanvasPicker title={o.title} onCancel={close} onSelect={(c) => { close(); o.onSelect(c); }} />);
}

async function openIn(canvasId: string): Promise<'page' | 'popout' | null> {
  if (itemPageLocation()?.pathname === `/canvas/${encodeURIComponent(canvasId)}`) return 'page';
  try {
    return (await getWindowByLabel(viewerLabel(canvasId))) ? 'popout' : null;
  } catch {
    return null;
  }
}

export async function addChosenCanvas(canvas: Entity, images: CanvasImage[]): Promise<void> {
  const ws = workspaceStore.getState().workspace;
  if (!ws) return;
  const name = displayName(canvas);
  const message = `Added ${imagesLabel(images.length)} to "${name}"`;
  const where = await openIn(canvas.id);
  if (where === 'popout') { await emit('popout-add-canvas-images', { images }, viewerLabel(canvas.id)); toast.success(message); return; }
  if (where === 'page') { pendingCanvasImagesStore.getState().push(canvas.id, images); toast.success(message); return; }
  try {
    const r = await addImagesToCanvas(entityContentBase(ws.rootPath, canvas), String(canvas.path ?? '/'), String(canvas.name ?? ''), images, { workspaceId: ws.id, canvasFileId: canvas.id });
    if (!r.success) throw new Error('write failed');
  } catch {
    toast.error('Failed to add images to canvas');
    return;
  }
  const to = `/?path=${encodeURIComponent(`${String(canvas.path ?? '/').replace(/\/$/, '')}/${String(canvas.name ?? '')}`)}&id=${encodeURIComponent(canvas.id)}&kind=canvas`;
  toast.action(message, 'Open canvas', () => itemGo(to), `canvas-add-images-${canvas.id}`, DROP_UNDO_MS);
}

export function addImagesToCanvasFlow(images: CanvasImage[]): void {
  if (images.length === 0) { toast.error('No images in selection'); return; }
  openCanvasPicker({ title: `Add ${imagesLabel(images.length)} to canvas`, onSelect: (c) => void addChosenCanvas(c, images) });
}

/** Image entities as canvas images, 400 × 400 when their size is unknown. */
export function canvasImagesOf(entities: Entity[]): CanvasImage[] {
  const size = (v: unknown) => (typeof v === 'number' && v > 0 ? v : 400);
  return entities.filter((e) => e.kind === 'file' && e.fileType === 'image' && !e.deletedAt)
    .map((e) => ({ entityId: e.id, width: size(e.width), height: size(e.height) }));
}
