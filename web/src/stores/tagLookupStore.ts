// The current workspace's tags by lowercased name and by id, for turning the
// words and tag names of a search into tag ids without a back-end call.
import { create } from 'zustand';
import type { Entity } from '../libs/schema';

export interface TagLookupState {
  tagsByName: Map<string, Entity>;
  tagsById: Map<string, Entity>;
  isReady: boolean;
  setTags: (tags: readonly Entity[]) => void;
  reset: () => void;
}

export const tagLookupStore = create<TagLookupState>((set) => ({
  tagsByName: new Map(),
  tagsById: new Map(),
  isReady: false,
  setTags: (tags) => {
    const byName = new Map<string, Entity>();
    const byId = new Map<string, Entity>();
    for (const tag of tags) {
      byId.set(tag.id, tag);
      if (typeof tag.name !== 'string' || tag.name === '') continue;
      // Names differing only in case: the first (in list order) answers.
      const key = tag.name.toLowerCase();
      if (!byName.has(key)) byName.set(key, tag);
    }
    set({ tagsByName: byName, tagsById: byId, isReady: true });
  },
  reset: () => set({ tagsByName: new Map(), tagsById: new Map(), isReady: false }),
}));
