// Every change to the open document as a pure function of the element and
// group lists (and the selection). The editor records a history snapshot
// before calling the undoable ones.
import {
  DEFAULT_LAYER_BACKGROUND, ROOT_LAYER_ID, columnLayout, highestKey, lowestKey, orderKeyBetween, orderKeysBetween, placeBelowContent,
  type CanvasElement, type CanvasImageElement, type CanvasLayer, type CanvasLayerBackground, type IncomingImage,
} from '../../../libs/canvasFormat';
import { boundsHeight, elementBox, layerSubtree, unionBox, type Box } from './geometry';

export interface Doc { elements: CanvasElement[]; layers: CanvasLayer[] }
type Ids = ReadonlySet<string>;

const newId = () => crypto.randomUUID();
const byKey = <T extends { index: string }>(a: T, b: T) => (a.index < b.index ? -1 : a.index > b.index ? 1 : 0);
const sortedByKey = <T extends { index: string }>(xs: T[]) => xs.map((x, i) => ({ x, i })).sort((a, b) => byKey(a.x, b.x) || a.i - b.i).map((p) => p.x);

// ---------- groups ----------

export function addGroup(doc: Doc, opts: { parentId?: string | null; background?: CanvasLayerBackground; adoptElementIds?: string[] } = {}): { doc: Doc; id: string } {
  const parentId = opts.parentId ?? null;
  const id = newId();
  const siblings = doc.layers.filter((l) => (l.id === ROOT_LAYER_ID ? null : l.parentId) === parentId);
  const n = doc.layers.filter((l) => l.id !== ROOT_LAYER_ID).length + 1;
  const layer: CanvasLayer = {
    id, name: `Group ${n}`, parentId, index: orderKeyBetween(highestKey(siblings), null), opacity: 1, blendMode: 'pass-through',
    visible: true, locked: false, expanded: true, background: opts.background ?? { ...DEFAULT_LAYER_BACKGROUND, enabled: true },
  };
  let elements = doc.elements;
  const adopt = new Set(opts.adoptElementIds ?? []);
  if (adopt.size > 0) {
    const moving = sortedByKey(doc.elements.filter((e) => adopt.has(e.id)));
    const keys = orderKeysBetween(null, null, moving.length);
    const next = new Map(moving.map((e, i) => [e.id, keys[i]!]));
    elements = doc.elements.map((e) => (next.has(e.id) ? { ...e, layerId: id, index: next.get(e.id)! } : e));
  }
  return { doc: { elements, layers: [...doc.layers, layer] }, id };
}

function depth(layers: Map<string, CanvasLayer>, id: string): number {
  let d = 0;
  const seen = new Set<string>();
  let cur = layers.get(id);
  while (cur?.parentId && !seen.has(cur.id)) { seen.add(cur.id); d++; cur = layers.get(cur.parentId); }
  return d;
}

export function ungroup(doc: Doc, ids: string[]): Doc {
  let { elements, layers } = doc;
  const map = new Map(layers.map((l) => [l.id, l]));
  const order = [...new Set(ids)].filter((id) => id !== ROOT_LAYER_ID && map.has(id)).sort((a, b) => depth(map, b) - depth(map, a));
  for (const id of order) {
    const group = layers.find((l) => l.id === id);
    if (!group) continue;
    const target = group.parentId ?? ROOT_LAYER_ID;
    const moving = sortedByKey(elements.filter((e) => e.layerId === id));
    const eKeys = orderKeysBetween(highestKey(elements.filter((e) => e.layerId === target)), null, moving.length);
    const eNext = new Map(moving.map((e, i) => [e.id, eKeys[i]!]));
    elements = elements.map((e) => (eNext.has(e.id) ? { ...e, layerId: target, index: eNext.get(e.id)! } : e));
    const kids = sortedByKey(layers.filter((l) => l.parentId === id));
    const siblings = layers.filter((l) => l.id !== id && l.id !== ROOT_LAYER_ID && l.parentId === group.parentId);
    const lKeys = orderKeysBetween(highestKey(siblings), null, kids.length);
    const lNext = new Map(kids.map((l, i) => [l.id, lKeys[i]!]));
    layers = layers.filter((l) => l.id !== id).map((l) => (lNext.has(l.id) ? { ...l, parentId: group.parentId, index: lNext.get(l.id)! } : l));
  }
  return { elements, layers };
}

export function deleteLayer(doc: Doc, id: string): Doc {
  if (id === ROOT_LAYER_ID) return doc;
  const group = doc.layers.find((l) => l.id === id);
  if (!group) return doc;
  const gone = layerSubtree(doc.layers, id);
  const target = group.parentId ?? ROOT_LAYER_ID;
  return {
    layers: doc.layers.filter((l) => !gone.has(l.id)),
    elements: doc.elements.map((e) => (gone.has(e.layerId) ? { ...e, layerId: target } : e)),
  };
}

export function duplicateLayer(doc: Doc, id: string): { doc: Doc; id: string | null } {
  if (id === ROOT_LAYER_ID) return { doc, id: null };
  const group = doc.layers.find((l) => l.id === id);
  if (!group) return { doc, id: null };
  const tree = layerSubtree(doc.layers, id);
  const remap = new Map([...tree].map((old) => [old, newId()]));
  const siblings = sortedByKey(doc.layers.filter((l) => l.id !== ROOT_LAYER_ID && l.parentId === group.parentId));
  const after = siblings.find((l) => l.index > group.index)?.index ?? null;
  const copies = doc.layers.filter((l) => tree.has(l.id)).map((l) => (l.id === id
    ? { ...structuredClone(l), id: remap.get(l.id)!, name: `${l.name} copy`, index: orderKeyBetween(group.index, after) }
    : { ...structuredClone(l), id: remap.get(l.id)!, parentId: remap.get(l.parentId!) ?? l.parentId }));
  const elementCopies = doc.elements.filter((e) => tree.has(e.layerId)).map((e) => ({ ...structuredClone(e), id: newId(), layerId: remap.get(e.layerId)! }));
  return { doc: { layers: [...doc.layers, ...copies], elements: [...doc.elements, ...elementCopies] }, id: remap.get(id)! };
}

const patchLayer = (doc: Doc, id: string, f: (l: CanvasLayer) => CanvasLayer): Doc => ({ ...doc, layers: doc.layers.map((l) => (l.id === id ? f(l) : l)) });
const patchElement = (doc: Doc, id: string, f: (e: CanvasElement) => CanvasElement): Doc => ({ ...doc, elements: doc.elements.map((e) => (e.id === id ? f(e) : e)) });

export const renameLayer = (doc: Doc, id: string, name: string) => patchLayer(doc, id, (l) => ({ ...l, name }));
export const toggleLayerLock = (doc: Doc, id: string) => patchLayer(doc, id, (l) => ({ ...l, locked: !l.locked }));
export const toggleLayerExpanded = (doc: Doc, id: string) => patchLayer(doc, id, (l) => ({ ...l, expanded: l.expanded === false }));
export const toggleElementVisibility = (doc: Doc, id: string) => patchElement(doc, id, (e) => ({ ...e, visible: e.visible === false }));
export const toggleElementLock = (doc: Doc, id: string) => patchElement(doc, id, (e) => ({ ...e, locked: !e.locked }));

/** Hiding a group also returns the ids of its elements to drop from the selection. */
export function toggleLayerVisibility(doc: Doc, id: string): { doc: Doc; hiddenIds: string[] } {
  const layer = doc.layers.find((l) => l.id === id);
  if (!layer) return { doc, hiddenIds: [] };
  const next = patchLayer(doc, id, (l) => ({ ...l, visible: !l.visible }));
  if (!layer.visible) return { doc: next, hiddenIds: [] };
  const tree = layerSubtree(doc.layers, id);
  return { doc: next, hiddenIds: doc.elements.filter((e) => tree.has(e.layerId)).map((e) => e.id) };
}

export function selectAllInLayer(doc: Doc, id: string): string[] {
  const tree = layerSubtree(doc.layers, id);
  return doc.elements.filter((e) => tree.has(e.layerId)).map((e) => e.id);
}

// ---------- fields ----------

export const ADJUSTMENT_DEFAULTS = { hue: 0, saturation: 100, brightness: 100, contrast: 100 } as const;
export type FieldName =
  | 'locked' | 'aspectRatioLocked' | 'rotation' | 'x' | 'y' | 'opacity' | 'width' | 'height'
  | 'hue' | 'saturation' | 'brightness' | 'contrast'
  | 'fontSize' | 'bold' | 'italic' | 'underline' | 'align' | 'verticalAlign' | 'color' | 'backgroundColor';

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

function setField(e: CanvasElement, field: FieldName, value: unknown): CanvasElement {
  switch (field) {
    case 'locked': case 'aspectRatioLocked': case 'rotation': case 'x': case 'y':
      return { ...e, [field]: value };
    case 'opacity': return { ...e, opacity: clamp(Number(value), 0, 1) };
    case 'width': {
      const width = Math.max(20, Number(value));
      if (e.aspectRatioLocked === false || e.width <= 0) return { ...e, width };
      return { ...e, width, height: Math.max(20, (width * boundsHeight(e)) / e.width) };
    }
    case 'height': {
      const height = Math.max(20, Number(value));
      const h = boundsHeight(e);
      if (e.aspectRatioLocked === false || h <= 0) return { ...e, height };
      return { ...e, height, width: Math.max(20, (height * e.width) / h) };
    }
    case 'hue': case 'saturation': case 'brightness': case 'contrast': {
      if (e.type !== 'image') return e;
      const adjustments = { ...ADJUSTMENT_DEFAULTS, ...e.adjustments, [field]: Number(value) };
      const plain = (Object.keys(ADJUSTMENT_DEFAULTS) as Array<keyof typeof ADJUSTMENT_DEFAULTS>).every((k) => adjustments[k] === ADJUSTMENT_DEFAULTS[k]);
      const { adjustments: _old, ...rest } = e;
      return plain ? rest : { ...rest, adjustments };
    }
    case 'fontSize': return e.type === 'text' ? { ...e, fontSize: clamp(Number(value), 8, 2000) } : e;
    case 'bold': case 'italic': case 'underline': case 'align': case 'verticalAlign': case 'color':
      return e.type === 'text' ? ({ ...e, [field]: value } as CanvasElement) : e;
    case 'backgroundColor': {
      if (e.type !== 'text') return e;
      if (value === null || value === undefined) { const { backgroundColor: _b, ...rest } = e; return rest; }
      return { ...e, backgroundColor: String(value) };
    }
  }
}

export function updateField(elements: CanvasElement[], selected: Ids, field: FieldName, value: unknown): CanvasElement[] {
  return elements.map((e) => (selected.has(e.id) ? setField(e, field, value) : e));
}

// ---------- elements ----------

export function duplicateElements(elements: CanvasElement[], selected: Ids): { elements: CanvasElement[]; ids: string[] } {
  const chosen = sortedByKey(elements.filter((e) => selected.has(e.id)));
  const keys = orderKeysBetween(highestKey(elements), null, chosen.length);
  const copies = chosen.map((e, i) => ({ ...structuredClone(e), id: newId(), x: e.x + 20, y: e.y - 20, index: keys[i]! }));
  return { elements: [...elements, ...copies], ids: copies.map((c) => c.id) };
}

export const deleteElements = (elements: CanvasElement[], selected: Ids) => elements.filter((e) => !selected.has(e.id));

function rekey(elements: CanvasElement[], keys: Map<string, string>): CanvasElement[] {
  return elements.map((e) => (keys.has(e.id) ? { ...e, index: keys.get(e.id)! } : e));
}

export function bringToFront(elements: CanvasElement[], selected: Ids): CanvasElement[] {
  const chosen = sortedByKey(elements.filter((e) => selected.has(e.id)));
  const rest = elements.filter((e) => !selected.has(e.id));
  if (chosen.length === 0 || rest.length === 0) return elements;
  const keys = orderKeysBetween(highestKey(rest), null, chosen.length);
  return rekey(elements, new Map(chosen.map((e, i) => [e.id, keys[i]!])));
}

export function sendToBack(elements: CanvasElement[], selected: Ids): CanvasElement[] {
  const chosen = sortedByKey(elements.filter((e) => selected.has(e.id)));
  const rest = elements.filter((e) => !selected.has(e.id));
  if (chosen.length === 0 || rest.length === 0) return elements;
  const keys = orderKeysBetween(null, lowestKey(rest), chosen.length);
  return rekey(elements, new Map(chosen.map((e, i) => [e.id, keys[i]!])));
}

function swapStep(elements: CanvasElement[], selected: Ids, forward: boolean): CanvasElement[] {
  const order = sortedByKey(elements).map((e) => ({ id: e.id, index: e.index }));
  if (forward) {
    for (let i = order.length - 2; i >= 0; i--) {
      if (selected.has(order[i]!.id) && !selected.has(order[i + 1]!.id)) {
        const [a, b] = [order[i]!, order[i + 1]!];
        [a.index, b.index] = [b.index, a.index];
        [order[i], order[i + 1]] = [b, a];
      }
    }
  } else {
    for (let i = 1; i < order.length; i++) {
      if (selected.has(order[i]!.id) && !selected.has(order[i - 1]!.id)) {
        const [a, b] = [order[i - 1]!, order[i]!];
        [a.index, b.index] = [b.index, a.index];
        [order[i - 1], order[i]] = [b, a];
      }
    }
  }
  return rekey(elements, new Map(order.map((o) => [o.id, o.index])));
}
export const bringForward = (elements: CanvasElement[], selected: Ids) => swapStep(elements, selected, true);
export const sendBackward = (elements: CanvasElement[], selected: Ids) => swapStep(elements, selected, false);

// ---------- aligning ----------

export type Alignment = 'left' | 'centerH' | 'right' | 'top' | 'centerV' | 'bottom';

export function align(elements: CanvasElement[], selected: Ids, how: Alignment): CanvasElement[] {
  const chosen = elements.filter((e) => selected.has(e.id));
  if (chosen.length < 2) return elements;
  const all = unionBox(chosen.map(elementBox))!;
  return elements.map((e) => {
    if (!selected.has(e.id)) return e;
    const b = elementBox(e);
    switch (how) {
      case 'left': return { ...e, x: e.x + (all.left - b.left) };
      case 'right': return { ...e, x: e.x + (all.right - b.right) };
      case 'centerH': return { ...e, x: (all.left + all.right) / 2 };
      case 'top': return { ...e, y: e.y + (all.top - b.top) };
      case 'bottom': return { ...e, y: e.y + (all.bottom - b.bottom) };
      case 'centerV': return { ...e, y: (all.bottom + all.top) / 2 };
    }
  });
}

export function distribute(elements: CanvasElement[], selected: Ids, axis: 'x' | 'y'): CanvasElement[] {
  const chosen = elements.filter((e) => selected.has(e.id)).sort((a, b) => a[axis] - b[axis]);
  if (chosen.length < 3) return elements;
  const first = chosen[0]![axis];
  const step = (chosen.at(-1)![axis] - first) / (chosen.length - 1);
  const next = new Map(chosen.map((e, i) => [e.id, first + i * step]));
  return elements.map((e) => (next.has(e.id) ? { ...e, [axis]: next.get(e.id)! } : e));
}

// ---------- pack in grid ----------

interface Rect { x: number; y: number; w: number; h: number }
const GAP = 10;

function packOnce(boxes: Array<{ id: string; w: number; h: number }>, binW: number, binH: number): { placed: Map<string, Rect>; score: number } {
  let free: Rect[] = [{ x: 0, y: 0, w: binW, h: binH }];
  const placed = new Map<string, Rect>();
  let usedW = 0;
  let usedH = 0;
  for (const b of boxes) {
    let best: Rect | null = null;
    let bestShort = Infinity;
    let bestLong = Infinity;
    for (const f of free) {
      if (b.w > f.w || b.h > f.h) continue;
      const dw = f.w - b.w;
      const dh = f.h - b.h;
      const short = Math.min(dw, dh);
      const long = Math.max(dw, dh);
      if (short < bestShort || (short === bestShort && long < bestLong)) { best = f; bestShort = short; bestLong = long; }
    }
    if (!best) continue;
    const r = { x: best.x, y: best.y, w: b.w, h: b.h };
    placed.set(b.id, r);
    usedW = Math.max(usedW, r.x + r.w);
    usedH = Math.max(usedH, r.y + r.h);
    const split: Rect[] = [];
    for (const f of free) {
      if (r.x >= f.x + f.w || r.x + r.w <= f.x || r.y >= f.y + f.h || r.y + r.h <= f.y) { split.push(f); continue; }
      if (r.x > f.x) split.push({ x: f.x, y: f.y, w: r.x - f.x, h: f.h });
      if (r.x + r.w < f.x + f.w) split.push({ x: r.x + r.w, y: f.y, w: f.x + f.w - (r.x + r.w), h: f.h });
      if (r.y > f.y) split.push({ x: f.x, y: f.y, w: f.w, h: r.y - f.y });
      if (r.y + r.h < f.y + f.h) split.push({ x: f.x, y: r.y + r.h, w: f.w, h: f.y + f.h - (r.y + r.h) });
    }
    free = split.filter((a, i) => !split.some((b2, j) => j !== i && a.x >= b2.x && a.y >= b2.y && a.x + a.w <= b2.x + b2.w && a.y + a.h <= b2.y + b2.h && (j < i || a.x !== b2.x || a.y !== b2.y || a.w !== b2.w || a.h !== b2.h)));
  }
  return { placed, score: Math.max(usedW, usedH) };
}

export function distributeGrid(elements: CanvasElement[], selected: Ids): CanvasElement[] {
  const chosen = elements.filter((e) => selected.has(e.id));
  if (chosen.length < 2) return elements;
  const all = unionBox(chosen.map(elementBox))!;
  const boxes = chosen.map((e) => ({ id: e.id, w: e.width + GAP, h: boundsHeight(e) + GAP }));
  const widest = Math.max(...boxes.map((b) => b.w));
  const area = boxes.reduce((s, b) => s + b.w * b.h, 0);
  const widths = [...new Set([0.6, 0.7, 0.8, 0.9, 1, 1.1, 1.2, 1.4, 1.7, 2].map((f) => Math.max(widest, Math.sqrt(area) * f)))];
  const binH = boxes.reduce((s, b) => s + b.h, 0);
  type B = (typeof boxes)[number];
  const long = (b: B) => Math.max(b.w, b.h);
  const orders: Array<(a: B, b: B) => number> = [
    (a, b) => long(b) - long(a) || b.w * b.h - a.w * a.h,
    (a, b) => b.h - a.h || b.w - a.w,
    (a, b) => b.w - a.w || b.h - a.h,
    (a, b) => b.w * b.h - a.w * a.h || long(b) - long(a),
    (a, b) => b.w + b.h - (a.w + a.h) || b.w * b.h - a.w * a.h,
  ];
  let best: Map<string, Rect> | null = null;
  let bestScore = Infinity;
  for (const order of orders) {
    const sorted = [...boxes].sort(order);
    for (const w of widths) {
      const r = packOnce(sorted, w, binH);
      if (r.score < bestScore) { bestScore = r.score; best = r.placed; }
    }
  }
  return elements.map((e) => {
    const r = best?.get(e.id);
    if (!r) return e;
    return { ...e, x: all.left + r.x + e.width / 2, y: all.top - r.y - boundsHeight(e) / 2 };
  });
}

// ---------- image sizes ----------

export interface NaturalSize { width: number; height: number }

export function normalisedSize(w: number, h: number): NaturalSize {
  const longer = Math.max(w, h);
  const shorter = Math.min(w, h);
  if (longer > 4000) return { width: (w * 4000) / longer, height: (h * 4000) / longer };
  if (shorter < 200 && shorter > 0) return { width: (w * 200) / shorter, height: (h * 200) / shorter };
  return { width: w, height: h };
}

export function resetToOriginalSizes(elements: CanvasElement[], selected: Ids, sizes: Map<string, NaturalSize>): CanvasElement[] {
  return elements.map((e) => {
    if (!selected.has(e.id) || e.type !== 'image') return e;
    const s = sizes.get(e.imageEntityId);
    if (!s || s.width <= 0 || s.height <= 0) return e;
    const n = normalisedSize(s.width * (e.crop?.width ?? 1), s.height * (e.crop?.height ?? 1));
    return { ...e, ...n };
  });
}

export function resetCrop(elements: CanvasElement[], selected: Ids, sizes: Map<string, NaturalSize>): CanvasElement[] {
  return elements.map((e) => {
    if (!selected.has(e.id) || e.type !== 'image') return e;
    const s = sizes.get(e.imageEntityId);
    if (!s || s.width <= 0 || s.height <= 0) return e;
    const { crop: _c, ...rest } = e;
    return { ...rest, ...normalisedSize(s.width, s.height) };
  });
}

export function normalizeImageSizes(elements: CanvasElement[], selected: Ids, mode: 'height' | 'width' | 'area'): CanvasElement[] {
  const imgs = elements.filter((e) => selected.has(e.id) && e.type === 'image' && e.width > 0 && e.height > 0);
  if (imgs.length < 2) return elements;
  const mean = (f: (e: CanvasElement) => number) => imgs.reduce((s, e) => s + f(e), 0) / imgs.length;
  const target = mode === 'height' ? mean((e) => e.height) : mode === 'width' ? mean((e) => e.width) : mean((e) => e.width * e.height);
  const ids = new Set(imgs.map((e) => e.id));
  return elements.map((e) => {
    if (!ids.has(e.id)) return e;
    const k = mode === 'height' ? target / e.height : mode === 'width' ? target / e.width : Math.sqrt(target / (e.width * e.height));
    return { ...e, width: Math.max(20, e.width * k), height: Math.max(20, e.height * k) };
  });
}

export function flipImages(elements: CanvasElement[], selected: Ids, axis: 'x' | 'y'): CanvasElement[] {
  const key = axis === 'x' ? 'flipX' : 'flipY';
  return elements.map((e) => (selected.has(e.id) && e.type === 'image' ? { ...e, [key]: !e[key] } : e));
}

export const resetRotation = (elements: CanvasElement[], selected: Ids) => elements.map((e) => (selected.has(e.id) ? { ...e, rotation: 0 } : e));

/** Lock, or unlock when every selected element is locked. */
export function toggleLockSelection(elements: CanvasElement[], selected: Ids): CanvasElement[] {
  const chosen = elements.filter((e) => selected.has(e.id));
  const locked = !(chosen.length > 0 && chosen.every((e) => e.locked));
  return elements.map((e) => (selected.has(e.id) ? { ...e, locked } : e));
}

export function resetImageAdjustments(elements: CanvasElement[], selected: Ids): CanvasElement[] {
  return elements.map((e) => {
    if (!selected.has(e.id) || e.type !== 'image' || !e.adjustments) return e;
    const { adjustments: _a, ...rest } = e;
    return rest;
  });
}

// ---------- paste and images ----------

export function pasteElements(doc: Doc, copied: CanvasElement[], point: { x: number; y: number }): { elements: CanvasElement[]; ids: string[] } {
  if (copied.length === 0) return { elements: doc.elements, ids: [] };
  const box = unionBox(copied.map(elementBox))!;
  const dx = point.x - (box.left + box.right) / 2;
  const dy = point.y - (box.bottom + box.top) / 2;
  const groups = new Set(doc.layers.map((l) => l.id));
  const ordered = sortedByKey(copied);
  const keys = orderKeysBetween(highestKey(doc.elements), null, ordered.length);
  const copies = ordered.map((e, i) => ({
    ...structuredClone(e), id: newId(), x: e.x + dx, y: e.y + dy, index: keys[i]!,
    layerId: groups.has(e.layerId) ? e.layerId : ROOT_LAYER_ID,
  }));
  return { elements: [...doc.elements, ...copies], ids: copies.map((c) => c.id) };
}

const PLACE_GAP = 20;
/** Whether a and b come within PLACE_GAP of each other on both axes (y grows upwards). */
export const overlaps = (a: Box, b: Box) => a.left < b.right + PLACE_GAP && b.left < a.right + PLACE_GAP && a.bottom < b.top + PLACE_GAP && b.bottom < a.top + PLACE_GAP;

/**
 * Centre of a batch of size w × h as near `center` as it can sit without
 * covering any of `taken`: the centre itself, else beside or beyond an
 * existing box on one axis, else just below everything.
 */
export function freeCentre(taken: Box[], w: number, h: number, center: { x: number; y: number }): { x: number; y: number } {
  const at = (x: number, y: number): Box => ({ left: x - w / 2, right: x + w / 2, bottom: y - h / 2, top: y + h / 2 });
  const free = (x: number, y: number) => { const b = at(x, y); return !taken.some((t) => overlaps(b, t)); };
  if (free(center.x, center.y)) return center;
  const xs = new Set<number>([center.x]);
  const ys = new Set<number>([center.y]);
  for (const t of taken) {
    xs.add(t.right + PLACE_GAP + w / 2); xs.add(t.left - PLACE_GAP - w / 2);
    ys.add(t.top + PLACE_GAP + h / 2); ys.add(t.bottom - PLACE_GAP - h / 2);
  }
  const cands: Array<{ x: number; y: number; d: number }> = [];
  for (const x of xs) cands.push({ x, y: center.y, d: Math.abs(x - center.x) });
  for (const y of ys) cands.push({ x: center.x, y, d: Math.abs(y - center.y) });
  cands.sort((a, b) => a.d - b.d);
  for (const c of cands) if (free(c.x, c.y)) return { x: c.x, y: c.y };
  const all = unionBox(taken)!;
  return { x: center.x, y: all.bottom - PLACE_GAP - h / 2 };
}

/**
 * New image elements: centred on `center` (a drop point or the view centre),
 * or below the content when there is no view. A view-centred batch that would
 * cover what is there moves to the nearest free place instead.
 */
export function placeImages(elements: CanvasElement[], images: IncomingImage[], center: { x: number; y: number } | null, avoid = false): { elements: CanvasElement[]; ids: string[] } {
  if (images.length === 0) return { elements, ids: [] };
  let placed = center ? columnLayout(images, 0, 0) : placeBelowContent(images, elements);
  if (center) {
    const box = unionBox(placed.map((p) => ({ left: p.x - p.width / 2, right: p.x + p.width / 2, bottom: p.y - p.height / 2, top: p.y + p.height / 2 })))!;
    const w = box.right - box.left;
    const h = box.top - box.bottom;
    const to = avoid && elements.length > 0 ? freeCentre(elements.map(elementBox), w, h, center) : center;
    const dx = to.x - (box.left + box.right) / 2;
    const dy = to.y - (box.bottom + box.top) / 2;
    placed = placed.map((p) => ({ ...p, x: p.x + dx, y: p.y + dy }));
  }
  const keys = orderKeysBetween(highestKey(elements), null, images.length);
  const added: CanvasImageElement[] = images.map((img, i) => ({
    id: newId(), type: 'image', layerId: ROOT_LAYER_ID, imageEntityId: img.entityId, ...placed[i]!,
    rotation: 0, index: keys[i]!, locked: false, opacity: 1, visible: true, aspectRatioLocked: true,
  }));
  return { elements: [...elements, ...added], ids: added.map((a) => a.id) };
}
