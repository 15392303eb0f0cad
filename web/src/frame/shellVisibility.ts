// What the frame shows, published for the menus that show and flip it.
import { create } from 'zustand';

export interface ShellState {
  leftVisible: boolean;
  rightVisible: boolean;
  topVisible: boolean;
  tabsVisible: boolean;
  toggleLeft: () => void;
  toggleRight: () => void;
  toggleTop: () => void;
  toggleTabs: () => void;
  collapseAll: () => void;
  expandAll: () => void;
}

const noop = () => undefined;

export const shellVisibilityStore = create<{ shell: ShellState; setShellState: (shell: ShellState) => void }>((set) => ({
  shell: {
    leftVisible: true, rightVisible: true, topVisible: true, tabsVisible: true,
    toggleLeft: noop, toggleRight: noop, toggleTop: noop, toggleTabs: noop, collapseAll: noop, expandAll: noop,
  },
  setShellState: (shell) => set({ shell }),
}));

export const panelKey = (side: 'left' | 'right' | 'top', workspaceId: string): string => `sidebar-visible-${side}-${workspaceId}`;

/**
 * The least width the routed page keeps beside the sidebars. Below it a
 * canvas with its Outline open or the graph had no room left to work in
 * (800 × 600 with both sidebars open, 2026-12-31).
 */
export const PAGE_MIN_WIDTH = 480;
/** The gap between the sidebars and the page. */
export const SIDEBAR_GAP = 8;

export type Sidebars = { left: boolean; right: boolean };

/**
 * Which of the wanted sidebars show in a row `room` pixels wide. What does
 * not fit beside a page of PAGE_MIN_WIDTH gives way, the right one first;
 * the one the user last asked to see (`keep`) always shows. The wish stays
 * stored, so a wider window brings the panel back.
 */
export function fitSidebars(room: number, want: Sidebars, widths: { left: number; right: number }, keep: 'left' | 'right' | null): Sidebars {
  const need = (s: Sidebars) => PAGE_MIN_WIDTH + (s.left ? widths.left + SIDEBAR_GAP : 0) + (s.right ? widths.right + SIDEBAR_GAP : 0);
  const fits = (s: Sidebars) => need(s) <= room;
  let shown = { ...want };
  const drop = (side: 'left' | 'right') => { if (shown[side] && keep !== side && !fits(shown)) shown = { ...shown, [side]: false }; };
  drop('right');
  drop('left');
  return shown;
}
