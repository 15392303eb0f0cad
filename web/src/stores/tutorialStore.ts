// Progress of the getting-started checklist, per user ("lumora-tutorial-storage").
import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { persistOptions } from './persisted';

export interface TutorialRecord {
  completed: string[];
  dismissed: boolean;
  collapsed: boolean;
}

const fresh = (collapsed = false): TutorialRecord => ({ completed: [], dismissed: false, collapsed });

interface TutorialStore {
  byUser: Record<string, TutorialRecord>;
  initIfNeeded: (userId: string, collapsed: boolean) => void;
  markComplete: (userId: string, stepId: string) => void;
  setDismissed: (userId: string, dismissed: boolean) => void;
  setCollapsed: (userId: string, collapsed: boolean) => void;
  reset: (userId: string) => void;
}

export const useTutorialStore = create<TutorialStore>()(
  persist(
    (set, get) => {
      // A user without a record starts from the empty one.
      const change = (userId: string, edit: (r: TutorialRecord) => TutorialRecord | null) => {
        const current = get().byUser[userId] ?? fresh();
        const next = edit(current);
        if (next) set((s) => ({ byUser: { ...s.byUser, [userId]: next } }));
      };
      return {
        byUser: {},
        initIfNeeded: (userId, collapsed) => {
          if (!get().byUser[userId]) set((s) => ({ byUser: { ...s.byUser, [userId]: fresh(collapsed) } }));
        },
        markComplete: (userId, stepId) =>
          change(userId, (r) => (r.completed.includes(stepId) ? null : { ...r, completed: [...r.completed, stepId] })),
        setDismissed: (userId, dismissed) => change(userId, (r) => ({ ...r, dismissed })),
        setCollapsed: (userId, collapsed) => change(userId, (r) => ({ ...r, collapsed })),
        reset: (userId) =>
          set((s) => {
            if (!(userId in s.byUser)) return s;
            const byUser = { ...s.byUser };
            delete byUser[userId];
            return { byUser };
          }),
      };
    },
    persistOptions<TutorialStore, { byUser: Record<string, TutorialRecord> }>('lumora-tutorial-storage', 0, {
      partialize: (s) => ({ byUser: s.byUser }),
    }),
  ),
);

/**
 * Height of the checklist panel (0 while hidden) with its lift above the window's
 * bottom margin, so other floating panels at that margin sit above it.
 */
export const checklistHeightStore = create<{ height: number; setHeight: (height: number) => void }>((set) => ({
  height: 0,
  setHeight: (height) => set((s) => (s.height === height ? s : { height })),
}));
