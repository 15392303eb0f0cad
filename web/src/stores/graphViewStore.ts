// The graph view's in-memory state, one per window, shared by every graph host.
import { create } from 'zustand';

export type GraphMode = 'global' | 'local';
export type GraphInteractionMode = 'selection' | 'explore';

export interface GraphViewState {
  mode: GraphMode;
  interactionMode: GraphInteractionMode;
  focalId: string | null;
  selectedId: string | null;
  hoveredId: string | null;
  draggingId: string | null;
  degrees: number;
  focusHistory: string[];
  cameraFollowsFocal: boolean;
  revealVersion: number;
  revealActive: boolean;
  graphOverlayActive: boolean;
  /** Ids shown so far by the reveal animation. */
  revealed: Set<string>;
}

interface GraphViewActions {
  setMode: (mode: GraphMode) => void;
  setInteractionMode: (mode: GraphInteractionMode) => void;
  setFocalId: (id: string | null) => void;
  setSelectedId: (id: string | null) => void;
  setHoveredId: (id: string | null) => void;
  setDraggingId: (id: string | null) => void;
  setDegrees: (n: number) => void;
  setCameraFollowsFocal: (on: boolean) => void;
  setGraphOverlayActive: (on: boolean) => void;
  pushFocus: (id: string) => void;
  popFocus: () => string | null;
  reset: () => void;
  beginReveal: (seeds: readonly string[]) => void;
  revealMore: (ids: readonly string[]) => void;
  endReveal: () => void;
  resetReveal: () => void;
}

export const clampDegrees = (n: number): number => (Number.isFinite(n) ? Math.min(6, Math.max(1, Math.round(n))) : 2);

function defaults(): Omit<GraphViewState, 'graphOverlayActive'> {
  return {
    mode: 'global', interactionMode: 'selection', focalId: null, selectedId: null, hoveredId: null, draggingId: null,
    degrees: 2, focusHistory: [], cameraFollowsFocal: false, revealVersion: 0, revealActive: false, revealed: new Set(),
  };
}

export const graphViewStore = create<GraphViewState & GraphViewActions>()((set, get) => ({
  ...defaults(),
  graphOverlayActive: false,
  setMode: (mode) => set({ mode }),
  setInteractionMode: (interactionMode) => set(interactionMode === 'explore' ? { interactionMode, hoveredId: null } : { interactionMode }),
  setFocalId: (focalId) => set({ focalId }),
  setSelectedId: (selectedId) => set({ selectedId }),
  setHoveredId: (hoveredId) => set({ hoveredId }),
  setDraggingId: (draggingId) => set({ draggingId }),
  setDegrees: (n) => set({ degrees: clampDegrees(n) }),
  setCameraFollowsFocal: (cameraFollowsFocal) => set({ cameraFollowsFocal }),
  setGraphOverlayActive: (graphOverlayActive) => set({ graphOverlayActive }),
  pushFocus: (id) => set((s) => ({
    focusHistory: s.focalId !== null ? [...s.focusHistory, s.focalId] : s.focusHistory,
    focalId: id, cameraFollowsFocal: true,
  })),
  popFocus: () => {
    const h = get().focusHistory;
    if (h.length === 0) return null;
    const id = h[h.length - 1]!;
    set({ focusHistory: h.slice(0, -1), focalId: id, cameraFollowsFocal: true });
    return id;
  },
  reset: () => set(defaults()),
  beginReveal: (seeds) => set((s) => ({ revealed: new Set(seeds), revealActive: true, revealVersion: s.revealVersion + 1 })),
  revealMore: (ids) => {
    const s = get();
    const fresh = ids.filter((id) => !s.revealed.has(id));
    if (fresh.length === 0) return;
    const revealed = new Set(s.revealed);
    for (const id of fresh) revealed.add(id);
    set({ revealed, revealVersion: s.revealVersion + 1 });
  },
  endReveal: () => set({ revealActive: false }),
  resetReveal: () => set((s) => ({ revealed: new Set(), revealActive: false, revealVersion: s.revealVersion + 1 })),
}));
