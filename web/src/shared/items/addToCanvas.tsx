// "Add to canvas": pick a canvas of the workspace, then hand the images to
// the editor showing it (this window or a pop-out) or append them to its file.
import { entityContentBase } from '../../libs/fs';
import type { Entity } from '../../libs/schema';
import { emit } from '../../platform/events';
import { getWindowByLabel, viewerLabel } from '../../platform/window';
import { workspaceStore } from '../../stores/workspaceStore';
import { toast } from '../../ui/toast';
import { addImagesToCanvas } from '../../libs/canvasFormat';
import { pendingCanvasImagesStore } from '../../stores/canvasEditor';
import { openCanvasPicker } from '../pickers/AssetPicker';
import { DROP_UNDO_MS } from './executeDrop';
import { displayName, itemGo, itemPageLocation } from './itemCommands';

export interface CanvasImage { entityId: string; width: number; height: number }

const imagesLabel = (n: number) => `${n} image${n === 1 ? '' : 's'}`;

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
  const to = canvasPageRoute(canvas);
  toast.action(message, 'Open canvas', () => itemGo(to), `canvas-add-images-${canvas.id}`, DROP_UNDO_MS);
}

/** The canvas page of a canvas; names with "&", "#" or "+" stay whole. */
export function canvasPageRoute(canvas: Entity): string {
  const path = `${String(canvas.path ?? '/').replace(/\/$/, '')}/${String(canvas.name ?? '')}`;
  return `/?${new URLSearchParams({ path, id: canvas.id, kind: 'canvas' }).toString()}`;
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
