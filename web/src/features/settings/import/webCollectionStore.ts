// Whether the web-collection import runs, and its progress line.
import { create } from 'zustand';

export interface WebCollectionImportState {
  isImporting: boolean;
  progressMessage: string | null;
  start: () => void;
  setProgress: (i: number, n: number) => void;
  finish: () => void;
}

export const webCollectionImportStore = create<WebCollectionImportState>((set) => ({
  isImporting: false,
  progressMessage: null,
  start: () => set({ isImporting: true, progressMessage: null }),
  setProgress: (i, n) => set({ progressMessage: `Importing images... (${i} / ${n})` }),
  finish: () => set({ isImporting: false, progressMessage: null }),
}));
