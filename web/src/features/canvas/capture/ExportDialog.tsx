// "Save canvas as image": renders the canvas file off screen at a size suited
// to its content, shows the result and saves it as PNG where the user says.
import { createRoot, extend } from '@react-three/fiber';
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import * as THREE from 'three';
import { SAVE_CANVAS_IMAGE_TITLE, saveCanvasPng } from '../../../libs/files/canvasExport';
import { logger } from '../../../libs/logger';
import { contentBaseFor } from '../../../libs/roots';
import type { Entity } from '../../../libs/schema';
import { dataRootOf, workspaceStore } from '../../../stores/workspaceStore';
import { overlayStack } from '../../../stores/overlayStack';
import { FSwitch } from '../../../ui/FSwitch';
import { toast } from '../../../ui/toast';
import { canvasFilePath, loadCanvasDocument, type CanvasDocument, type CanvasElement } from '../../../libs/canvasFormat';
import type { Box } from '../editor/geometry';
import { imageInfo, missingImage, readImageEntities } from '../editor/images';
import type { CanvasImageInfo } from '../../../stores/canvasEditor';
import { awaitCanvasWrites, flushCanvases } from '../editor/writes';
import { hasWebGL2 } from '../render/webgl';
import { CanvasScene } from '../render/Scene';
import { loadTexture, textureFromBlob, TextureBank, BATCHED_THUMB_LIMIT } from '../render/textures';
import { ThumbBatcher, thumbAddress } from '../render/thumbBatch';
import { themeColors } from '../render/theme';
import { renderBox, type Capture } from './render';
import { drawnElements, exportBounds, exportSize, farOffText, suggestedPngName, trimFarOff } from './sizing';
import { WATERMARK_TEXT, drawWatermark } from './watermark';
import '../canvas.css';

export const EXPORT_WAIT_MS = 20000;
export const EXPORT_THUMB_MAX_PX = 640;
/** Side of the off-screen surface; a larger picture is drawn in tiles of it. */
export const EXPORT_TILE_PX = 2048;

interface Plan {
  doc: CanvasDocument;
  kept: CanvasElement[];
  trimmed: number;
  box: Box;
  size: { width: number; height: number; scale: number };
  imageMap: Map<string, CanvasImageInfo>;
  bank: TextureBank;
}

type Phase =
  | { kind: 'reading' }
  | { kind: 'message'; text: string }
  | { kind: 'rendering'; plan: Plan }
  | { kind: 'ready'; plan: Plan; capture: Capture };

/** The drawn size of each image entity: its largest element side times the scale. */
export function drawnImageSizes(kept: CanvasElement[], scale: number): Map<string, number> {
  const out = new Map<string, number>();
  for (const e of kept) {
    if (e.type !== 'image') continue;
    const side = Math.max(e.width, e.height === 0 ? 400 : e.height) * scale;
    out.set(e.imageEntityId, Math.max(out.get(e.imageEntityId) ?? 0, side));
  }
  return out;
}

/** Which address an export loads and how large it is decoded. */
export function exportTexturePlan(drawn: number, info: CanvasImageInfo): { url: string | null; maxSide: number } {
  if (drawn <= EXPORT_THUMB_MAX_PX) return { url: info.thumbnailUrl, maxSide: 4096 };
  const natural = Math.max(info.width, info.height);
  return { url: info.url, maxSide: Math.min(Math.round(drawn), natural > 0 ? natural : Math.round(drawn), 4096) };
}

/** Originals decoded for an export at once. */
export const EXPORT_ORIGINALS_AT_ONCE = 6;

/** Runs at most `n` of the calls given to it at once; the others wait their turn, in order. */
export function gate(n: number): <T>(f: () => Promise<T>) => Promise<T> {
  let active = 0;
  const waiting: Array<() => void> = [];
  return async (f) => {
    // a finished call hands its place straight to the next waiting one
    if (active >= n) await new Promise<void>((r) => waiting.push(r)); else active++;
    try { return await f(); } finally { const next = waiting.shift(); if (next) next(); else active--; }
  };
}

function copyWithWatermark(c: Capture, watermark: boolean): HTMLCanvasElement {
  const canvas = document.createElement('canvas');
  canvas.width = c.width;
  canvas.height = c.height;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('no 2D context');
  // the capture's own pixels, not a copy: putImageData copies them into the canvas
  ctx.putImageData(new ImageData(c.pixels, c.width, c.height), 0, 0);
  if (watermark) {
    const t = themeColors();
    drawWatermark(ctx, c.width, c.height, t.foreground, t.background);
  }
  return canvas;
}

async function pngBlobOf(canvas: HTMLCanvasElement): Promise<Blob> {
  const blob = await new Promise<Blob | null>((res) => canvas.toBlob(res, 'image/png'));
  if (!blob) throw new Error('encoding failed');
  return blob;
}

interface Gl { gl: THREE.WebGLRenderer; scene: THREE.Scene }

const close = () => overlayStack.getState().pop();

export function CanvasScreenshotOverlay({ canvas, workspaceRootPath }: { canvas: Entity; workspaceRootPath: string }) {
  if (!hasWebGL2()) {
    return (
      <div className="canvas-export">
        <h2>{SAVE_CANVAS_IMAGE_TITLE}</h2>
        <p role="alert">Canvas export isn't available on this device (WebGL2 required).</p>
        <div className="canvas-export-actions"><button type="button" className="fbutton fbutton-md fbutton-outline" onClick={close}>Close</button></div>
      </div>
    );
  }
  return <ExportBody canvas={canvas} workspaceRootPath={workspaceRootPath} />;
}

function ExportBody({ canvas, workspaceRootPath }: { canvas: Entity; workspaceRootPath: string }) {
  const workspace = workspaceStore((s) => s.workspace);
  const [phase, setPhase] = useState<Phase>({ kind: 'reading' });
  const [watermark, setWatermark] = useState(true);
  const [saving, setSaving] = useState(false);
  const savingRef = useRef(false);
  const [gl, setGl] = useState<Gl | null>(null);
  const theme = useMemo(themeColors, []);

  // The dialog stays while a save runs.
  useEffect(() => {
    const guard = () => !savingRef.current;
    overlayStack.getState().setCloseGuard(guard);
    return () => { if (overlayStack.getState().closeGuard === guard) overlayStack.getState().setCloseGuard(null); };
  }, []);

  // Read the file once every pending write of an open editor is on disk.
  useEffect(() => {
    let live = true;
    let bank: TextureBank | null = null;
    void (async () => {
      await flushCanvases();
      await awaitCanvasWrites();
      const path = canvasFilePath(contentBaseFor(workspaceRootPath, canvas), String(canvas.path ?? '/'), String(canvas.name));
      const load = await loadCanvasDocument(path);
      if (!live) return;
      if (load.damaged) {
        logger.error('[Canvas] Screenshot: failed to read file', path);
        setPhase({ kind: 'message', text: "Couldn't read this canvas." });
        return;
      }
      const doc = load.document;
      const visible = drawnElements(doc.elements, doc.layers);
      if (visible.length === 0) { setPhase({ kind: 'message', text: 'This canvas has nothing to capture yet. Add some images or elements first.' }); return; }
      const { kept, trimmed } = trimFarOff(visible);
      const box = exportBounds(kept, doc.elements, doc.layers);
      if (!box) { setPhase({ kind: 'message', text: 'This canvas has nothing to capture yet. Add some images or elements first.' }); return; }
      const size = exportSize(box);
      const drawn = drawnImageSizes(kept, size.scale);
      const maxSides = new Map<string, number>();
      // An original that cannot be had still exports with its thumbnail.
      const fallbacks = new Map<string, string>();
      // Thumbnails come many to a request, as in the editor; originals, decoded large, a few at a time.
      const batcher = new ThumbBatcher();
      const originals = gate(EXPORT_ORIGINALS_AT_ONCE);
      const fetchTexture = (url: string, maxSide: number) => (thumbAddress(url)
        ? batcher.load(url).then((blob) => textureFromBlob(blob, maxSide, false))
        : originals(() => loadTexture(url, maxSide, false)));
      bank = new TextureBank({
        thumbLimit: BATCHED_THUMB_LIMIT, thumbAttempts: 3, animate: false, failText: '[Canvas] Snapshot texture failed:',
        load: (url) => fetchTexture(url, maxSides.get(url) ?? 4096).catch((error: unknown) => {
          const thumb = fallbacks.get(url);
          if (!thumb) throw error;
          return fetchTexture(thumb, 4096);
        }),
      });
      const imageMap = new Map<string, CanvasImageInfo>();
      const ids = [...drawn.keys()];
      const rows = ids.length ? await readImageEntities(ids).catch((error) => { logger.error('[Canvas] Failed to read image entities:', error); return []; }) : [];
      if (!live) { bank.dispose(); return; }
      const found = new Map(rows.map((r) => [r.id, r]));
      const dataRoot = workspace ? dataRootOf(workspace) : workspaceRootPath;
      for (const id of ids) {
        const r = found.get(id);
        if (!r) { imageMap.set(id, missingImage(id)); bank.markMissing(id); continue; }
        const info = imageInfo(r, workspaceRootPath, dataRoot);
        imageMap.set(id, info);
        const t = exportTexturePlan(drawn.get(id)!, info);
        if (t.url) maxSides.set(t.url, t.maxSide);
        if (t.url && info.thumbnailUrl && t.url !== info.thumbnailUrl) fallbacks.set(t.url, info.thumbnailUrl);
        bank.requestThumb(id, t.url);
      }
      setPhase({ kind: 'rendering', plan: { doc, kept, trimmed, box, size, imageMap, bank } });
    })().catch((error) => {
      logger.error('[Canvas] Screenshot: failed to read file', error);
      if (live) setPhase({ kind: 'message', text: "Couldn't read this canvas." });
    });
    return () => { live = false; bank?.dispose(); };
  }, [canvas, workspaceRootPath]); // eslint-disable-line react-hooks/exhaustive-deps

  const plan = phase.kind === 'rendering' || phase.kind === 'ready' ? phase.plan : null;
  const rendering = phase.kind === 'rendering' ? phase.plan : null;

  // The off-screen surface: its own renderer and textures (the editor's are
  // thumbnails at screen size), drawn only when asked. Gone once the capture
  // exists.
  useEffect(() => {
    if (!rendering) return;
    // A root of our own gets no element catalogue unless asked (the editor's
    // <Canvas> registers it; from the item details no editor is open).
    extend(THREE as unknown as Parameters<typeof extend>[0]);
    // The surface is one tile of the picture; larger pictures are drawn in tiles.
    const tileW = Math.min(rendering.size.width, EXPORT_TILE_PX);
    const tileH = Math.min(rendering.size.height, EXPORT_TILE_PX);
    const surface = document.createElement('canvas');
    surface.width = tileW;
    surface.height = tileH;
    const root = createRoot(surface);
    let alive = true;
    void (async () => {
      await root.configure({
        size: { width: tileW, height: tileH, top: 0, left: 0 }, dpr: 1, orthographic: true, flat: true, frameloop: 'never',
        gl: { preserveDrawingBuffer: true, antialias: true }, camera: { position: [0, 0, 1000], near: 0.1, far: 2000 },
      });
      if (!alive) return;
      const store = root.render(
        <CanvasScene
          elements={rendering.kept} layers={rendering.doc.layers} viewport={{ x: 0, y: 0, zoom: 1 }} showGrid={false} gridSize={100}
          bank={rendering.bank} imageMap={rendering.imageMap} selectedIds={NONE} theme={theme} upgrade={false} pills={false}
          textPixelScale={Math.max(2, rendering.size.scale)}
        />,
      );
      const st = store.getState();
      logger.info('[Canvas] Screenshot: off-screen surface ready');
      setGl({ gl: st.gl, scene: st.scene });
    })().catch((error: unknown) => {
      logger.error('[Canvas] Screenshot: capture failed', error);
      if (alive) setPhase({ kind: 'message', text: "Couldn't capture this canvas." });
    });
    return () => { alive = false; setGl(null); root.unmount(); };
  }, [rendering, theme]);
  const version = useSyncExternalStore(plan?.bank.subscribe ?? noSubscribe, () => plan?.bank.snapshot ?? 0);

  // Capture once every image has its texture or has failed, or after the wait.
  const [waited, setWaited] = useState(false);
  useEffect(() => {
    if (phase.kind !== 'rendering') return;
    const t = setTimeout(() => setWaited(true), EXPORT_WAIT_MS);
    return () => clearTimeout(t);
  }, [phase.kind]);
  useEffect(() => {
    if (phase.kind !== 'rendering' || !gl) return;
    const p = phase.plan;
    if (!waited && p.bank.progress < 1) return;
    let raf = 0;
    // two frames after the scene is in place (its first commit may still be on the way)
    const attempt = (tries: number) => {
      raf = requestAnimationFrame(() => {
        raf = requestAnimationFrame(() => {
          if (gl.scene.children.length === 0 && tries < 120) { attempt(tries + 1); return; }
          try {
            if (gl.gl.getContext().isContextLost()) throw new Error('WebGL context lost');
            const capture = renderBox(gl.gl, gl.scene, p.box, 1.12, p.size.width, p.size.height, theme.surface ?? '#f0f0f0');
            setPhase({ kind: 'ready', plan: p, capture });
          } catch (error) {
            logger.error('[Canvas] Screenshot: capture failed', error);
            setPhase({ kind: 'message', text: "Couldn't capture this canvas." });
          }
        });
      });
    };
    attempt(0);
    return () => cancelAnimationFrame(raf);
  }, [phase, gl, waited, version, theme.surface]);

  // The preview is the encoded file itself (encoded off the main thread), so
  // Save writes exactly what is shown without encoding again.
  const [preview, setPreview] = useState<{ url: string; blob: Blob; watermark: boolean } | null>(null);
  const previewUrl = useRef<string | null>(null);
  useEffect(() => () => { if (previewUrl.current) URL.revokeObjectURL(previewUrl.current); }, []);
  useEffect(() => {
    if (phase.kind !== 'ready') return;
    let live = true;
    pngBlobOf(copyWithWatermark(phase.capture, watermark)).then((blob) => {
      if (!live) return;
      // the shown picture stays until the next one is there
      if (previewUrl.current) URL.revokeObjectURL(previewUrl.current);
      previewUrl.current = URL.createObjectURL(blob);
      setPreview({ url: previewUrl.current, blob, watermark });
    }, (error: unknown) => {
      logger.error('[Canvas] Screenshot: capture failed', error);
      if (live) setPhase({ kind: 'message', text: "Couldn't capture this canvas." });
    });
    return () => { live = false; };
  }, [phase, watermark]);

  const onSave = async () => {
    if (phase.kind !== 'ready' || savingRef.current) return;
    savingRef.current = true;
    setSaving(true);
    try {
      const blob = preview && preview.watermark === watermark ? preview.blob : await pngBlobOf(copyWithWatermark(phase.capture, watermark));
      const bytes = new Uint8Array(await blob.arrayBuffer());
      const written = await saveCanvasPng(bytes, suggestedPngName(String(canvas.name ?? '')));
      if (written === null) return;
      toast.success('Canvas image saved');
      savingRef.current = false;
      close();
    } catch (error) {
      logger.error('[Canvas] Screenshot: save failed', error);
      toast.error('Failed to save image');
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  };

  const ready = phase.kind === 'ready';
  return (
    <div className="canvas-export" data-testid="canvas-export">
      <h2>{SAVE_CANVAS_IMAGE_TITLE}</h2>
      <div className="canvas-export-preview">
        {phase.kind === 'message' && <p role="alert">{phase.text}</p>}
        {(phase.kind === 'reading' || phase.kind === 'rendering' || (phase.kind === 'ready' && !preview)) && (
          <p role="status" className="canvas-export-wait"><span className="canvas-spinner" aria-hidden="true" />Rendering canvas...</p>
        )}
        {ready && preview && <img src={preview.url} alt="Canvas image preview" width={phase.capture.width} height={phase.capture.height} />}
      </div>
      {ready && <p className="muted canvas-export-size">{phase.capture.width} × {phase.capture.height} px</p>}
      {plan && plan.trimmed > 0 && <p className="muted">{farOffText(plan.trimmed)}</p>}
      {phase.kind === 'message' ? (
        <div className="canvas-export-actions"><button type="button" className="fbutton fbutton-md fbutton-outline" onClick={close}>Close</button></div>
      ) : (
        <>
          <label className="canvas-export-watermark">
            <FSwitch checked={watermark} onCheckedChange={setWatermark} disabled={!ready || saving} ariaLabel="Add watermark" />
            <span>“{WATERMARK_TEXT}”</span>
          </label>
          <div className="canvas-export-actions">
            <button type="button" className="fbutton fbutton-md fbutton-outline" onClick={close} disabled={saving}>Cancel</button>
            <button type="button" className="fbutton fbutton-md fbutton-filled" onClick={() => void onSave()} disabled={!ready || saving}>{saving ? 'Saving...' : 'Save'}</button>
          </div>
        </>
      )}
    </div>
  );
}

const NONE: ReadonlySet<string> = new Set();
const noSubscribe = () => () => undefined;
