// The canvas editor page: loads the canvas entity and its file, draws it and
// routes keys and toolbar buttons to the document commands.
import { Canvas, useThree } from '@react-three/fiber';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import * as THREE from 'three';
import { getDbNative } from '../../libs/db/facade';
import { joinPath } from '../../libs/db/paths';
import { logger } from '../../libs/logger';
import { contentBaseFor } from '../../libs/roots';
import type { Entity } from '../../libs/schema';
import { invoke } from '../../platform/invoke';
import * as platformFs from '../../platform/fs';
import { overlayStack } from '../../stores/overlayStack';
import { dataRootOf, workspaceStore } from '../../stores/workspaceStore';
import { ROOT_LAYER_ID, canvasFilePath, highestKey, orderKeyBetween, type CanvasElement } from '../../libs/canvasFormat';
import * as cmd from './editor/commands';
import { newShape, newSwatch, newText } from './editor/creation';
import { isTypingTarget, keyAction } from './editor/keys';
import {
  canvasClipboardStore, canvasDropPositionStore, canvasEditorStore, canvasSelectionStore, canvasToolStore, drawingSettingsStore, pendingCanvasImagesStore, recentColorsStore,
  type CanvasImageInfo,
} from '../../stores/canvasEditor';
import { useCanvasDocument } from './editor/useCanvasDocument';
import { imageInfo, missingImage, readImageEntities } from './editor/images';
import { CanvasScene } from './render/Scene';
import { frameEdgeQuads } from './render/paint';
import { TextureBank } from './render/textures';
import { hasWebGL2 } from './render/webgl';
import { themeColors } from './render/theme';
import { encode, renderBox } from './capture/render';
import { CanvasScreenshotOverlay } from './capture/ExportDialog';
import { THUMBNAIL_QUIET_MS, captureBox, drawnElements, thumbnailSignature, thumbnailSize } from './capture/sizing';
import { unionBox } from './editor/geometry';
import { TextEditorPopover, type TextEditorTarget } from './panels/TextEditorPopover';
import { elementAt, handleSpots, selectionFrame } from './interaction/hit';
import { fitView } from './interaction/navigation';
import { useCanvasGestures, useGestureView, type GestureHost, type GestureViewStore } from './interaction/useCanvasGestures';
import { applyGeometry } from './interaction/transform';
import type { PreviewOutline } from './interaction/stroke';
import { MIN_SIDE } from './interaction/transform';
import { imageAction, openCanvasMenu, openGroupLabelMenu } from './panels/CanvasMenus';
import { GroupBackgroundPopover } from './panels/GroupBackgroundPopover';
import { previewStore } from '../../stores/previewStore';
import { PreviewOverlay } from '../viewer';
import { native } from '../../libs/native';
import { entityContentBase } from '../../libs/fs';
import { OutlinePanel } from './panels/OutlinePanel';
import { SelectionEditor } from './panels/SelectionEditor';
import { SimilarWheel } from './panels/SimilarWheel';
import { ASSET_DRAG_TYPE, AssetPanel, STAGE_ROOM, parseDraggedAssets } from './panels/AssetPanel';
import { CanvasToolbar, type CropBar } from './panels/CanvasToolbar';
import { CropFrameOverlay, frameForAspect } from './panels/CropFrameOverlay';
import { CROP_IDLE, commitCrop, coversWhole, cropRefusal, cropStep, cropStillValid, type CropState } from './interaction/crop';
import { zoomTo } from './interaction/navigation';
import { samplePixel } from './interaction/sample';
import { toast } from '../../ui/toast';
import { windowLabel } from '../../platform/window';
import { openInNewWindow } from '../../shared/items/itemCommands';
import './canvas.css';

interface Gl { gl: THREE.WebGLRenderer; scene: THREE.Scene; camera: THREE.Camera; size: { width: number; height: number }; invalidate: () => void; advance: (t: number) => void }
function GlBridge({ onReady }: { onReady: (g: Gl) => void }) {
  const three = useThree();
  useEffect(() => {
    onReady({ gl: three.gl, scene: three.scene, camera: three.camera, size: three.size, invalidate: three.invalidate, advance: (t) => three.advance(t) });
  }, [three.gl, three.scene, three.camera, three.size, three.invalidate, three.advance, onReady]);
  return null;
}

export const READY_AT_LATEST_MS = 5000;

// Group labels are drawn at twice their size into a texture; hits use the same measure.
let labelCtx: CanvasRenderingContext2D | null | undefined;
const measureLabel = (text: string, size: number): number => {
  if (labelCtx === undefined) labelCtx = document.createElement('canvas').getContext('2d');
  if (!labelCtx) return text.length * size * 0.6;
  labelCtx.font = `600 ${size * 2}px Inter, sans-serif`;
  return (Math.ceil(labelCtx.measureText(text).width) + 4) / 2;
};

const isMac = typeof navigator !== 'undefined' && /Mac/.test(navigator.platform);

export function CanvasEditorPage({ canvasId }: { canvasId: string }) {
  const workspace = workspaceStore((s) => s.workspace);
  const [entity, setEntity] = useState<Entity | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    getDbNative().then((db) => db.get.canvas(canvasId)).then((e) => { if (live) setEntity(e ?? null); }, (error) => { logger.error('[Canvas] Failed to read the canvas entity:', error); if (live) setEntity(null); });
    return () => { live = false; };
  }, [canvasId]);
  const contentBase = workspace && entity ? contentBaseFor(workspace.rootPath, entity) : null;
  const path = entity && contentBase ? canvasFilePath(contentBase, String(entity.path ?? '/'), String(entity.name)) : null;
  const { controller, state } = useCanvasDocument(path, canvasId, workspace?.id ?? null, contentBase);

  if (!hasWebGL2()) {
    return (
      <div className="canvas-fallback" role="alert">
        <h2>Canvas editor is not available on this system</h2>
        <p>This view needs WebGL2, which your graphics setup cannot provide. Updating your graphics drivers or enabling hardware acceleration may help.</p>
      </div>
    );
  }
  if (entity === null) return <div className="canvas-fallback" role="alert"><h2>Couldn't open this canvas.</h2></div>;
  if (!controller || !state || !workspace || !entity) return <Loading percent={0} />;
  return <Editor key={path!} controller={controller} state={state} entity={entity} canvasId={canvasId} dataRoot={dataRootOf(workspace)} contentRoot={workspace.rootPath} />;
}

function Loading({ percent }: { percent: number }) {
  return (
    <div className="canvas-loading" role="status">
      <span>Loading canvas...</span>
      <div className="canvas-progress"><div style={{ width: `${percent}%` }} /></div>
      <span className="muted">{percent}%</span>
    </div>
  );
}

type Ctl = NonNullable<ReturnType<typeof useCanvasDocument>['controller']>;
type St = NonNullable<ReturnType<typeof useCanvasDocument>['state']>;

function Editor({ controller, state, entity, canvasId, dataRoot, contentRoot }: { controller: Ctl; state: St; entity: Entity; canvasId: string; dataRoot: string; contentRoot: string }) {
  const doc = state.content;
  const bank = useMemo(() => new TextureBank(), []);
  useEffect(() => () => bank.dispose(), [bank]);
  useSyncExternalStore(bank.subscribe, () => bank.snapshot);
  const [imageMap, setImageMap] = useState<Map<string, CanvasImageInfo>>(new Map());
  const [glState, setGl] = useState<Gl | null>(null);
  const [ready, setReady] = useState(false);
  const [theme, setTheme] = useState(themeColors);
  const selected = canvasSelectionStore((s) => s.selectedIds);
  const chosenGroup = canvasEditorStore((s) => s.selectedGroupId);
  const pointer = useRef<{ x: number; y: number } | null>(null);
  const wrap = useRef<HTMLDivElement>(null);
  const [viewport, setViewport] = useState(doc.viewport);
  const [hovered, setHovered] = useState(false);
  // the keyboard reaches the toolbar from the canvas: it shows while either has the focus
  const [stageFocus, setStageFocus] = useState(false);
  const [assetOpen, setAssetOpen] = useState(false);

  useEffect(() => {
    const obs = new MutationObserver(() => setTheme(themeColors()));
    obs.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme', 'class', 'style'] });
    return () => obs.disconnect();
  }, []);

  useEffect(() => { if (!state.isLoading) setViewport(doc.viewport); }, [state.isLoading]); // eslint-disable-line react-hooks/exhaustive-deps

  // Where pasted and dropped images land (the pointer's last place, else the surface's centre).
  useEffect(() => {
    const drops = canvasDropPositionStore.getState();
    drops.setCanvasElement(wrap.current);
    return () => {
      drops.setCanvasElement(null);
      drops.setLastClientPosition(null);
    };
  }, []);

  // Mirrors for panels and menus.
  useEffect(() => {
    canvasEditorStore.getState().set({ elements: doc.elements, layers: doc.layers, imageMap, updateElements: controller.updateElements, updateLayers: controller.updateLayers, pushSnapshot: controller.pushSnapshot, zoom: viewport.zoom });
  }, [doc.elements, doc.layers, imageMap, controller, viewport.zoom]);
  useEffect(() => () => {
    canvasSelectionStore.getState().clear();
    canvasToolStore.getState().disarm();
    canvasEditorStore.getState().reset();
    pendingCanvasImagesStore.getState().clearForCanvas(canvasId);
  }, [canvasId]);

  // Read every image entity once; missing ones become placeholders.
  const imageIds = useMemo(() => [...new Set(doc.elements.flatMap((e) => (e.type === 'image' ? [e.imageEntityId] : [])))], [doc.elements]);
  useEffect(() => {
    const unknown = imageIds.filter((id) => !imageMap.has(id));
    if (unknown.length === 0) return;
    let live = true;
    readImageEntities(unknown).then((rows) => {
      if (!live) return;
      const next = new Map(imageMap);
      const found = new Map(rows.map((r) => [r.id, r]));
      for (const id of unknown) {
        const r = found.get(id);
        if (!r) { next.set(id, missingImage(id)); bank.markMissing(id); continue; }
        const info = imageInfo(r, contentRoot, dataRoot);
        next.set(id, info);
        bank.requestThumb(id, info.thumbnailUrl, info.isAnimated);
      }
      setImageMap(next);
    }, (error) => {
      logger.error('[Canvas] Failed to read image entities:', error);
      if (live) { const next = new Map(imageMap); for (const id of unknown) { next.set(id, missingImage(id)); bank.markMissing(id); } setImageMap(next); }
    });
    return () => { live = false; };
  }, [imageIds]); // eslint-disable-line react-hooks/exhaustive-deps

  const allRead = imageIds.every((id) => imageMap.has(id));
  const progress = Math.round(bank.progress * 100);
  // Nothing is drawn under the loading overlay (each arrival would redraw the
  // whole canvas unseen); the scene is prepared with one frame once all is in.
  useEffect(() => {
    if (ready || state.isLoading) return;
    if (allRead && bank.progress >= 1 && glState) { glState.advance(performance.now()); setReady(true); }
  }, [ready, state.isLoading, allRead, progress, glState]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => { if (ready) glState?.invalidate(); }, [ready, glState]);
  // At the latest 5 s after the document loaded: counted once, not restarted by each arriving texture.
  useEffect(() => {
    if (ready || state.isLoading) return;
    const t = setTimeout(() => setReady(true), READY_AT_LATEST_MS);
    return () => clearTimeout(t);
  }, [ready, state.isLoading]);

  // First readiness: fit to content when the stored view is the untouched default.
  const fitted = useRef(false);
  useEffect(() => {
    if (!ready || fitted.current || !glState) return;
    fitted.current = true;
    const v = doc.viewport;
    if (v.x !== 0 || v.y !== 0 || v.zoom !== 1) return;
    const fit = fitView(unionBox(drawnElements(doc.elements, doc.layers).map(captureBox)), glState.size.width, glState.size.height);
    if (fit) setViewport(fit);
  }, [ready, glState]); // eslint-disable-line react-hooks/exhaustive-deps

  // The viewport is stored lazily: it follows the camera and saves with the next write.
  const viewTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const viewNow = useRef(viewport);
  viewNow.current = viewport;
  const moveView = useCallback((v: typeof viewport) => {
    viewNow.current = v;
    setViewport(v);
    if (viewTimer.current) clearTimeout(viewTimer.current);
    viewTimer.current = setTimeout(() => controller.updateViewport(v), 500);
  }, [controller]);

  // ---------- thumbnail ----------
  const lastSig = useRef<string | null>(null);
  useEffect(() => {
    if (!ready || !glState) return;
    const t = setTimeout(() => {
      const drawn = drawnElements(doc.elements, doc.layers);
      if (!drawn.some((e) => e.type === 'image') || bank.progress < 1) return;
      const sig = thumbnailSignature(doc.elements);
      if (sig === lastSig.current) return;
      const box = unionBox(drawn.map(captureBox));
      const size = box && thumbnailSize(box);
      if (!box || !size) return;
      try {
        if (glState.gl.getContext().isContextLost()) return;
        const shot = renderBox(glState.gl, glState.scene, box, 1.1, size.width, size.height, theme.surface ?? '#f0f0f0', glState.camera);
        glState.invalidate();
        logger.info('[Canvas] Thumbnail captured for', canvasId);
        lastSig.current = sig;
        void encode(shot, 'image/jpeg', 0.8).then(async (bytes) => {
          const folder = joinPath(dataRoot, 'lumora-thumbnails');
          await platformFs.mkdir(folder, { recursive: true });
          await platformFs.writeFile(joinPath(folder, `${canvasId}.jpg`), bytes);
        }).catch((error) => logger.warn('[Canvas] Thumbnail write failed:', error));
      } catch (error) {
        logger.warn('[Canvas] Thumbnail capture error:', error);
      }
    }, THUMBNAIL_QUIET_MS);
    return () => clearTimeout(t);
  }, [doc.elements, ready, glState, progress]); // eslint-disable-line react-hooks/exhaustive-deps

  // ---------- commands ----------
  const sel = () => canvasSelectionStore.getState().selectedIds;
  const viewCentre = () => ({ x: viewport.x, y: viewport.y });
  const toWorld = (clientX: number, clientY: number) => {
    const r = wrap.current?.getBoundingClientRect();
    if (!r) return viewCentre();
    return { x: viewport.x + (clientX - r.left - r.width / 2) / viewport.zoom, y: viewport.y - (clientY - r.top - r.height / 2) / viewport.zoom };
  };
  const top = () => orderKeyBetween(highestKey(controller.snapshot.content.elements), null);
  const addElement = (e: CanvasElement) => { controller.pushHistoryAndUpdate((els) => [...els, e]); canvasSelectionStore.getState().select(e.id); };
  const replaceDoc = (f: (d: cmd.Doc) => cmd.Doc) => { const c = controller.snapshot.content; controller.pushHistoryAndReplace(f({ elements: c.elements, layers: c.layers })); };
  const cropping = () => canvasEditorStore.getState().cropEditingId !== null;

  // The selection editor floats over the canvas's right side: a new selection
  // under it is brought into view beside it, so its handles stay reachable.
  const editorShown = (selected.size > 0 || chosenGroup !== null) && doc.isSelectionPanelOpen !== false;
  useEffect(() => {
    if (!editorShown || selected.size === 0 || !wrap.current) return;
    const panel = wrap.current.parentElement?.parentElement?.querySelector('.canvas-side-right');
    const r = wrap.current.getBoundingClientRect();
    const pw = panel?.getBoundingClientRect().width ?? 0;
    const frame = selectionFrame(controller.snapshot.content.elements.filter((e) => selected.has(e.id)));
    if (!frame || pw === 0) return;
    const v = viewNow.current;
    const half = (Math.abs(frame.width * Math.cos(frame.rotation)) + Math.abs(frame.height * Math.sin(frame.rotation))) / 2;
    const right = (frame.x + half - v.x) * v.zoom + r.width / 2 + 24;
    const left = (frame.x - half - v.x) * v.zoom + r.width / 2 - 24;
    const overlap = right - (r.width - pw);
    if (overlap > 0 && left - overlap >= 0) moveView({ ...v, x: v.x + overlap / v.zoom });
  }, [selected, editorShown]); // eslint-disable-line react-hooks/exhaustive-deps

  // ---------- similar-images wheel ----------
  const [wheel, setWheel] = useState<{ imageEntityId: string; x: number; y: number } | null>(null);
  const openSimilar = (elementId: string, x: number, y: number) => {
    const e = controller.snapshot.content.elements.find((el) => el.id === elementId);
    if (e?.type === 'image') setWheel({ imageEntityId: e.imageEntityId, x, y });
  };
  const closeWheel = useCallback(() => setWheel(null), []);

  // ---------- crop in place ----------
  const [crop, setCrop] = useState<CropState>(CROP_IDLE);
  const cropRef = useRef(crop);
  cropRef.current = crop;
  useEffect(() => { canvasEditorStore.getState().setCropEditingId(crop.status === 'cropping' ? crop.elementId : null); }, [crop]);
  useEffect(() => () => canvasEditorStore.getState().setCropEditingId(null), []);
  // it ends by itself once the image is removed, turned or locked
  useEffect(() => { if (!cropStillValid(crop, doc.elements, doc.layers)) setCrop(CROP_IDLE); }, [crop, doc.elements, doc.layers]);
  const startCrop = (id: string) => {
    const c = controller.snapshot.content;
    const reason = cropRefusal(c.elements.find((e) => e.id === id), c.layers);
    if (reason) { toast.error(reason); return; }
    canvasSelectionStore.getState().select(id);
    setCrop((s) => cropStep(s, { type: 'start', elementId: id }));
  };
  const commitCropNow = () => {
    const s = cropRef.current;
    if (s.status !== 'cropping') return;
    const el = controller.snapshot.content.elements.find((e) => e.id === s.elementId);
    const next = el?.type === 'image' ? commitCrop(el, s.frame) : null;
    if (next) controller.pushHistoryAndUpdate((els) => els.map((e) => (e.id === next.id ? next : e)));
    setCrop(CROP_IDLE);
  };
  const naturalSizes = () => new Map([...imageMap.values()].filter((i) => !i.missing).map((i) => [i.entityId, { width: i.width, height: i.height }]));
  const cropBar: CropBar | null = crop.status === 'cropping' ? {
    aspect: crop.aspect,
    whole: coversWhole(crop.frame),
    setAspect: (a) => {
      const el = doc.elements.find((e) => e.id === crop.elementId);
      setCrop((s) => cropStep(cropStep(s, { type: 'aspect', aspect: a }), { type: 'frame', frame: a === 'Free' ? s.status === 'cropping' ? s.frame : frameForAspect(a, 1, 1) : frameForAspect(a, el?.width ?? 1, el ? (el.height || 400) : 1) }));
    },
    resetFrame: () => setCrop((s) => cropStep(s, { type: 'resetFrame' })),
    resetSize: () => {
      const id = crop.elementId;
      controller.pushHistoryAndUpdate((els) => cmd.resetCrop(els, new Set([id]), naturalSizes()));
      setCrop(CROP_IDLE);
    },
    done: commitCropNow,
    cancel: () => setCrop(CROP_IDLE),
  } : null;

  const run = async (action: ReturnType<typeof keyAction>) => {
    const c = controller.snapshot.content;
    const ids = sel();
    const centre = pointer.current ? toWorld(pointer.current.x, pointer.current.y) : viewCentre();
    switch (action) {
      case 'undo': if (!cropping()) controller.undo(); break;
      case 'redo': if (!cropping()) controller.redo(); break;
      case 'delete': if (ids.size) { controller.pushHistoryAndUpdate((els) => cmd.deleteElements(els, ids)); canvasSelectionStore.getState().clear(); } break;
      case 'selectAll': canvasSelectionStore.getState().selectMany(c.elements.map((e) => e.id)); break;
      case 'deselect': canvasSelectionStore.getState().clear(); break;
      case 'copy':
        if (ids.size && !cropping()) { canvasClipboardStore.getState().copy(c.elements.filter((e) => ids.has(e.id))); void invoke('clear_clipboard').catch(() => undefined); }
        break;
      case 'paste': {
        const copied = canvasClipboardStore.getState().elements;
        if (!copied.length || cropping()) break;
        const importable = await invoke<boolean>('clipboard_has_importable_content').catch(() => false);
        if (importable) break;
        const now = controller.snapshot.content;
        const r = cmd.pasteElements({ elements: now.elements, layers: now.layers }, copied, centre);
        controller.pushHistoryAndUpdate(() => r.elements);
        canvasSelectionStore.getState().selectMany(r.ids);
        break;
      }
      case 'newGroup': {
        let id = '';
        replaceDoc((d) => { const r = cmd.addGroup(d, {}); id = r.id; return r.doc; });
        canvasEditorStore.getState().set({ selectedGroupId: id });
        controller.updateLayerPanelOpen(true);
        break;
      }
      case 'group': if (ids.size) replaceDoc((d) => cmd.addGroup(d, { adoptElementIds: [...ids] }).doc); break;
      case 'ungroup': if (ids.size) replaceDoc((d) => cmd.ungroup(d, [...new Set(d.elements.filter((e) => ids.has(e.id)).map((e) => e.layerId))])); break;
      case 'toggleGrid': controller.updateShowGrid(!c.showGrid); break;
      case 'toggleSnap': controller.updateSnapToGrid(!c.snapToGrid); break;
      case 'rectangle': case 'ellipse': case 'line': case 'arrow': canvasToolStore.getState().arm({ kind: 'shape', shape: action }); break;
      case 'swatch': canvasToolStore.getState().arm({ kind: 'swatch', color: recentColorsStore.getState().lastColor ?? '#3a8fe0' }); break;
      case 'pen': { const t = canvasToolStore.getState(); if (t.tool?.kind === 'draw') t.disarm(); else t.arm({ kind: 'draw' }); break; }
      case 'eraser': { const t = canvasToolStore.getState(); if (t.tool?.kind === 'erase') t.disarm(); else t.arm({ kind: 'erase' }); break; }
      case 'thinner': case 'thicker': {
        if (canvasToolStore.getState().tool?.kind !== 'draw') break;
        const d = drawingSettingsStore.getState();
        d.setThickness(d.thickness + (action === 'thicker' ? 2 : -2));
        break;
      }
      case 'escape': canvasToolStore.getState().disarm(); break;
      case 'similar': {
        const one = ids.size === 1 ? c.elements.find((e) => ids.has(e.id)) : undefined;
        if (one?.type !== 'image') break;
        const at = pointer.current ?? (() => { const r = wrap.current?.getBoundingClientRect(); return r ? { x: r.left + r.width / 2, y: r.top + r.height / 2 } : { x: 0, y: 0 }; })();
        openSimilar(one.id, at.x, at.y);
        break;
      }
      case 'crop': if (ids.size === 1) startCrop([...ids][0]!); else if (ids.size > 1) toast.error('Select one image to crop'); break;
      default: break;
    }
  };

  // Held Space turns a left drag into a pan, over elements too; pressing it
  // takes the focus off a control so the press does not activate it.
  const space = useRef(false);
  const [spaceHeld, setSpaceHeld] = useState(false);
  useEffect(() => {
    const up = (e: KeyboardEvent) => { if (e.key === ' ') { space.current = false; setSpaceHeld(false); } };
    const lost = () => { space.current = false; setSpaceHeld(false); };
    window.addEventListener('keyup', up);
    window.addEventListener('blur', lost);
    return () => { window.removeEventListener('keyup', up); window.removeEventListener('blur', lost); };
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (isTypingTarget(e.target) || document.querySelector('[role="dialog"][aria-modal="true"]')) return;
      if (e.key === ' ' && !e.ctrlKey && !e.metaKey && !e.altKey) {
        e.preventDefault();
        const focused = document.activeElement as HTMLElement | null;
        if (focused && focused !== document.body && focused !== wrap.current) focused.blur();
        if (!space.current) { space.current = true; setSpaceHeld(true); }
        return;
      }
      if (cropRef.current.status === 'cropping' && (e.key === 'Enter' || e.key === 'Escape')) {
        e.preventDefault();
        if (e.key === 'Enter') commitCropNow(); else setCrop(CROP_IDLE);
        return;
      }
      const action = keyAction(e, isMac);
      if (!action) return;
      e.preventDefault();
      void run(action);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  // Images queued for this canvas by other screens.
  const pending = pendingCanvasImagesStore((s) => s.pendingImages);
  useEffect(() => {
    if (state.isLoading || !pending.some((p) => p.canvasId === canvasId)) return;
    const items = pendingCanvasImagesStore.getState().consume(canvasId);
    const drop = items[0]?.dropPosition;
    const centre = drop ? toWorld(drop.clientX, drop.clientY) : glState ? viewCentre() : null;
    const r = cmd.placeImages(controller.snapshot.content.elements, items, centre, !drop);
    controller.pushHistoryAndUpdate(() => r.elements);
  }, [pending, state.isLoading]); // eslint-disable-line react-hooks/exhaustive-deps

  // ---------- tools: a click places the armed element ----------
  const tool = canvasToolStore((s) => s.tool);
  const thickness = drawingSettingsStore((s) => s.thickness);
  const [textEditor, setTextEditor] = useState<TextEditorTarget | null>(null);
  const closeTextEditor = useCallback(() => setTextEditor(null), []);
  // A tool's press and release: a click places the click size, a drag the dragged geometry.
  const place: GestureHost['place'] = (from, to, client) => {
    const t = canvasToolStore.getState().tool;
    if (!t || t.kind === 'draw' || t.kind === 'erase') return;
    let made: CanvasElement;
    if (t.kind === 'shape') made = newShape(t.shape, from.x, from.y, top());
    else if (t.kind === 'swatch') { made = newSwatch(t.color, from.x, from.y, top()); recentColorsStore.getState().addColor(t.color); }
    else made = newText(from.x, from.y, top(), theme.background);
    if (to) {
      const line = made.type === 'shape' && (made.shape === 'line' || made.shape === 'arrow');
      made = line
        ? { ...made, x: (from.x + to.x) / 2, y: (from.y + to.y) / 2, width: Math.max(MIN_SIDE, Math.hypot(to.x - from.x, to.y - from.y)), height: 24, rotation: Math.atan2(to.y - from.y, to.x - from.x) }
        : { ...made, x: (from.x + to.x) / 2, y: (from.y + to.y) / 2, width: Math.max(MIN_SIDE, Math.abs(to.x - from.x)), height: Math.max(MIN_SIDE, Math.abs(to.y - from.y)) };
    }
    addElement(made);
    // placing text goes straight to typing it
    if (made.type === 'text') setTextEditor({ elementId: made.id, clientX: client.x, clientY: client.y });
    canvasToolStore.getState().disarm();
  };

  const [groupBg, setGroupBg] = useState<{ id: string; x: number; y: number } | null>(null);
  const popout = windowLabel() === 'main' ? () => void openInNewWindow({ id: String(entity.id), kind: 'canvas', path: joinPath(String(entity.path ?? '/'), String(entity.name ?? '')), name: String(entity.name ?? '') }) : undefined;
  const openTextEditor = (id: string, clientX: number, clientY: number) => { canvasSelectionStore.getState().select(id); setTextEditor({ elementId: id, clientX, clientY }); };

  const host: GestureHost = {
    doc: () => controller.snapshot.content,
    view: () => viewNow.current,
    moveView,
    offset: (clientX, clientY) => {
      const r = wrap.current?.getBoundingClientRect();
      return r ? { sx: clientX - r.left - r.width / 2, sy: clientY - r.top - r.height / 2 } : { sx: 0, sy: 0 };
    },
    commit: (f) => controller.pushHistoryAndUpdate(f),
    place,
    spaceHeld: () => space.current,
    sample: (clientX, clientY) => {
      if (!glState) return null;
      try {
        // draw the current frame first so the buffer holds what is on screen
        glState.advance(performance.now());
        return samplePixel(glState.gl.domElement, glState.gl.getContext(), clientX, clientY);
      } catch (error) {
        logger.warn('[Canvas] Colour sample failed:', error);
        return null;
      }
    },
    newIndex: top,
    menu: (hit, x, y) => openCanvasMenu({
      elements: controller.snapshot.content.elements, layers: controller.snapshot.content.layers,
      change: (f) => controller.pushHistoryAndUpdate(f), group: () => void run('group'), ungroup: () => void run('ungroup'),
      naturalSizes, editText: openTextEditor,
      crop: startCrop, similar: openSimilar,
      preview: (id) => imageAction(id, async (e) => { previewStore.getState().open(e.id, String(e.path ?? '/'), String(e.name ?? ''), 'image'); }, 'Failed to open canvas image preview:', 'Failed to open preview'),
      reveal: (id) => imageAction(id, (e) => native().revealItemInDir(joinPath(entityContentBase(contentRoot, e), String(e.path ?? '/'), String(e.name ?? ''))), 'Failed to reveal canvas image:', 'Failed to reveal in file explorer'),
      popout,
    }, hit, x, y),
    groupMenu: (layer, x, y) => openGroupLabelMenu({
      layer, commit: replaceDoc,
      settings: (id, cx, cy) => setGroupBg({ id, x: cx, y: cy }),
      rename: (id) => { controller.updateLayerPanelOpen(true); canvasEditorStore.getState().set({ groupRenameRequestId: id }); },
    }, x, y),
    measureLabel: measureLabel,
  };
  const gestures = useCanvasGestures(host, wrap);
  // the page itself follows only a gesture's start and end; each move redraws the live parts alone
  const gestureKind = useGestureView(gestures.store, (v) => v.active);
  const sampling = useGestureView(gestures.store, (v) => v.sampling);
  const onDoubleClick = (e: React.MouseEvent) => {
    if (tool) return;
    const hit = elementAt(doc.elements, doc.layers, toWorld(e.clientX, e.clientY));
    if (hit?.type === 'text') openTextEditor(hit.id, e.clientX, e.clientY);
  };
  const surfaceBox = wrap.current?.getBoundingClientRect();

  const body = useRef<HTMLDivElement>(null);
  const room = useCanvasRoom(body);
  const leftOpen = assetOpen || doc.isLayerPanelOpen === true;
  // without room for both, a left panel open hides the selection editor until it closes
  const editorFits = room.sidesFit || !leftOpen;
  const editorVisible = editorShown && crop.status !== 'cropping' && editorFits;

  // ---------- export ----------
  const exportPng = () => overlayStack.getState().push(<CanvasScreenshotOverlay canvas={entity} workspaceRootPath={contentRoot} />);

  const canvasName = String(entity.name ?? '').replace(/\.lumora-canvas$/i, '');
  const cropEl = crop.status === 'cropping' ? doc.elements.find((e) => e.id === crop.elementId) ?? null : null;
  const cropBox = cropEl && surfaceBox ? (() => {
    const h = cropEl.height || 400;
    return { left: (cropEl.x - cropEl.width / 2 - viewport.x) * viewport.zoom + surfaceBox.width / 2, top: (viewport.y - (cropEl.y + h / 2)) * viewport.zoom + surfaceBox.height / 2, width: cropEl.width * viewport.zoom, height: h * viewport.zoom };
  })() : null;
  const status = state.saveFailed ? 'Not saved: the last save failed, retrying on the next change' : state.dirty ? 'Unsaved changes' : 'Saved';
  return (
    <div className="canvas-editor" data-testid="canvas-editor">
      <div className="canvas-toolbar" role="toolbar" aria-label="Canvas">
        <strong className="canvas-title" title={canvasName}>{canvasName}</strong>
        <span className="canvas-toolbar-end">
          <span className="canvas-status" role="status" aria-live="polite" title={status}>{status}</span>
          <button type="button" onClick={exportPng} disabled={!ready}>Save as image</button>
        </span>
      </div>
      {state.damaged && (
        <div className="canvas-notice" role="alert" data-testid="canvas-damaged">
          This canvas file could not be read{state.damaged.reason === 'invalid' ? ' (it does not match the canvas format)' : ''}. It opens empty and is left untouched until you edit.
          {state.damaged.backupPath ? <> A copy was kept at <span className="mono">{state.damaged.backupPath}</span>.</> : null}
        </div>
      )}
      <div ref={body} className="canvas-body" data-editor={editorVisible || undefined} data-bar-over={room.barOver || undefined}>
      {assetOpen && (
        <AssetPanel workspaceId={workspaceStore.getState().workspace?.id ?? ''} contentRoot={contentRoot} dataRoot={dataRoot}
          onCanvas={new Set(imageIds)} onClose={() => setAssetOpen(false)}
          onAdd={(list) => pendingCanvasImagesStore.getState().push(canvasId, list.map((e) => ({ entityId: e.id, ...(Number(e.width) > 0 ? { width: Number(e.width), height: Number(e.height) } : {}) })))} />
      )}
      {doc.isLayerPanelOpen === true && !assetOpen && (
        <OutlinePanel
          elements={doc.elements} layers={doc.layers} imageMap={imageMap}
          commit={replaceDoc}
          patch={(f) => { const c = controller.snapshot.content; const next = f({ elements: c.elements, layers: c.layers }); if (next.layers !== c.layers) controller.updateLayers(() => next.layers); if (next.elements !== c.elements) controller.updateElements(() => next.elements); }}
          onClose={() => controller.updateLayerPanelOpen(false)}
          onEditText={(id, x, y) => setTextEditor({ elementId: id, clientX: x, clientY: y })}
        />
      )}
      <div className="canvas-stage" onPointerEnter={() => setHovered(true)} onPointerMove={() => setHovered(true)} onPointerLeave={() => setHovered(false)}
        onFocus={() => setStageFocus(true)} onBlur={(e) => { if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setStageFocus(false); }}>
      <div
        ref={wrap}
        className="canvas-surface"
        tabIndex={0}
        role="application"
        aria-label={`Canvas ${canvasName}`}
        {...gestures.handlers}
        onPointerMove={(e) => { pointer.current = { x: e.clientX, y: e.clientY }; canvasDropPositionStore.getState().setLastClientPosition({ clientX: e.clientX, clientY: e.clientY }); gestures.handlers.onPointerMove(e); }}
        onDoubleClick={onDoubleClick}
        onContextMenu={(e) => e.preventDefault()}
        onDragOver={(e) => { if (e.dataTransfer.types.includes(ASSET_DRAG_TYPE)) { e.preventDefault(); e.dataTransfer.dropEffect = 'copy'; } }}
        onDrop={(e) => {
          const items = parseDraggedAssets(e.dataTransfer.getData(ASSET_DRAG_TYPE));
          if (!items.length) return;
          e.preventDefault();
          pendingCanvasImagesStore.getState().push(canvasId, items, { clientX: e.clientX, clientY: e.clientY });
        }}
        data-gesture={gestureKind ?? undefined}
        data-tool={tool?.kind ?? ''}
        data-shape={tool?.kind === 'shape' ? tool.shape : undefined}
        data-color={tool?.kind === 'swatch' ? tool.color : undefined}
        data-thickness={tool?.kind === 'draw' ? thickness : undefined}
        data-selected={selected.size}
        data-panning={spaceHeld ? '' : undefined}
        data-sampling={sampling ? '' : undefined}
      >
        <Canvas
          orthographic
          // only the surface's own size matters to the scene: measured again on a resize, not on
          // every scroll of the page's panels (each a forced layout, and a redraw when it moved)
          resize={{ scroll: false }}
          frameloop={ready ? 'demand' : 'never'}
          flat
          dpr={[1, 2]}
          // Nothing reads the screen's buffer after the frame that drew it (the sampler and the
          // thumbnail draw first and read in the same task): keeping it would cost a copy per frame.
          gl={{ preserveDrawingBuffer: false, antialias: true }}
          camera={{ position: [viewport.x, viewport.y, 1000], rotation: [0, 0, 0], zoom: viewport.zoom, near: 0.1, far: 2000 }}
        >
          <GlBridge onReady={setGl} />
          <LiveScene store={gestures.store} elements={doc.elements} layers={doc.layers} viewport={viewport} showGrid={doc.showGrid === true} gridSize={doc.gridSize ?? 100}
            bank={bank} imageMap={imageMap} selectedIds={selected} theme={theme} />
        </Canvas>
        <Marquee store={gestures.store} viewport={viewport} surface={wrap} />
        {(!ready || state.isLoading) && <div className="canvas-overlay"><Loading percent={progress} /></div>}
        {ready && doc.elements.length === 0 && !state.damaged && <div className="canvas-empty-room"><div className="canvas-empty">Empty canvas. Pick a tool below, or add images from the library.</div></div>}
        {cropEl && cropBox && crop.status === 'cropping' && (
          <CropFrameOverlay box={cropBox} frame={crop.frame} aspect={crop.aspect} imageSize={{ width: cropEl.width, height: cropEl.height || 400 }}
            onFrame={(f) => setCrop((s) => cropStep(s, { type: 'frame', frame: f }))} onCommit={commitCropNow} />
        )}
      </div>
      <CanvasToolbar
        mac={isMac}
        hovered={hovered || stageFocus}
        selectedCount={selected.size}
        totalCount={doc.elements.length}
        oneTextSelected={selected.size === 1 && doc.elements.some((e) => e.type === 'text' && selected.has(e.id))}
        canUngroup={doc.elements.some((e) => selected.has(e.id) && e.layerId !== ROOT_LAYER_ID)}
        zoom={viewport.zoom}
        onZoom={(z) => moveView(zoomTo(viewNow.current, z))}
        grid={{
          showGrid: doc.showGrid === true, snapToGrid: doc.snapToGrid === true, gridSize: doc.gridSize ?? 100,
          setShowGrid: (v) => controller.updateShowGrid(v), setSnap: (v) => controller.updateSnapToGrid(v), setSize: (v) => controller.updateGridSize(v),
        }}
        run={(a) => void run(a)}
        onEditText={(el) => {
          const id = [...selected][0];
          const r = el.getBoundingClientRect();
          if (id) setTextEditor({ elementId: id, clientX: r.left, clientY: r.top - 8 });
        }}
        assetOpen={assetOpen}
        toggleAsset={() => setAssetOpen((o) => { if (!o && doc.isLayerPanelOpen) controller.updateLayerPanelOpen(false); return !o; })}
        outlineOpen={doc.isLayerPanelOpen === true}
        toggleOutline={() => { setAssetOpen(false); controller.updateLayerPanelOpen(doc.isLayerPanelOpen !== true); }}
        editorOpen={doc.isSelectionPanelOpen !== false && editorFits}
        toggleEditor={() => {
          if (doc.isSelectionPanelOpen !== false && editorFits) { controller.updateSelectionPanelOpen(false); return; }
          if (!editorFits) { setAssetOpen(false); if (doc.isLayerPanelOpen) controller.updateLayerPanelOpen(false); }
          controller.updateSelectionPanelOpen(true);
        }}
        popout={popout}
        crop={cropBar}
      />
      </div>
      {editorVisible && (
        <SelectionEditor elements={doc.elements} layers={doc.layers} imageMap={imageMap} commit={replaceDoc} cropping={false} textEditing={textEditor !== null}
          onCrop={startCrop} onClose={() => controller.updateSelectionPanelOpen(false)} />
      )}
      </div>
      {wheel && (
        <SimilarWheel imageEntityId={wheel.imageEntityId} workspaceId={workspaceStore.getState().workspace?.id ?? ''} at={wheel} contentRoot={contentRoot} dataRoot={dataRoot}
          onClose={closeWheel}
          onPlace={(e) => pendingCanvasImagesStore.getState().push(canvasId, [{ entityId: e.id, ...(Number(e.width) > 0 ? { width: Number(e.width), height: Number(e.height) } : {}) }])} />
      )}
      {groupBg && (() => {
        const layer = doc.layers.find((l) => l.id === groupBg.id);
        return layer ? <GroupBackgroundPopover layer={layer} anchor={{ x: groupBg.x, y: groupBg.y }} onClose={() => setGroupBg(null)} commit={replaceDoc}
          hasContent={doc.elements.some((e) => e.layerId === layer.id && e.visible !== false)} /> : null;
      })()}
      <PreviewOverlay />
      {textEditor && <TextEditorPopover target={textEditor} elements={doc.elements} onClose={closeTextEditor}
        area={wrap} sideOpen={editorVisible} />}
    </div>
  );
}

/** The least width the bottom toolbar needs for its rows (a selection's bar: the count and five buttons). */
export const BAR_ROOM = 240;
/** The floating selection editor's width, as panels.css sets it for the window's width. */
const editorWidth = () => (window.innerWidth <= 900 ? 232 : 272);

/**
 * The room the editor's panels leave. `barOver`: the bottom toolbar would have less than BAR_ROOM
 * beside them (a narrow window, the application's sidebars open), so it spans the editor's whole
 * width over them, and they end above it (its height in `--canvas-bar-h`). `sidesFit`: a left panel
 * (the Outline, the image picker) and the floating selection editor fit side by side with STAGE_ROOM
 * of canvas between them; where they do not, one shows at a time.
 */
function useCanvasRoom(body: React.RefObject<HTMLDivElement | null>): { barOver: boolean; sidesFit: boolean } {
  const [room, setRoom] = useState({ barOver: false, sidesFit: true });
  useLayoutEffect(() => {
    const el = body.current;
    if (!el) return;
    const check = () => {
      const stage = el.querySelector('.canvas-stage')?.getBoundingClientRect();
      const side = el.querySelector('.canvas-side-right')?.getBoundingClientRect();
      const left = el.querySelector('.canvas-side:not(.canvas-side-right)')?.getBoundingClientRect();
      const bar = el.querySelector<HTMLElement>('.canvas-ftoolbar');
      if (!stage) return;
      const barOver = stage.width - (side?.width ?? 0) - 16 < BAR_ROOM;
      const sidesFit = !left || el.getBoundingClientRect().width >= left.width + editorWidth() + STAGE_ROOM;
      setRoom((r) => (r.barOver === barOver && r.sidesFit === sidesFit ? r : { barOver, sidesFit }));
      if (bar) el.style.setProperty('--canvas-bar-h', `${bar.offsetHeight}px`);
    };
    check();
    if (typeof ResizeObserver === 'undefined') return;
    const obs = new ResizeObserver(check);
    const watch = () => { obs.disconnect(); obs.observe(el); for (const part of el.querySelectorAll('.canvas-stage, .canvas-side, .canvas-ftoolbar')) obs.observe(part); };
    watch();
    // panels come and go inside the body
    const panels = new MutationObserver(() => { watch(); check(); });
    panels.observe(el, { childList: true });
    return () => { obs.disconnect(); panels.disconnect(); };
  }, [body]);
  return room;
}

type LiveSceneProps = Omit<React.ComponentProps<typeof CanvasScene>, 'live' | 'liveIds'> & { store: GestureViewStore };

/** The scene, the selection frames and the pen's preview: what a gesture's moves redraw. */
function LiveScene({ store, ...scene }: LiveSceneProps) {
  const overrides = useGestureView(store, (v) => v.overrides);
  const erasing = useGestureView(store, (v) => v.erasing);
  const active = useGestureView(store, (v) => v.active !== null);
  const pen = useGestureView(store, (v) => v.penPreview);
  // moved, resized or turned elements take their live geometry; those about to be erased are dimmed
  const { liveIds, live } = useMemo(() => {
    if (!overrides?.size && !erasing?.size) return { liveIds: null, live: null };
    const ids = new Set([...(overrides?.keys() ?? []), ...(erasing ?? [])]);
    const f = (e: CanvasElement) => {
      const g = overrides?.get(e.id);
      const moved = g ? applyGeometry(e, g) : e;
      return erasing?.has(e.id) ? { ...moved, opacity: moved.opacity * 0.3 } : moved;
    };
    return { liveIds: ids, live: f };
  }, [overrides, erasing]);
  const selectedNow = useMemo(() => scene.elements.filter((e) => scene.selectedIds.has(e.id)).map((e) => { const g = overrides?.get(e.id); return g ? applyGeometry(e, g) : e; }), [scene.elements, scene.selectedIds, overrides]);
  return (
    <>
      <group>
        <CanvasScene {...scene} liveIds={liveIds} live={live} />
      </group>
      <SelectionFrames chosen={selectedNow} zoom={scene.viewport.zoom} handles={!active} />
      {pen && <PenPreview outline={pen.outline} color={pen.color} />}
    </>
  );
}

function Marquee({ store, viewport, surface }: { store: GestureViewStore; viewport: { x: number; y: number; zoom: number }; surface: React.RefObject<HTMLDivElement | null> }) {
  const marquee = useGestureView(store, (v) => v.marquee);
  const box = marquee ? surface.current?.getBoundingClientRect() : undefined;
  if (!marquee || !box) return null;
  const m = marquee.rect;
  const style = {
    left: (m.left - viewport.x) * viewport.zoom + box.width / 2, top: (viewport.y - m.top) * viewport.zoom + box.height / 2,
    width: (m.right - m.left) * viewport.zoom, height: (m.top - m.bottom) * viewport.zoom,
  };
  return <div className="canvas-marquee" data-testid="canvas-marquee" style={style} />;
}

// Every selected element's frame in one mesh: fifty selected are one draw, not two hundred.
function FrameEdges({ chosen, t }: { chosen: CanvasElement[]; t: number }) {
  const geo = useMemo(() => new THREE.BufferGeometry(), []);
  const material = useMemo(() => new THREE.MeshBasicMaterial({ color: 0x4a90d9, depthTest: false }), []);
  useEffect(() => () => { geo.dispose(); material.dispose(); }, [geo, material]);
  const frames = chosen.map((e) => ({ x: e.x, y: e.y, width: e.width, height: e.type === 'image' && e.height === 0 ? 400 : e.height, rotation: e.rotation }));
  const quads = frameEdgeQuads(frames, t);
  // a move writes over the same buffer; a new count replaces it (the old one freed with dispose)
  const was = geo.getAttribute('position') as THREE.BufferAttribute | undefined;
  if (was && was.array.length === quads.length) { (was.array as Float32Array).set(quads); was.needsUpdate = true; }
  else { if (was) geo.dispose(); geo.setAttribute('position', new THREE.BufferAttribute(quads, 3)); }
  return <mesh geometry={geo} material={material} position={[0, 0, 900]} frustumCulled={false} dispose={null} />;
}

function SelectionFrames({ chosen, zoom, handles }: { chosen: CanvasElement[]; zoom: number; handles: boolean }) {
  const t = 1.5 / zoom;
  const frame = selectionFrame(chosen);
  const edges = (w: number, h: number) => [[0, h / 2, w + t, t], [0, -h / 2, w + t, t], [-w / 2, 0, t, h + t], [w / 2, 0, t, h + t]];
  return (
    <group userData={{ noCapture: true }}>
      {chosen.length > 0 && <FrameEdges chosen={chosen} t={t} />}
      {frame && handles && (
        <group position={[frame.x, frame.y, 901]} rotation={[0, 0, frame.rotation]}>
          {chosen.length > 1 && edges(frame.width, frame.height).map(([x, y, w, hh], i) => (
            <mesh key={`f${i}`} position={[x!, y!, 0]} scale={[w!, hh!, 1]}><planeGeometry args={[1, 1]} /><meshBasicMaterial color={0x4a90d9} depthTest={false} /></mesh>
          ))}
          {handleSpots(frame, zoom).filter((h) => !h.id.startsWith('rot-')).map((h) => (
            <group key={h.id} position={[h.x / zoom, h.y / zoom, 0]}>
              <mesh scale={[h.size / zoom, h.size / zoom, 1]}><planeGeometry args={[1, 1]} /><meshBasicMaterial color={0x4a90d9} depthTest={false} /></mesh>
              <mesh position={[0, 0, 0.1]} scale={[(h.size - 3) / zoom, (h.size - 3) / zoom, 1]}><planeGeometry args={[1, 1]} /><meshBasicMaterial color={0xffffff} depthTest={false} /></mesh>
            </group>
          ))}
        </group>
      )}
    </group>
  );
}

const outlineShapes = (polys: number[][]) => new THREE.ShapeGeometry(polys.filter((f) => f.length >= 6).map((f) => {
  const pts: THREE.Vector2[] = [];
  for (let i = 0; i + 1 < f.length; i += 2) pts.push(new THREE.Vector2(f[i]!, f[i + 1]!));
  return new THREE.Shape(pts);
}));
/** Coordinates of finished polygons gathered into one mesh of the preview. */
const PREVIEW_BATCH = 1024;

/**
 * The stroke being drawn, above everything, in the pen colour. Finished polygons are triangulated
 * once, in batches; each move rebuilds only the open batch and the growing tail.
 */
function PenPreview({ outline, color }: { outline: PreviewOutline; color: string }) {
  const cache = useRef<{ done: number[][] | null; closed: number; geos: THREE.BufferGeometry[] }>({ done: null, closed: 0, geos: [] });
  const c = cache.current;
  if (c.done !== outline.done || outline.done.length < c.closed) {
    for (const g of c.geos) g.dispose();
    c.done = outline.done; c.closed = 0; c.geos = [];
  }
  for (let i = c.closed, sum = 0; i < outline.done.length; i++) {
    sum += outline.done[i]!.length;
    if (sum >= PREVIEW_BATCH) { c.geos.push(outlineShapes(outline.done.slice(c.closed, i + 1))); c.closed = i + 1; sum = 0; }
  }
  const closed = c.closed;
  const open = useMemo(() => outlineShapes([...outline.done.slice(closed), ...outline.tail]), [outline, closed]);
  useEffect(() => () => open.dispose(), [open]);
  useEffect(() => () => { for (const g of cache.current.geos) g.dispose(); }, []);
  const material = useMemo(() => new THREE.MeshBasicMaterial({ color, depthTest: false }), [color]);
  useEffect(() => () => material.dispose(), [material]);
  return (
    <group position={[0, 0, 950]} userData={{ noCapture: true }}>
      {c.geos.map((g) => <mesh key={g.uuid} geometry={g} material={material} />)}
      <mesh geometry={open} material={material} />
    </group>
  );
}

/** The canvas route: one editor per canvas id; a render error stays inside it. */
export default CanvasEditorPage;
