// The open document's life: load, edits, debounced autosave, flushing and the
// placed-in-canvas link sync. Plain class so its timing can be tested without
// React; `useCanvasDocument` wraps it.
import { logger } from '../../../libs/logger';
import {
  canvasIo, defaultCanvasDocument, loadCanvasDocument, writeCanvasDocument,
  type CanvasDocument, type CanvasElement, type CanvasLayer, type CanvasLoad, type CanvasViewport,
} from '../../../libs/canvasFormat';
import { CanvasHistory, type Snapshot } from './history';
import { canvasMeasure, fitTextHeights, type MeasureText } from './textFit';
import { trackCanvasWrite } from './writes';

export const AUTOSAVE_MS = 2000;

export interface ControllerOptions {
  path: string; canvasId: string | null; workspaceId: string | null;
  /** The watched content folder holding the file: our own saves must not come back as outside changes. */
  watchFolder?: string | null;
  /** How text is measured to fit its box (the browser's 2D canvas by default; null: not fitted). */
  measureText?: MeasureText | null;
}
export interface ControllerState {
  content: CanvasDocument;
  isLoading: boolean;
  dirty: boolean;
  damaged: CanvasLoad['damaged'];
  /** The last save failed; the edits are still only in memory. */
  saveFailed: boolean;
}

export class CanvasDocumentController {
  readonly history = new CanvasHistory();
  private state: ControllerState = { content: defaultCanvasDocument(), isLoading: true, dirty: false, damaged: null, saveFailed: false };
  private timer: ReturnType<typeof setTimeout> | null = null;
  private listeners = new Set<() => void>();
  private saving: Promise<boolean> | null = null;
  private disposed = false;

  constructor(private readonly opts: ControllerOptions) {}

  get snapshot(): ControllerState { return this.state; }
  subscribe(f: () => void): () => void { this.listeners.add(f); return () => this.listeners.delete(f); }
  private setState(patch: Partial<ControllerState>) { this.state = { ...this.state, ...patch }; for (const f of this.listeners) f(); }

  private write(doc: CanvasDocument): Promise<boolean> {
    const { path, watchFolder } = this.opts;
    if (!watchFolder) return writeCanvasDocument(path, doc);
    return canvasIo().withWatcherPaused(watchFolder, () => writeCanvasDocument(path, doc), [path]);
  }

  async load(): Promise<void> {
    const { document, damaged } = await loadCanvasDocument(this.opts.path);
    if (this.disposed) return;
    this.history.reset();
    this.setState({ content: document, isLoading: false, damaged });
  }

  private change(next: CanvasDocument) {
    this.setState({ content: next, dirty: true });
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => { this.timer = null; void this.save(); }, AUTOSAVE_MS);
  }

  updateElements = (f: (els: CanvasElement[]) => CanvasElement[]) => {
    const prev = this.state.content.elements;
    const next = f(prev);
    const measure = this.opts.measureText === undefined ? canvasMeasure() : this.opts.measureText;
    this.change({ ...this.state.content, elements: measure ? fitTextHeights(prev, next, measure) : next });
  };
  updateLayers = (f: (ls: CanvasLayer[]) => CanvasLayer[]) => this.change({ ...this.state.content, layers: f(this.state.content.layers) });
  updateViewport = (viewport: CanvasViewport) => this.change({ ...this.state.content, viewport });
  updateShowGrid = (showGrid: boolean) => this.change({ ...this.state.content, showGrid });
  updateGridSize = (gridSize: number) => this.change({ ...this.state.content, gridSize });
  updateSnapToGrid = (snapToGrid: boolean) => this.change({ ...this.state.content, snapToGrid });
  updateLayerPanelOpen = (isLayerPanelOpen: boolean) => this.change({ ...this.state.content, isLayerPanelOpen });
  updateSelectionPanelOpen = (isSelectionPanelOpen: boolean) => this.change({ ...this.state.content, isSelectionPanelOpen });
  setCanvasContent = (content: CanvasDocument) => this.change(content);

  private current(): Snapshot { return { elements: this.state.content.elements, layers: this.state.content.layers }; }
  pushSnapshot = () => this.history.push(this.current());
  /** Records a snapshot, then changes the elements: one undo step. */
  pushHistoryAndUpdate = (f: (els: CanvasElement[]) => CanvasElement[]) => { this.pushSnapshot(); this.updateElements(f); };
  /** Both lists in one undo step. */
  pushHistoryAndReplace = (next: Snapshot) => { this.pushSnapshot(); this.change({ ...this.state.content, ...next }); };

  undo = (): boolean => { const s = this.history.undo(this.current()); if (!s) return false; this.change({ ...this.state.content, ...s }); return true; };
  redo = (): boolean => { const s = this.history.redo(this.current()); if (!s) return false; this.change({ ...this.state.content, ...s }); return true; };

  /** Writes the document. A failed write keeps it dirty, so flush and close retry. */
  save = async (): Promise<boolean> => {
    if (this.saving) await this.saving.catch(() => false);
    const doc = this.state.content;
    const run = (async () => {
      const ok = await this.write(doc);
      // edits made while writing stay dirty
      const unchanged = this.state.content === doc;
      this.setState({ saveFailed: !ok, dirty: ok ? !unchanged : true, ...(ok ? { damaged: null } : {}) });
      if (ok) void this.syncLinks(doc).catch((error) => logger.warn('[CANVAS] placed-in-canvas link sync failed', error));
      return ok;
    })();
    this.saving = trackCanvasWrite(run);
    try { return await run; } finally { if (this.saving === run) this.saving = null; }
  };

  flush = async (): Promise<void> => {
    if (!this.state.dirty) return;
    if (this.timer) { clearTimeout(this.timer); this.timer = null; }
    await this.save();
  };

  /** Last write on close; never drops unsaved edits without a log. */
  async dispose(): Promise<void> {
    this.disposed = true;
    if (this.timer) { clearTimeout(this.timer); this.timer = null; }
    if (!this.state.dirty) return;
    const ok = await this.write(this.state.content).catch(() => false);
    if (!ok) { logger.error('[CANVAS] write on unmount failed'); return; }
    this.setState({ dirty: false });
    await this.syncLinks(this.state.content).catch((error) => logger.warn('[CANVAS] placed-in-canvas link sync on unmount failed', error));
  }

  async syncLinks(doc: CanvasDocument): Promise<void> {
    const { canvasId, workspaceId } = this.opts;
    if (!canvasId || !workspaceId) return;
    const io = canvasIo();
    const onCanvas = new Set(doc.elements.flatMap((e) => (e.type === 'image' ? [e.imageEntityId] : [])));
    const links = await io.invoke<Array<{ fromId: string }> | null>('db_get_links_for_entity', {
      args: { entityId: canvasId, kind: 'placed-in-canvas', direction: 'to', endpointAlive: false },
    });
    const linked = new Set((links ?? []).map((l) => l.fromId));
    const missing = [...onCanvas].filter((id) => !linked.has(id));
    const stale = [...linked].filter((id) => !onCanvas.has(id));
    const now = new Date(io.now()).toISOString();
    const jobs: Promise<unknown>[] = [];
    if (missing.length) {
      jobs.push(io.invoke('db_create_links_many', {
        workspaceId,
        links: missing.map((fromId) => ({ id: crypto.randomUUID(), workspaceId, fromId, toId: canvasId, kind: 'placed-in-canvas', position: null, createdAt: now, updatedAt: now })),
      }));
    }
    if (stale.length) {
      jobs.push(io.invoke('db_delete_links_by_endpoint', {
        args: { workspaceId, fromId: null, toId: canvasId, kind: 'placed-in-canvas', fromIds: stale, toIds: null, now },
      }));
    }
    await Promise.all(jobs);
  }
}
