// The one context menu of the window.
import type { ReactNode } from 'react';
import { create } from 'zustand';

/**
 * A press outside a menu closes it, and the click of that same press must not
 * reopen it (a press on the menu's own button toggles it shut).
 */
export const REOPEN_GUARD_MS = 300;

interface ContextMenuStore {
  isOpen: boolean;
  content: ReactNode | null;
  x: number;
  y: number;
  menuId: string | null;
  openSeq: number;
  _closedAt: number;
  _lastMenuId: string | null;
  openMenu: (content: ReactNode, x: number, y: number, menuId: string) => void;
  /** Closes the menu; it may open again at once (an entry was chosen, Escape, a new screen). */
  closeMenu: () => void;
  /** Closes the menu for a press outside it, and keeps that press's click from reopening it. */
  dismissMenu: () => void;
}

export const contextMenuStore = create<ContextMenuStore>((set, get) => ({
  isOpen: false,
  content: null,
  x: 0,
  y: 0,
  menuId: null,
  openSeq: 0,
  _closedAt: 0,
  _lastMenuId: null,
  openMenu: (content, x, y, menuId) => {
    const s = get();
    if (s._lastMenuId === menuId && Date.now() - s._closedAt < REOPEN_GUARD_MS) return;
    set({ isOpen: true, content, x, y, menuId, openSeq: s.openSeq + 1 });
  },
  closeMenu: () => set({ isOpen: false, content: null, menuId: null }),
  dismissMenu: () =>
    set((s) => ({ isOpen: false, content: null, _closedAt: Date.now(), _lastMenuId: s.menuId, menuId: null })),
}));
