// Shared editor state: one set of stores per window.
import { create } from 'zustand';
import type { CanvasElement, CanvasLayer, ShapeKind } from '../libs/canvasFormat';

export interface CanvasImageInfo { entityId: string; url: string | null; thumbnailUrl: string | null; width: number; height: number; isAnimated: boolean; missing?: boolean }

interface EditorState {
  elements: CanvasElement[];
  layers: CanvasLayer[];
  imageMap: Map<string, CanvasImageInfo>;
  updateElements: ((f: (els: CanvasElement[]) => CanvasElement[]) => void) | null;
  updateLayers: ((f: (ls: CanvasLayer[]) => CanvasLayer[]) => void) | null;
  pushSnapshot: (() => void) | null;
  zoom: number;
  cropEditingId: string | null;
  selectedGroupId: string | null;
  groupRenameRequestId: string | null;
  lastGroupMenuOpenAt: number;
  set: (patch: Partial<Omit<EditorState, 'set' | 'reset'>>) => void;
  setCropEditingId: (id: string | null) => void;
  reset: () => void;
}

const editorInitial = {
  elements: [], layers: [], imageMap: new Map(), updateElements: null, updateLayers: null, pushSnapshot: null,
  zoom: 1, cropEditingId: null, selectedGroupId: null, groupRenameRequestId: null, lastGroupMenuOpenAt: 0,
};

export const canvasEditorStore = create<EditorState>((set, get) => ({
  ...editorInitial,
  set: (patch) => set(patch),
  setCropEditingId: (id) => {
    if (id !== null && get().cropEditingId === null) canvasToolStore.getState().disarm();
    set({ cropEditingId: id });
  },
  reset: () => set({ ...editorInitial, imageMap: new Map() }),
}));

interface SelectionState {
  selectedIds: Set<string>;
  select: (id: string) => void;
  toggle: (id: string) => void;
  selectMany: (ids: string[]) => void;
  clear: () => void;
}

const whenSelected = (ids: Set<string>) => {
  if (ids.size > 0 && canvasEditorStore.getState().selectedGroupId !== null) canvasEditorStore.getState().set({ selectedGroupId: null });
  return { selectedIds: ids };
};

export const canvasSelectionStore = create<SelectionState>((set, get) => ({
  selectedIds: new Set(),
  select: (id) => set(whenSelected(new Set([id]))),
  toggle: (id) => {
    const next = new Set(get().selectedIds);
    if (next.has(id)) next.delete(id); else next.add(id);
    set(whenSelected(next));
  },
  selectMany: (ids) => set(whenSelected(new Set(ids))),
  clear: () => set({ selectedIds: new Set() }),
}));

export type CanvasTool = { kind: 'text' } | { kind: 'draw' } | { kind: 'erase' } | { kind: 'shape'; shape: ShapeKind } | { kind: 'swatch'; color: string };

export const canvasToolStore = create<{ tool: CanvasTool | null; arm: (t: CanvasTool) => void; disarm: () => void }>((set) => ({
  tool: null,
  arm: (tool) => set({ tool }),
  disarm: () => set({ tool: null }),
}));

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

interface DrawingSettings {
  color: string; thickness: number; smoothing: number; dashStyle: 'solid' | 'dashed' | 'dotted'; pressureSensitivity: boolean; eraserHitRadius: number;
  setColor: (c: string) => void; setThickness: (t: number) => void; setSmoothing: (s: number) => void;
  setDashStyle: (d: DrawingSettings['dashStyle']) => void; setPressureSensitivity: (p: boolean) => void; setEraserHitRadius: (r: number) => void;
}

export const drawingSettingsStore = create<DrawingSettings>((set) => ({
  color: '#3a8fe0', thickness: 8, smoothing: 0.5, dashStyle: 'solid', pressureSensitivity: true, eraserHitRadius: 8,
  setColor: (color) => set({ color }),
  setThickness: (t) => set({ thickness: clamp(t, 2, 100) }),
  setSmoothing: (s) => set({ smoothing: clamp(s, 0, 1) }),
  setDashStyle: (dashStyle) => set({ dashStyle }),
  setPressureSensitivity: (pressureSensitivity) => set({ pressureSensitivity }),
  setEraserHitRadius: (r) => set({ eraserHitRadius: clamp(r, 2, 60) }),
}));

// The canvas's recent colours are the shared persisted store, so they are
// kept by the back end with the rest of the interface's state.
export { RECENT_COLORS_LIMIT, useRecentColorsStore as recentColorsStore } from './recentColorsStore';

export interface PendingCanvasImage { canvasId: string; entityId: string; width?: number; height?: number; dropPosition?: { clientX: number; clientY: number } }

export const pendingCanvasImagesStore = create<{
  pendingImages: PendingCanvasImage[];
  push: (canvasId: string, images: Array<{ entityId: string; width?: number; height?: number }>, dropPosition?: { clientX: number; clientY: number }) => void;
  consume: (canvasId: string) => PendingCanvasImage[];
  clearForCanvas: (canvasId: string) => void;
}>((set, get) => ({
  pendingImages: [],
  push: (canvasId, images, dropPosition) => set({ pendingImages: [...get().pendingImages, ...images.map((i) => ({ ...i, canvasId, ...(dropPosition ? { dropPosition } : {}) }))] }),
  consume: (canvasId) => {
    const mine = get().pendingImages.filter((p) => p.canvasId === canvasId);
    if (mine.length) set({ pendingImages: get().pendingImages.filter((p) => p.canvasId !== canvasId) });
    return mine;
  },
  clearForCanvas: (canvasId) => set({ pendingImages: get().pendingImages.filter((p) => p.canvasId !== canvasId) }),
}));

export const canvasClipboardStore = create<{ elements: CanvasElement[]; copy: (els: CanvasElement[]) => void; clear: () => void }>((set) => ({
  elements: [],
  copy: (els) => set({ elements: structuredClone(els) }),
  clear: () => set({ elements: [] }),
}));

export const NAMED_COLORS: ReadonlyArray<[string, string]> = [
  ['red', '#ef4444'], ['orange', '#f97316'], ['amber', '#f59e0b'], ['yellow', '#eab308'], ['lime', '#84cc16'], ['green', '#22c55e'],
  ['emerald', '#10b981'], ['teal', '#14b8a6'], ['cyan', '#06b6d4'], ['blue', '#3b82f6'], ['indigo', '#6366f1'], ['purple', '#a855f7'],
  ['fuchsia', '#d946ef'], ['pink', '#ec4899'], ['brown', '#92400e'], ['gray', '#6b7280'], ['white', '#ffffff'], ['black', '#000000'],
];

/**
 * Where an image dropped or pasted onto the open canvas lands: the canvas
 * editor keeps the pointer's last place over its surface and the surface.
 */
export const canvasDropPositionStore = create<{
  lastClientPosition: { clientX: number; clientY: number } | null;
  canvasElement: HTMLElement | null;
  setLastClientPosition: (p: { clientX: number; clientY: number } | null) => void;
  setCanvasElement: (el: HTMLElement | null) => void;
}>((set) => ({
  lastClientPosition: null,
  canvasElement: null,
  setLastClientPosition: (lastClientPosition) => set({ lastClientPosition }),
  setCanvasElement: (canvasElement) => set({ canvasElement }),
}));
