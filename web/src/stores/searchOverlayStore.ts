// The search overlay's state, one per window and in memory only: the query,
// the chips and meaning mode survive closing and reopening the overlay.
import { create } from 'zustand';
import { DEFAULT_SORT, type SearchFilter, type SearchFilterType, type SearchSort } from '../libs/search/query';
import { contextMenuStore } from './contextMenuStore';
import { overlayStack } from './overlayStack';

export interface SearchOverlayState {
  isOpen: boolean;
  query: string;
  filters: SearchFilter[];
  sort: SearchSort;
  meaningMode: boolean;
  toggle: () => void;
  open: () => void;
  close: () => void;
  openWithFilter: (filter: SearchFilter) => void;
  openWithMeaning: (query?: string) => void;
  setQuery: (text: string) => void;
  setMeaningMode: (flag: boolean) => void;
  addFilter: (filter: SearchFilter) => void;
  removeFilter: (type: SearchFilterType) => void;
  updateFilter: (type: SearchFilterType, fields: Partial<SearchFilter>) => void;
  setSort: (sort: SearchSort) => void;
  clearAll: () => void;
  reset: () => void;
}

/** Opening the overlay closes every dialog and menu first. */
function beforeOpen(): void {
  overlayStack.getState().dismissAll();
  contextMenuStore.getState().closeMenu();
}

const COLOR_SORT: SearchSort = { field: 'colorMatch', direction: 'asc' };

export const searchOverlayStore = create<SearchOverlayState>((set, get) => ({
  isOpen: false,
  query: '',
  filters: [],
  sort: DEFAULT_SORT,
  meaningMode: false,
  toggle: () => {
    if (get().isOpen) {
      set({ isOpen: false });
      return;
    }
    beforeOpen();
    set({ isOpen: true });
  },
  open: () => {
    beforeOpen();
    set({ isOpen: true });
  },
  close: () => set({ isOpen: false }),
  openWithFilter: (filter) => {
    beforeOpen();
    set({ isOpen: true, query: '', filters: [filter], sort: DEFAULT_SORT, meaningMode: false });
  },
  openWithMeaning: (query = '') => {
    beforeOpen();
    set({ isOpen: true, query, filters: [], sort: DEFAULT_SORT, meaningMode: true });
  },
  setQuery: (query) => set({ query }),
  setMeaningMode: (meaningMode) => set({ meaningMode }),
  addFilter: (filter) => set((s) => ({
    filters: [...s.filters.filter((f) => f.type !== filter.type), filter],
    ...(filter.type === 'color' ? { sort: COLOR_SORT } : {}),
  })),
  removeFilter: (type) => set((s) => {
    const filters = s.filters.filter((f) => f.type !== type);
    if (type === 'color' && s.sort.field === 'colorMatch') {
      return { filters, sort: s.query.trim() !== '' ? { field: 'relevance', direction: 'desc' } : DEFAULT_SORT };
    }
    return { filters };
  }),
  updateFilter: (type, fields) => set((s) => ({
    filters: s.filters.map((f) => (f.type === type ? ({ ...f, ...fields, type } as SearchFilter) : f)),
  })),
  setSort: (sort) => set({ sort }),
  clearAll: () => set({ query: '', filters: [], sort: DEFAULT_SORT }),
  reset: () => set({ isOpen: false, query: '', filters: [], sort: DEFAULT_SORT, meaningMode: false }),
}));

/** A tile's tag click: the overlay with just that tag. */
export function openSearchWithTag(name: string): void {
  searchOverlayStore.getState().openWithFilter({ type: 'tags', mode: 'any', include: [name], exclude: [] });
}
