// Places in the frame that later screens fill: floating layers, the two
// sidebars, timers and hooks that start with the frame, and the targets of
// shortcuts. Each stays empty until the screen that owns it registers.
import type { ReactNode } from 'react';
import { create } from 'zustand';

export type LayerName =
  | 'drag-preview' | 'search-overlay' | 'getting-started' | 'popout-panel' | 'link-basket' | 'drop-overlay'
  // Drawn over the content area only, not the sidebars.
  | 'group-sheet';

export interface ShellSlots {
  leftSidebar: (() => ReactNode) | null;
  rightSidebar: (() => ReactNode) | null;
  layers: Partial<Record<LayerName, () => ReactNode>>;
  /** Hooks run while the frame is mounted (heartbeat, snapshot timers, listeners). */
  mountHooks: Array<() => void>;
  /** Opens the menu of a right-click no inner element handled. */
  defaultContextMenu: ((x: number, y: number) => void) | null;
  /** Drains the browser-extension import queue; resolves with the number imported. */
  drainPendingImports: (() => Promise<number>) | null;
  /** True while an import suppresses change prompts. */
  importSuppressed: () => boolean;
  /** Opens the search overlay, and closes it. */
  toggleSearch: (() => void) | null;
  closeSearch: (() => void) | null;
  openSettings: (() => void) | null;
  /** The window menu at a button. */
  openWindowMenu: ((anchor: HTMLElement) => void) | null;
  /** The window controls menu at a point. */
  openWindowControls: ((x: number, y: number) => void) | null;
  /** The library managers dialog. */
  openManagers: (() => void) | null;
  /** The import dialog with a destination folder. */
  openImportDialog: ((target: { path: string; directoryId: string | null; rootId: string | null }) => void) | null;
  /** The new smart folder form at a point. */
  createSmartFolder: ((x: number, y: number) => void) | null;
  /** "Show similar" for one image, by look unless meaning is asked for. */
  openSimilarImages: ((imageId: string, mode?: 'visual' | 'semantic') => void) | null;
  /** The graph overlay around one item. */
  openGraphOverlay: ((focalId: string) => void) | null;
}

export const shellSlots = create<ShellSlots>(() => ({
  leftSidebar: null,
  rightSidebar: null,
  layers: {},
  mountHooks: [],
  defaultContextMenu: null,
  drainPendingImports: null,
  importSuppressed: () => false,
  toggleSearch: null,
  closeSearch: null,
  openSettings: null,
  openWindowMenu: null,
  openWindowControls: null,
  openManagers: null,
  openImportDialog: null,
  createSmartFolder: null,
  openSimilarImages: null,
  openGraphOverlay: null,
}));

export function fillSlot<K extends keyof ShellSlots>(key: K, value: ShellSlots[K]): void {
  shellSlots.setState({ [key]: value } as Partial<ShellSlots>);
}

export function addLayer(name: LayerName, render: () => ReactNode): void {
  shellSlots.setState((s) => ({ layers: { ...s.layers, [name]: render } }));
}
