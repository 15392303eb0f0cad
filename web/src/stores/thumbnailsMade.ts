// The pipeline's word that a thumbnail run has ended: tiles that asked for a
// thumbnail before it existed (or fell back to the original) ask once more.
import { create } from 'zustand';

export const thumbnailsMadeStore = create<{ tick: number; made: () => void }>((set) => ({
  tick: 0,
  made: () => set((s) => ({ tick: s.tick + 1 })),
}));
