// Which items are selected in the current view. Every change builds a new set
// and bumps `selectionVersion`; nothing changes while locked.
import { create } from 'zustand';

export interface SelectionState {
  selectedIds: Set<string>;
  selectionVersion: number;
  lastAction: { id: string; action: 'select' | 'deselect' } | null;
  isLocked: boolean;
  isPickerMode: boolean;
  isOverlaySelection: boolean;
  toggle: (id: string) => void;
  select: (id: string) => void;
  deselect: (id: string) => void;
  selectRange: (ids: Iterable<string>) => void;
  deselectRange: (ids: Iterable<string>) => void;
  setAll: (ids: Iterable<string>) => void;
  clear: () => void;
  setLocked: (value: boolean) => void;
  setPickerMode: (value: boolean) => void;
  setOverlaySelection: (value: boolean) => void;
}

export const selectionStore = create<SelectionState>((set, get) => {
  const change = (next: Set<string>, extra: Partial<SelectionState> = {}) => {
    if (get().isLocked) return;
    set((s) => ({ selectedIds: next, selectionVersion: s.selectionVersion + 1, ...extra }));
  };
  const flag = (key: 'isLocked' | 'isPickerMode' | 'isOverlaySelection') => (value: boolean) => {
    if (get()[key] !== value) set({ [key]: value } as Partial<SelectionState>);
  };
  return {
    selectedIds: new Set(),
    selectionVersion: 0,
    lastAction: null,
    isLocked: false,
    isPickerMode: false,
    isOverlaySelection: false,
    toggle: (id) => {
      const next = new Set(get().selectedIds);
      const had = next.delete(id);
      if (!had) next.add(id);
      change(next, { lastAction: { id, action: had ? 'deselect' : 'select' } });
    },
    select: (id) => {
      if (get().selectedIds.has(id)) return;
      change(new Set(get().selectedIds).add(id), { lastAction: { id, action: 'select' } });
    },
    deselect: (id) => {
      if (!get().selectedIds.has(id)) return;
      const next = new Set(get().selectedIds);
      next.delete(id);
      change(next, { lastAction: { id, action: 'deselect' } });
    },
    selectRange: (ids) => {
      const next = new Set(get().selectedIds);
      for (const id of ids) next.add(id);
      change(next);
    },
    deselectRange: (ids) => {
      const next = new Set(get().selectedIds);
      for (const id of ids) next.delete(id);
      change(next);
    },
    setAll: (ids) => change(new Set(ids)),
    clear: () => change(new Set(), { lastAction: null }),
    setLocked: flag('isLocked'),
    setPickerMode: flag('isPickerMode'),
    setOverlaySelection: flag('isOverlaySelection'),
  };
});

/** Views show check boxes and take clicks as selection. */
export function isSelectionMode(s: Pick<SelectionState, 'selectedIds' | 'isPickerMode'>): boolean {
  return s.selectedIds.size > 0 || s.isPickerMode;
}

/** The bulk toolbar and editor appear. */
export function isBulkSelectionActive(s: Pick<SelectionState, 'selectedIds' | 'isPickerMode' | 'isOverlaySelection'>): boolean {
  return s.selectedIds.size > 0 && !s.isPickerMode && !s.isOverlaySelection;
}
