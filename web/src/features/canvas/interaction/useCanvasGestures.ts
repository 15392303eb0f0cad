// Pointer and wheel gestures on the canvas surface. A gesture lives while the
// pointer is captured; its end (release, cancel, lost capture, window blur)
// writes the document once, so one gesture is one undo step.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { normalizeWheel, wheelFactor } from '../../../libs/wheel';
import { userStore } from '../../../stores/userStore';
import { toast } from '../../../ui/toast';
import { effectiveLocked, effectiveVisible, elementBox, layerSubtree, unionBox } from '../editor/geometry';
import { canvasEditorStore, canvasSelectionStore, canvasToolStore, drawingSettingsStore, recentColorsStore } from '../../../stores/canvasEditor';
import { ROOT_LAYER_ID, type CanvasDocument, type CanvasElement, type CanvasLayer, type CanvasViewport } from '../../../libs/canvasFormat';
import { erasableAt } from './eraser';
import { elementAt, groupLabelAt, handleAt, handleCursor, marqueeHits, rectOf, selectionFrame, type HandleId, type MeasureLabel } from './hit';
import { DRAG_ZOOM_RATE, panBy, screenToWorld, wheelStep, zoomAbout } from './navigation';
import { finishStroke, keepPoint, StrokePreview, DEFAULT_PRESSURE, type PreviewOutline, type StrokePt } from './stroke';
import {
  angleAbout, applyGeometry, boundsOf, moveOffset, resizeMany, resizeOne, rotateMany, rotationDelta, snapStep,
  type Geometry, type Handle,
} from './transform';

type Pt = { x: number; y: number };
export const CLICK_SLOP_PX = 5;

export interface GestureHost {
  doc: () => CanvasDocument;
  view: () => CanvasViewport;
  moveView: (v: CanvasViewport) => void;
  /** Screen offset of a client point from the surface centre. */
  offset: (clientX: number, clientY: number) => { sx: number; sy: number };
  commit: (f: (els: CanvasElement[]) => CanvasElement[]) => void;
  /** A tool's click or drag on the canvas; returns true when it placed something. */
  place: (from: Pt, to: Pt | null, client: { x: number; y: number }) => void;
  spaceHeld: () => boolean;
  newIndex: () => string;
  /** The drawn colour under a client point ("#rrggbb"), or null when it cannot be read. */
  sample: (clientX: number, clientY: number) => string | null;
  /** A right-button click: the element menu or the background menu. */
  menu: (hit: CanvasElement | null, clientX: number, clientY: number) => void;
  /** A right-button click on a group's label. */
  groupMenu: (layer: CanvasLayer, clientX: number, clientY: number) => void;
  /** Width in world units of a group label's text, as the scene draws it. */
  measureLabel?: MeasureLabel;
}

type Gesture =
  | { kind: 'pan'; id: number; last: { x: number; y: number }; travel?: number; right?: boolean }
  | { kind: 'dragZoom'; id: number; last: number; at: { sx: number; sy: number } }
  | { kind: 'dragSize'; id: number; startX: number; start: number; pen: boolean }
  | { kind: 'marquee'; id: number; start: Pt; keep: string[] }
  | { kind: 'move'; id: number; start: Pt; els: CanvasElement[] }
  | { kind: 'resize'; id: number; handle: Handle; els: CanvasElement[] }
  | { kind: 'rotate'; id: number; centre: Pt; els: CanvasElement[]; startAngle: number | null }
  | { kind: 'place'; id: number; start: Pt; client: { x: number; y: number } }
  | { kind: 'pen'; id: number; pts: StrokePt[]; seen: number; moves: number; withPressure: boolean; preview: StrokePreview }
  | { kind: 'erase'; id: number; hit: Set<string> };

export interface GestureView {
  /** Geometry of elements being moved, resized or turned, drawn in place of their stored one. */
  overrides: Map<string, Geometry> | null;
  marquee: { rect: { left: number; right: number; bottom: number; top: number }; hits: string[] } | null;
  penPreview: { outline: PreviewOutline; color: string } | null;
  erasing: Set<string> | null;
  active: Gesture['kind'] | null;
  /** The colour sampler waits for a press. */
  sampling: boolean;
}

const EMPTY: GestureView = { overrides: null, marquee: null, penPreview: null, erasing: null, active: null, sampling: false };

/**
 * The gesture's live view, changed on every pointer move. Kept outside React state so a move
 * re-renders only what draws it (the scene, the frames, the marquee), not the whole editor page.
 */
export class GestureViewStore {
  private v: GestureView = EMPTY;
  private subs = new Set<() => void>();
  get = (): GestureView => this.v;
  set(v: GestureView) { this.v = v; for (const f of this.subs) f(); }
  subscribe = (f: () => void) => { this.subs.add(f); return () => { this.subs.delete(f); }; };
}

/** One part of the gesture's view; the component re-renders only when that part changes. */
export function useGestureView<T>(store: GestureViewStore, pick: (v: GestureView) => T): T {
  return useSyncExternalStore(store.subscribe, () => pick(store.get()));
}

export function useCanvasGestures(host: GestureHost, surface: React.RefObject<HTMLDivElement | null>) {
  const g = useRef<Gesture | null>(null);
  const [store] = useState(() => new GestureViewStore());
  const live = { get current() { return store.get(); } };
  const show = (v: GestureView) => store.set(v);
  const hostRef = useRef(host);
  hostRef.current = host;

  const worldAt = (clientX: number, clientY: number): Pt => { const o = hostRef.current.offset(clientX, clientY); return screenToWorld(hostRef.current.view(), o.sx, o.sy); };
  const layerMap = () => new Map(hostRef.current.doc().layers.map((l) => [l.id, l]));
  const selected = () => canvasSelectionStore.getState().selectedIds;

  // Ends the gesture as a release: what it changed is written once.
  const finish = useCallback((clientX: number | null, clientY: number | null) => {
    const cur = g.current;
    g.current = null;
    if (!cur) return;
    const h = hostRef.current;
    const v = live.current;
    if (cur.kind === 'marquee' && v.marquee) canvasSelectionStore.getState().selectMany([...new Set([...cur.keep, ...v.marquee.hits])]);
    if ((cur.kind === 'move' || cur.kind === 'resize' || cur.kind === 'rotate') && v.overrides && v.overrides.size) {
      const o = v.overrides;
      h.commit((els) => els.map((e) => { const geo = o.get(e.id); return geo ? applyGeometry(e, geo) : e; }));
    }
    if (cur.kind === 'erase' && cur.hit.size) h.commit((els) => els.filter((e) => !cur.hit.has(e.id)));
    if (cur.kind === 'pen') {
      const s = drawingSettingsStore.getState();
      const d = finishStroke(cur.pts, { thickness: s.thickness, smoothing: s.smoothing, dashStyle: s.dashStyle }, s.color, cur.withPressure);
      if (d) {
        h.commit((els) => [...els, { id: crypto.randomUUID(), type: 'drawing', layerId: ROOT_LAYER_ID, rotation: 0, index: h.newIndex(), locked: false, opacity: 1, visible: true, aspectRatioLocked: true, ...d }]);
        canvasSelectionStore.getState().clear();
        recentColorsStore.getState().addColor(s.color);
      }
      // the live preview goes two frames later, once the drawing is drawn
      show({ ...EMPTY, penPreview: v.penPreview });
      requestAnimationFrame(() => requestAnimationFrame(() => { if (!g.current) show(EMPTY); }));
    } else show(EMPTY);
    // the menus open on release of a right press that barely moved
    if (cur.kind === 'pan' && cur.right && (cur.travel ?? 0) <= CLICK_SLOP_PX && clientX !== null && clientY !== null) {
      const d = h.doc();
      const at = worldAt(clientX, clientY);
      const label = groupLabelAt(d.elements, d.layers, at, h.measureLabel);
      if (label) h.groupMenu(label, clientX, clientY);
      else h.menu(elementAt(d.elements, d.layers, at), clientX, clientY);
    }
    if (cur.kind === 'place') {
      const end = clientX !== null && clientY !== null ? worldAt(clientX, clientY) : null;
      const moved = clientX !== null && clientY !== null ? Math.abs(clientX - cur.client.x) + Math.abs(clientY - cur.client.y) : 0;
      h.place(cur.start, moved >= CLICK_SLOP_PX ? end : null, clientX !== null && clientY !== null ? { x: clientX, y: clientY } : cur.client);
    }
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  // Alt or Meta during a stroke drops it and arms the colour sampler for the next press.
  const sampling = useRef(false);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.key === 'Alt' || e.key === 'Meta') && g.current?.kind === 'pen') {
        e.preventDefault();
        g.current = null;
        sampling.current = true;
        show({ ...EMPTY, sampling: true });
      } else if (e.key === 'Escape' && sampling.current) {
        sampling.current = false;
        show(EMPTY);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  // A lost window or pointer ends the gesture as a release.
  useEffect(() => {
    const lost = () => finish(null, null);
    window.addEventListener('blur', lost);
    return () => window.removeEventListener('blur', lost);
  }, [finish]);

  const onPointerDown = (e: React.PointerEvent) => {
    if (g.current) return;
    const h = hostRef.current;
    const el = surface.current;
    el?.focus();
    // the hover pointer stays only for a handle's drag; other gestures show their own
    const hoverPointer = el?.style.cursor ?? '';
    if (el) el.style.cursor = '';
    // synthetic pointers (tests, some pens) may have no capturable id
    const capture = () => { try { el?.setPointerCapture?.(e.pointerId); } catch { /* kept without capture */ } };
    const id = e.pointerId;
    const p = worldAt(e.clientX, e.clientY);
    const mod = e.ctrlKey || e.metaKey;
    const tool = canvasToolStore.getState().tool;
    const cropping = canvasEditorStore.getState().cropEditingId !== null;
    if (e.button === 1 || e.button === 2) { g.current = { kind: 'pan', id, last: { x: e.clientX, y: e.clientY }, travel: 0, right: e.button === 2 }; capture(); return; }
    if (e.button !== 0 || cropping) return;
    if (sampling.current) {
      sampling.current = false;
      show(EMPTY);
      const hex = h.sample(e.clientX, e.clientY);
      if (!hex) { toast.error('Could not sample color'); return; }
      drawingSettingsStore.getState().setColor(hex);
      recentColorsStore.getState().addColor(hex);
      return;
    }
    if (h.spaceHeld()) {
      if (mod && (tool?.kind === 'draw' || tool?.kind === 'erase')) {
        const s = drawingSettingsStore.getState();
        g.current = { kind: 'dragSize', id, startX: e.clientX, start: tool.kind === 'draw' ? s.thickness : s.eraserHitRadius, pen: tool.kind === 'draw' };
      } else if (mod) g.current = { kind: 'dragZoom', id, last: e.clientX, at: h.offset(e.clientX, e.clientY) };
      else g.current = { kind: 'pan', id, last: { x: e.clientX, y: e.clientY } };
      show({ ...EMPTY, active: g.current.kind });
      capture();
      return;
    }
    const doc = h.doc();
    if (tool?.kind === 'draw') {
      const rootLayer = doc.layers.find((l) => l.id === ROOT_LAYER_ID);
      if (rootLayer?.locked) { toast.error('Layer is locked'); return; }
      const withPressure = drawingSettingsStore.getState().pressureSensitivity && e.pointerType !== 'mouse' && e.pressure > 0;
      const s = drawingSettingsStore.getState();
      const preview = new StrokePreview({ thickness: s.thickness, smoothing: s.smoothing, dashStyle: s.dashStyle }, withPressure);
      g.current = { kind: 'pen', id, pts: [[p.x, p.y, DEFAULT_PRESSURE]], seen: 1, moves: 0, withPressure, preview };
      show({ ...EMPTY, active: 'pen' });
      capture();
      return;
    }
    if (tool?.kind === 'erase') {
      const r = drawingSettingsStore.getState().eraserHitRadius / h.view().zoom;
      const hit = new Set(erasableAt(doc.elements, doc.layers, p, r));
      g.current = { kind: 'erase', id, hit };
      show({ ...EMPTY, erasing: hit, active: 'erase' });
      capture();
      return;
    }
    if (tool) { g.current = { kind: 'place', id, start: p, client: { x: e.clientX, y: e.clientY } }; capture(); return; }

    const sel = selected();
    const chosen = doc.elements.filter((x) => sel.has(x.id));
    const layers = layerMap();
    const unlocked = (els: CanvasElement[]) => els.filter((x) => !effectiveLocked(x, layers));
    const frame = selectionFrame(chosen);
    const handle: HandleId | null = frame && unlocked(chosen).length === chosen.length ? handleAt(frame, p, h.view().zoom) : null;
    if (handle) {
      if (handle.startsWith('rot-')) {
        const b = boundsOf(chosen)!;
        g.current = { kind: 'rotate', id, centre: { x: (b.left + b.right) / 2, y: (b.bottom + b.top) / 2 }, els: chosen, startAngle: null };
      } else g.current = { kind: 'resize', id, handle: handle as Handle, els: chosen };
      if (el) el.style.cursor = hoverPointer;
      show({ ...EMPTY, active: g.current.kind });
      capture();
      return;
    }
    // a group's label selects the group's shown elements and moves them
    const label = groupLabelAt(doc.elements, doc.layers, p, h.measureLabel);
    if (label) {
      const tree = layerSubtree(doc.layers, label.id);
      const members = doc.elements.filter((x) => tree.has(x.layerId) && effectiveVisible(x, layers));
      if (members.length === 0) { canvasEditorStore.getState().set({ selectedGroupId: label.id }); return; }
      const ids = members.map((x) => x.id);
      canvasSelectionStore.getState().selectMany(e.shiftKey ? [...new Set([...sel, ...ids])] : ids);
      const movable = unlocked(members);
      if (movable.length === 0) return;
      g.current = { kind: 'move', id, start: p, els: movable };
      show({ ...EMPTY, active: 'move' });
      capture();
      return;
    }
    const hit = elementAt(doc.elements, doc.layers, p);
    if (hit) {
      if (e.shiftKey) canvasSelectionStore.getState().toggle(hit.id);
      else if (!sel.has(hit.id)) canvasSelectionStore.getState().select(hit.id);
      const moved = sel.has(hit.id) ? doc.elements.filter((x) => sel.has(x.id)) : [hit];
      if (effectiveLocked(hit, layers) || (e.shiftKey && sel.has(hit.id))) return;
      g.current = { kind: 'move', id, start: p, els: unlocked(moved) };
      show({ ...EMPTY, active: 'move' });
      capture();
      return;
    }
    if (chosen.length > 1 && frame && Math.abs(p.x - frame.x) <= frame.width / 2 && Math.abs(p.y - frame.y) <= frame.height / 2) {
      g.current = { kind: 'move', id, start: p, els: unlocked(chosen) };
      show({ ...EMPTY, active: 'move' });
      capture();
      return;
    }
    const keep = e.shiftKey ? [...sel] : [];
    if (!e.shiftKey) canvasSelectionStore.getState().clear();
    g.current = { kind: 'marquee', id, start: p, keep };
    capture();
  };

  // What a press here would do, shown by the pointer: a handle's resize or turn, a group label's grab.
  const hoverCursor = (e: React.PointerEvent): string => {
    const h = hostRef.current;
    if (e.buttons !== 0 || canvasToolStore.getState().tool || h.spaceHeld()) return '';
    const p = worldAt(e.clientX, e.clientY);
    const doc = h.doc();
    const sel = selected();
    const chosen = sel.size ? doc.elements.filter((x) => sel.has(x.id)) : [];
    const frame = selectionFrame(chosen);
    const layers = layerMap();
    const handle = frame && chosen.every((x) => !effectiveLocked(x, layers)) ? handleAt(frame, p, h.view().zoom) : null;
    if (handle) return handleCursor(handle, frame!.rotation);
    if (doc.layers.length > 1 && groupLabelAt(doc.elements, doc.layers, p, h.measureLabel)) return 'grab';
    return '';
  };
  const onPointerMove = (e: React.PointerEvent) => {
    const cur = g.current;
    if (!cur) { const c = hoverCursor(e); if (e.currentTarget instanceof HTMLElement && e.currentTarget.style.cursor !== c) e.currentTarget.style.cursor = c; return; }
    if (e.pointerId !== cur.id) return;
    const h = hostRef.current;
    const p = worldAt(e.clientX, e.clientY);
    const doc = h.doc();
    switch (cur.kind) {
      case 'pan': {
        h.moveView(panBy(h.view(), -(e.clientX - cur.last.x), -(e.clientY - cur.last.y)));
        cur.travel = (cur.travel ?? 0) + Math.abs(e.clientX - cur.last.x) + Math.abs(e.clientY - cur.last.y);
        cur.last = { x: e.clientX, y: e.clientY };
        return;
      }
      case 'dragZoom': {
        h.moveView(zoomAbout(h.view(), cur.at.sx, cur.at.sy, 2 ** ((e.clientX - cur.last) * DRAG_ZOOM_RATE)));
        cur.last = e.clientX;
        return;
      }
      case 'dragSize': {
        const v = Math.round(cur.start + (e.clientX - cur.startX) * 0.5);
        if (cur.pen) drawingSettingsStore.getState().setThickness(v); else drawingSettingsStore.getState().setEraserHitRadius(v);
        return;
      }
      case 'marquee': {
        const rect = rectOf(cur.start, p);
        show({ ...EMPTY, active: 'marquee', marquee: { rect, hits: marqueeHits(doc.elements, doc.layers, rect) } });
        return;
      }
      case 'move': {
        const b = boundsOf(cur.els);
        if (!b) return;
        const d = moveOffset(b, p.x - cur.start.x, p.y - cur.start.y, snapStep(doc, e.altKey));
        show({ ...EMPTY, active: 'move', overrides: new Map(cur.els.map((x) => [x.id, { x: x.x + d.dx, y: x.y + d.dy, width: x.width, height: x.height, rotation: x.rotation }])) });
        return;
      }
      case 'resize': {
        const grid = snapStep(doc, e.altKey);
        const o = cur.els.length === 1 ? new Map([[cur.els[0]!.id, resizeOne(cur.els[0]!, cur.handle, p, grid)]]) : resizeMany(cur.els, cur.handle, p, grid);
        show({ ...EMPTY, active: 'resize', overrides: o });
        return;
      }
      case 'rotate': {
        const a = angleAbout(cur.centre, p);
        if (cur.startAngle === null) { cur.startAngle = a; return; }
        show({ ...EMPTY, active: 'rotate', overrides: rotateMany(cur.els, cur.centre, rotationDelta(cur.startAngle, a, e.shiftKey)) });
        return;
      }
      case 'pen': {
        cur.moves += 1;
        const withPressure = cur.withPressure;
        const pressure = withPressure && e.pressure > 0 ? e.pressure : DEFAULT_PRESSURE;
        const native = e.nativeEvent as PointerEvent;
        const coalesced = typeof native.getCoalescedEvents === 'function' ? native.getCoalescedEvents() : [];
        const add = (pt: StrokePt) => { cur.seen += 1; if (keepPoint(cur.pts.length, cur.seen)) cur.pts.push(pt); };
        if (cur.moves % 8 === 0 && coalesced.length >= 2) {
          const mid = coalesced[Math.floor(coalesced.length / 2)]!;
          const w = worldAt(mid.clientX, mid.clientY);
          add([w.x, w.y, withPressure && mid.pressure > 0 ? mid.pressure : DEFAULT_PRESSURE]);
        }
        if (e.shiftKey) cur.pts = [cur.pts[0]!, [p.x, p.y, pressure]];
        else add([p.x, p.y, pressure]);
        if (cur.moves % 2 === 0) {
          const s = drawingSettingsStore.getState();
          show({ ...EMPTY, active: 'pen', penPreview: { outline: cur.preview.update(cur.pts), color: s.color } });
        }
        return;
      }
      case 'erase': {
        const r = drawingSettingsStore.getState().eraserHitRadius / h.view().zoom;
        let grew = false;
        for (const id of erasableAt(doc.elements, doc.layers, p, r)) if (!cur.hit.has(id)) { cur.hit.add(id); grew = true; }
        if (grew) show({ ...EMPTY, active: 'erase', erasing: new Set(cur.hit) });
        return;
      }
      case 'place': return;
    }
  };

  const onPointerUp = (e: React.PointerEvent) => {
    if (g.current && e.pointerId === g.current.id) finish(e.clientX, e.clientY);
  };
  const onPointerCancel = (e: React.PointerEvent) => { if (g.current && e.pointerId === g.current.id) finish(null, null); };
  const onLostPointerCapture = (e: React.PointerEvent) => { if (g.current && e.pointerId === g.current.id) finish(null, null); };

  // Wheel: a native listener, so Ctrl + wheel zooms the canvas and not the page.
  useEffect(() => {
    const el = surface.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      if (canvasEditorStore.getState().cropEditingId !== null) return;
      const h = hostRef.current;
      const prefs = userStore.getState().user?.preferences;
      const d = normalizeWheel(e, wheelFactor(prefs));
      const step = wheelStep(d, { mod: e.ctrlKey || e.metaKey, shift: e.shiftKey }, prefs?.canvasScrollToZoom !== false);
      if (step.kind === 'pan') { h.moveView(panBy(h.view(), step.dx, step.dy)); return; }
      const o = h.offset(e.clientX, e.clientY);
      h.moveView(zoomAbout(h.view(), o.sx, o.sy, step.factor));
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, [surface]);

  return { store, handlers: { onPointerDown, onPointerMove, onPointerUp, onPointerCancel, onLostPointerCapture }, busy: () => g.current !== null };
}


export const boxOf = (els: CanvasElement[]) => unionBox(els.map(elementBox));
