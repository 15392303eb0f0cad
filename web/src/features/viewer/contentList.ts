// The list that "previous" and "next" walk: the grid's images in grid order,
// written by the page that shows them.
import { create } from 'zustand';

export const contentListStore = create<{
  entry: { sourceId: string; contentIds: string[] } | null;
  setContentList: (sourceId: string, ids: string[]) => void;
  clear: () => void;
}>((set) => ({
  entry: null,
  setContentList: (sourceId, ids) => set({ entry: { sourceId, contentIds: ids } }),
  clear: () => set({ entry: null }),
}));

/** The id one step away (wrapping), or null when the list cannot step from `current`. */
export function stepFrom(ids: readonly string[] | undefined, current: string, delta: 1 | -1): string | null {
  if (!ids || ids.length <= 1) return null;
  const at = ids.indexOf(current);
  if (at < 0) return null;
  return ids[(at + delta + ids.length) % ids.length]!;
}

/** The file the image page is stepping to; the top navigator holds its redirect while set. */
export const viewingFileStore = create<{ viewingFileId: string | null; set: (id: string | null) => void }>((set) => ({
  viewingFileId: null,
  set: (viewingFileId) => set({ viewingFileId }),
}));

// Pending saves a pop-out window flushes before it closes.
const flushes = new Set<() => Promise<void>>();
export const closeFlushRegistry = {
  register(fn: () => Promise<void>): () => void {
    flushes.add(fn);
    return () => { flushes.delete(fn); };
  },
  async flushAll(warn: (msg: string, e: unknown) => void): Promise<void> {
    const results = await Promise.allSettled([...flushes].map((fn) => fn()));
    for (const r of results) if (r.status === 'rejected') warn('[popout] close-flush failed', r.reason);
  },
};
