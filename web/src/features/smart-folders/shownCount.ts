// The number of results a smart folder's page shows in its grid, so the
// sidebar's "Results" gives the same number (the page may show rules not yet
// saved, and shows results as its grid lays them out).
import { create } from 'zustand';

interface ShownCounts {
  counts: Record<string, number>;
  set: (smartFolderId: string, count: number | null) => void;
}

export const shownResultCounts = create<ShownCounts>((set) => ({
  counts: {},
  set: (id, count) => set((s) => {
    if (count === null) {
      if (!(id in s.counts)) return s;
      const { [id]: _gone, ...rest } = s.counts;
      return { counts: rest };
    }
    return s.counts[id] === count ? s : { counts: { ...s.counts, [id]: count } };
  }),
}));

/** The count the smart folder's page shows; null while it shows none (not open, or still loading). */
export function useShownResultCount(smartFolderId: string | null | undefined): number | null {
  return shownResultCounts((s) => (smartFolderId && smartFolderId in s.counts ? s.counts[smartFolderId]! : null));
}
