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
