// The quick preview of one item, or a carousel over a list. While either is
// shown it holds one blocker of the overlay stack, so shortcuts that yield
// to overlays yield to it too.
import { create } from 'zustand';
import { overlayStack } from './overlayStack';

export interface Carousel {
  ids: string[];
  index: number;
  sourceContainerId: string | null;
}

interface PreviewState {
  previewId: string | null;
  previewPath: string | null;
  previewName: string | null;
  previewKind: string | null;
  carousel: Carousel | null;
  holdsBlocker: boolean;
  open: (id: string, path: string, name: string, kind: string) => void;
  close: () => void;
  updateForEntity: (id: string, path: string, name: string) => void;
  openCarousel: (c: { ids: string[]; index: number; sourceContainerId?: string | null }) => void;
  next: () => void;
  prev: () => void;
  setIndex: (index: number) => void;
  closeCarousel: () => void;
  /** Opening the search overlay closes any preview or carousel. */
  searchOverlayOpened: () => void;
}

let searchOverlayOpen: () => boolean = () => false;

/** The search overlay tells the store how to know whether it is open. */
export function bindSearchOverlay(isOpen: () => boolean): void {
  searchOverlayOpen = isOpen;
}

const blocked = () => overlayStack.getState().overlays.length > 0 || searchOverlayOpen();
const clamp = (i: number, n: number) => Math.min(Math.max(0, Math.trunc(Number.isFinite(i) ? i : 0)), n - 1);
const EMPTY = { previewId: null, previewPath: null, previewName: null, previewKind: null, carousel: null };

export const previewStore = create<PreviewState>((set, get) => {
  const take = () => {
    if (get().holdsBlocker) return;
    overlayStack.getState().incrementBlocker();
    set({ holdsBlocker: true });
  };
  const giveBack = () => {
    if (!get().holdsBlocker) return;
    overlayStack.getState().decrementBlocker();
    set({ holdsBlocker: false });
  };
  return {
    ...EMPTY,
    holdsBlocker: false,
    open: (id, path, name, kind) => {
      if (blocked()) return;
      take();
      set({ previewId: id, previewPath: path, previewName: name, previewKind: kind });
    },
    close: () => {
      set(EMPTY);
      giveBack();
    },
    updateForEntity: (id, path, name) => {
      if (get().previewId === id) set({ previewPath: path, previewName: name });
    },
    openCarousel: ({ ids, index, sourceContainerId = null }) => {
      if (ids.length === 0 || blocked()) return;
      take();
      set({ carousel: { ids: [...ids], index: clamp(index, ids.length), sourceContainerId } });
    },
    next: () => {
      const c = get().carousel;
      if (c) set({ carousel: { ...c, index: (c.index + 1) % c.ids.length } });
    },
    prev: () => {
      const c = get().carousel;
      if (c) set({ carousel: { ...c, index: (c.index - 1 + c.ids.length) % c.ids.length } });
    },
    setIndex: (index) => {
      const c = get().carousel;
      if (c) set({ carousel: { ...c, index: clamp(index, c.ids.length) } });
    },
    closeCarousel: () => {
      set({ carousel: null });
      if (get().previewId === null) giveBack();
    },
    searchOverlayOpened: () => get().close(),
  };
});
