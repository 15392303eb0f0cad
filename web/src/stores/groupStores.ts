// In-memory state of group tiles: a short highlight after a change, and the
// last entry read for each group container.
import { create } from 'zustand';

export const FLASH_MS = 1700;

interface FlashState {
  flashes: Record<string, number>;
  flash: (id: string) => void;
  clear: (id: string) => void;
}

export const containerFlashStore = create<FlashState>((set, get) => ({
  flashes: {},
  flash: (id) => {
    const stamp = Date.now();
    // Two flashes in one millisecond still get distinct stamps.
    const at = get().flashes[id] === stamp ? stamp + 1 : stamp;
    set((s) => ({ flashes: { ...s.flashes, [id]: at } }));
    // Only the latest flash of an id ends it: a newer one restarts the period.
    setTimeout(() => {
      if (get().flashes[id] === at) get().clear(id);
    }, FLASH_MS);
  },
  clear: (id) => set((s) => {
    if (!(id in s.flashes)) return s;
    const flashes = { ...s.flashes };
    delete flashes[id];
    return { flashes };
  }),
}));

export interface ContainerEntry {
  containerId: string;
  [key: string]: unknown;
}

interface EntryState {
  entries: Record<string, ContainerEntry>;
  upsert: (entries: ContainerEntry[]) => void;
  clear: (id: string) => void;
  reset: () => void;
  get: (id: string) => ContainerEntry | undefined;
}

export const containerEntryStore = create<EntryState>((set, get) => ({
  entries: {},
  upsert: (list) => {
    if (list.length === 0) return;
    set((s) => {
      const entries = { ...s.entries };
      for (const e of list) entries[e.containerId] = e;
      return { entries };
    });
  },
  clear: (id) => set((s) => {
    if (!(id in s.entries)) return s;
    const entries = { ...s.entries };
    delete entries[id];
    return { entries };
  }),
  reset: () => set({ entries: {} }),
  get: (id) => get().entries[id],
}));

interface GroupSheetState {
  containerId: string;
  memberIds: string[];
  groupName: string;
  open: (o: { containerId: string; memberIds: string[]; groupName: string }) => void;
  close: () => void;
}

/** The group shown in full in the bottom sheet. */
export const groupSheetStore = create<GroupSheetState>((set) => ({
  containerId: '',
  memberIds: [],
  groupName: '',
  open: (o) => set({ containerId: o.containerId, memberIds: [...o.memberIds], groupName: o.groupName }),
  close: () => set({ containerId: '', memberIds: [], groupName: '' }),
}));
