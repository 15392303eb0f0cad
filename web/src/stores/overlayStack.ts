// Stacked overlays (dialogs) of the window, drawn by the overlay host.
import type { ReactNode } from 'react';
import { create } from 'zustand';

export interface Overlay {
  id: number;
  component: ReactNode;
}

interface OverlayStack {
  overlays: Overlay[];
  /**
   * Layers that answer Escape and are not overlays (the preview, a field's
   * suggestion list), in the order they opened: only the innermost, the last,
   * takes the key.
   */
  keyLayers: number[];
  closeGuard: (() => boolean) | null;
  blockerCount: number;
  push: (component: ReactNode) => number;
  /** False when the close guard refused. */
  pop: () => boolean;
  dismissAll: () => void;
  setCloseGuard: (guard: (() => boolean) | null) => void;
  incrementBlocker: () => void;
  decrementBlocker: () => void;
  openKeyLayer: () => number;
  closeKeyLayer: (id: number) => void;
}

let counter = 0;

export const overlayStack = create<OverlayStack>((set, get) => ({
  overlays: [],
  keyLayers: [],
  closeGuard: null,
  blockerCount: 0,
  push: (component) => {
    counter += 1;
    const id = counter;
    set((s) => ({ overlays: [...s.overlays, { id, component }] }));
    return id;
  },
  pop: () => {
    const guard = get().closeGuard;
    if (guard && guard() === false) return false;
    set((s) => ({ overlays: s.overlays.slice(0, -1) }));
    return true;
  },
  dismissAll: () => set({ overlays: [], closeGuard: null }),
  setCloseGuard: (closeGuard) => set({ closeGuard }),
  incrementBlocker: () => set((s) => ({ blockerCount: s.blockerCount + 1 })),
  decrementBlocker: () => set((s) => ({ blockerCount: Math.max(0, s.blockerCount - 1) })),
  openKeyLayer: () => {
    counter += 1;
    const id = counter;
    set((s) => ({ keyLayers: [...s.keyLayers, id] }));
    return id;
  },
  closeKeyLayer: (id) => set((s) => ({ keyLayers: s.keyLayers.filter((l) => l !== id) })),
}));

/** Whether the key layer is the innermost one open (a layer never opened is not). */
export function isInnermostKeyLayer(id: number | null): boolean {
  const layers = overlayStack.getState().keyLayers;
  return id !== null && layers[layers.length - 1] === id;
}
