// Items waiting to be linked to each other, in the order added.
import { create } from 'zustand';

export interface BasketItem { thumbUrl: string; name: string; kind: 'directory' | 'canvas' | 'image' }

export const linkBasketStore = create<{
  ids: string[];
  items: Record<string, BasketItem>;
  add: (id: string, item: BasketItem) => void;
  remove: (id: string) => void;
  toggle: (id: string, item: BasketItem) => 'added' | 'removed';
  clear: () => void;
}>((set, get) => ({
  ids: [],
  items: {},
  add: (id, item) => { if (!get().items[id]) set((s) => ({ ids: [...s.ids, id], items: { ...s.items, [id]: item } })); },
  remove: (id) => set((s) => {
    if (!s.items[id]) return s;
    const items = { ...s.items };
    delete items[id];
    return { ids: s.ids.filter((x) => x !== id), items };
  }),
  toggle: (id, item) => {
    if (get().items[id]) { get().remove(id); return 'removed'; }
    get().add(id, item);
    return 'added';
  },
  clear: () => set({ ids: [], items: {} }),
}));
