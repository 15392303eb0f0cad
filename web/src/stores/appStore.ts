// Persisted application data shared by the screens ("lumora-app-storage").
import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { logger } from '../libs/logger';
import { persistOptions } from './persisted';

export type AppData = Record<string, unknown> & {
  history: Record<string, Array<{ id: string }>>;
  tabHistory: Record<string, unknown>;
  tabHistoryScroll: Record<string, unknown>;
  tabMeta: Record<string, unknown>;
  previewTabId: Record<string, unknown>;
  historyBarDocked: boolean;
};

export const HISTORY_LIMIT = 20;

function defaultData(): AppData {
  return { history: {}, tabHistory: {}, tabHistoryScroll: {}, tabMeta: {}, previewTabId: {}, historyBarDocked: true };
}

interface AppStore {
  data: AppData;
  setData: (key: string, value: unknown) => void;
  getData: <T = unknown>(key: string) => T | undefined;
  addToHistory: (listKey: string, item: { id: string }) => void;
  exportStore: () => string;
  importStore: (text: string) => boolean;
  resetStore: () => void;
}

export const useAppStore = create<AppStore>()(
  persist(
    (set, get) => ({
      data: defaultData(),
      setData: (key, value) =>
        set((s) => {
          const data = { ...s.data };
          if (value === undefined) delete data[key];
          else data[key] = value;
          return { data };
        }),
      getData: <T,>(key: string) => get().data[key] as T | undefined,
      addToHistory: (listKey, item) =>
        set((s) => {
          const history = s.data.history && typeof s.data.history === 'object' && !Array.isArray(s.data.history) ? s.data.history : {};
          const old = Array.isArray(history[listKey]) ? history[listKey]! : [];
          const list = [item, ...old.filter((e) => e.id !== item.id)].slice(0, HISTORY_LIMIT);
          return { data: { ...s.data, history: { ...history, [listKey]: list } } };
        }),
      exportStore: () => JSON.stringify({ data: get().data }, null, 2),
      importStore: (text) => {
        let value: unknown;
        try {
          value = JSON.parse(text);
        } catch (error) {
          logger.error('[AppStore] Failed to import state:', error);
          return false;
        }
        if (!value || typeof value !== 'object' || !('data' in value)) {
          logger.error("[AppStore] Import failed: Invalid structure (missing 'data' key).");
          return false;
        }
        set({ data: (value as { data: AppData }).data });
        return true;
      },
      resetStore: () => set({ data: defaultData() }),
    }),
    persistOptions<AppStore, { data: AppData }>('lumora-app-storage', 0, {
      partialize: (s) => ({ data: s.data }),
      merge: (persisted, current) => {
        const stored = (persisted as { data?: Partial<AppData> } | undefined)?.data;
        return { ...current, data: { ...current.data, ...(stored ?? {}) } };
      },
    }),
  ),
);

interface TreeHoistStore {
  hoistedByTree: Record<string, string | null>;
  setHoisted: (treeId: string, nodeId: string | null) => void;
  getHoisted: (treeId: string) => string | null;
}

export const useTreeHoistStore = create<TreeHoistStore>()(
  persist(
    (set, get) => ({
      hoistedByTree: {},
      setHoisted: (treeId, nodeId) => {
        if ((get().hoistedByTree[treeId] ?? null) === nodeId && treeId in get().hoistedByTree) return;
        set((s) => ({ hoistedByTree: { ...s.hoistedByTree, [treeId]: nodeId } }));
      },
      getHoisted: (treeId) => get().hoistedByTree[treeId] ?? null,
    }),
    persistOptions<TreeHoistStore, { hoistedByTree: Record<string, string | null> }>('lumora-tree-hoist', 0, {
      partialize: (s) => ({ hoistedByTree: s.hoistedByTree }),
    }),
  ),
);
