// Content roots found unreachable by the offline probe (root id → true).
import { create } from 'zustand';

interface RootOfflineStore {
  offline: Record<string, true>;
  setOffline: (offline: Record<string, true>) => void;
}

export const rootOfflineStore = create<RootOfflineStore>((set) => ({
  offline: {},
  setOffline: (offline) => set({ offline }),
}));

const sameIds = (a: Record<string, true>, b: Record<string, true>): boolean => {
  const ka = Object.keys(a);
  return ka.length === Object.keys(b).length && ka.every((k) => b[k]);
};

/** Replaces the map only when its set of ids changes. */
export function publishOffline(next: Record<string, true>): void {
  if (!sameIds(rootOfflineStore.getState().offline, next)) rootOfflineStore.getState().setOffline(next);
}
