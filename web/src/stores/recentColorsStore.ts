// Colours recently picked on canvases ("canvas:recentColors"), newest first.
import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { persistOptions } from './persisted';

export const RECENT_COLORS_LIMIT = 18;

/** Trimmed, lower case, "#"-prefixed; null when it is not a hex colour. */
export function normalizeHexColor(input: string): string | null {
  const text = input.trim().toLowerCase();
  const hex = text.startsWith('#') ? text : '#' + text;
  return /^#([0-9a-f]{3}|[0-9a-f]{4}|[0-9a-f]{6}|[0-9a-f]{8})$/.test(hex) ? hex : null;
}

interface RecentColorsStore {
  colors: string[];
  lastColor: string | null;
  addColor: (color: string) => void;
}

export const useRecentColorsStore = create<RecentColorsStore>()(
  persist(
    (set) => ({
      colors: [],
      lastColor: null,
      addColor: (color) => {
        const c = normalizeHexColor(color);
        if (!c) return;
        set((s) => ({ colors: [c, ...s.colors.filter((x) => x.toLowerCase() !== c)].slice(0, RECENT_COLORS_LIMIT), lastColor: c }));
      },
    }),
    persistOptions<RecentColorsStore, { colors: string[]; lastColor: string | null }>('canvas:recentColors', 0, {
      partialize: (s) => ({ colors: s.colors, lastColor: s.lastColor }),
    }),
  ),
);
