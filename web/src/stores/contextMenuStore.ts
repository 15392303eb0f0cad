// The one context menu of the window.
import type { ReactNode } from 'react';
import { create } from 'zustand';

/** The click that closed a menu must not reopen it. */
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
  closeMenu: () => void;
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
  closeMenu: () =>
    set((s) => ({ isOpen: false, content: null, _closedAt: Date.now(), _lastMenuId: s.menuId, menuId: null })),
}));
