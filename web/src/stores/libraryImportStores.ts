// One store per back-end library importer (Eagle, Allusion, PureRef): whether
// it runs, and the report of its last run until the summary dialog shows it.
import { create, type StoreApi, type UseBoundStore } from 'zustand';

export type LibrarySource = 'Eagle' | 'Allusion' | 'PureRef';

export interface LibraryImportState {
  isImporting: boolean;
  pendingSummary: unknown;
  start: () => void;
  finish: () => void;
  setPendingSummary: (report: unknown) => void;
  clearPendingSummary: () => void;
}

const makeStore = () => create<LibraryImportState>((set) => ({
  isImporting: false,
  pendingSummary: null,
  start: () => set({ isImporting: true }),
  finish: () => set({ isImporting: false }),
  setPendingSummary: (pendingSummary) => set({ pendingSummary: pendingSummary ?? null }),
  clearPendingSummary: () => set({ pendingSummary: null }),
}));

export const eagleImportStore = makeStore();
export const allusionImportStore = makeStore();
export const purerefImportStore = makeStore();

export const LIBRARY_IMPORT_STORES: Record<LibrarySource, UseBoundStore<StoreApi<LibraryImportState>>> = {
  Eagle: eagleImportStore,
  Allusion: allusionImportStore,
  PureRef: purerefImportStore,
};

export const LIBRARY_SOURCES: LibrarySource[] = ['Eagle', 'Allusion', 'PureRef'];
