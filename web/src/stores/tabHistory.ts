// Tab operations on the app store's per-workspace maps (tabHistory, tabMeta,
// previewTabId, tabHistoryScroll). Every operation takes the workspace id
// first and touches only that workspace's entries.
import { useAppStore, type AppData } from './appStore';

export interface TabEntry {
  id: string;
  name?: string;
  kind?: string;
  fileType?: string;
  path?: string;
  rootId?: string | null;
  tabType?: 'smart-folder';
  [field: string]: unknown;
}

export type TabFlags = { pinned: true };

type Maps = { tabs: TabEntry[]; meta: Record<string, TabFlags>; preview: string | null };

function asMap<T>(value: unknown): Record<string, T> {
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, T>) : {};
}

function read(data: AppData, ws: string): Maps {
  const tabs = asMap<unknown>(data.tabHistory)[ws];
  const meta = asMap<unknown>(data.tabMeta)[ws];
  const preview = asMap<unknown>(data.previewTabId)[ws];
  return {
    tabs: Array.isArray(tabs) ? (tabs as TabEntry[]) : [],
    meta: asMap<TabFlags>(meta),
    preview: typeof preview === 'string' ? preview : null,
  };
}

function update(ws: string, change: (m: Maps) => Partial<Maps> | null): void {
  useAppStore.setState((s) => {
    const next = change(read(s.data, ws));
    if (!next) return s;
    const data = { ...s.data };
    if (next.tabs) data.tabHistory = { ...asMap(s.data.tabHistory), [ws]: next.tabs };
    if (next.meta) data.tabMeta = { ...asMap(s.data.tabMeta), [ws]: next.meta };
    if (next.preview !== undefined) data.previewTabId = { ...asMap(s.data.previewTabId), [ws]: next.preview };
    return { data };
  });
}

function without<T>(map: Record<string, T>, key: string): Record<string, T> {
  if (!(key in map)) return map;
  const copy = { ...map };
  delete copy[key];
  return copy;
}

export const isSmartFolderTab = (tab: TabEntry): boolean => tab.tabType === 'smart-folder';

/** The workspace's tabs, flags and preview id as stored. */
export function tabStateOf(data: AppData, ws: string): Maps {
  return read(data, ws);
}

export function addToTabHistory(ws: string, entry: TabEntry, { asPreview = false }: { asPreview?: boolean } = {}): void {
  update(ws, ({ tabs, meta, preview }) => {
    const at = tabs.findIndex((t) => t.id === entry.id);
    if (at >= 0) {
      // A smart folder's name may have changed since it was opened.
      const kept = isSmartFolderTab(entry) ? tabs.map((t, i) => (i === at ? entry : t)) : tabs;
      return { tabs: kept, preview: preview === entry.id && !asPreview ? null : preview };
    }
    let list = tabs;
    let flags = meta;
    let current = preview;
    if (asPreview && preview && preview !== entry.id && !meta[preview]?.pinned) {
      list = list.filter((t) => t.id !== preview);
      flags = without(flags, preview);
      current = null;
    }
    const pinned = Boolean(flags[entry.id]?.pinned);
    return { tabs: [...list, entry], meta: flags, preview: asPreview ? (pinned ? current : entry.id) : null };
  });
}

export function removeFromTabHistory(ws: string, id: string): void {
  update(ws, ({ tabs, meta, preview }) => ({
    tabs: tabs.filter((t) => t.id !== id),
    meta: without(meta, id),
    preview: preview === id ? null : preview,
  }));
}

export function updateTabHistoryItem(ws: string, id: string, patch: Partial<TabEntry>): void {
  update(ws, ({ tabs }) => {
    if (!tabs.some((t) => t.id === id)) return null;
    // The id stays: a patch cannot make two tabs share one.
    return { tabs: tabs.map((t) => (t.id === id ? { ...t, ...patch, id } : t)) };
  });
}

export function setTabPinned(ws: string, id: string, pinned: boolean): void {
  update(ws, ({ meta, preview }) => ({
    meta: pinned ? { ...meta, [id]: { pinned: true } } : without(meta, id),
    preview: pinned && preview === id ? null : preview,
  }));
}

export function promotePreviewTab(ws: string): void {
  update(ws, ({ preview }) => (preview === null ? null : { preview: null }));
}

export function closeOtherTabs(ws: string, id: string): void {
  update(ws, ({ tabs, meta, preview }) => {
    const keep = tabs.filter((t) => t.id === id || meta[t.id]?.pinned);
    const ids = new Set(keep.map((t) => t.id));
    const flags = Object.fromEntries(Object.entries(meta).filter(([k]) => ids.has(k)));
    return { tabs: keep, meta: flags, preview: preview !== null && ids.has(preview) ? preview : null };
  });
}

export function closeAllTabs(ws: string): void {
  update(ws, ({ tabs, meta }) => {
    const keep = tabs.filter((t) => meta[t.id]?.pinned);
    const ids = new Set(keep.map((t) => t.id));
    const flags = Object.fromEntries(Object.entries(meta).filter(([k]) => ids.has(k)));
    return { tabs: keep, meta: flags, preview: null };
  });
}

export function setTabHistoryOrder(ws: string, list: TabEntry[]): void {
  // Later duplicates are dropped: a list never holds two tabs with one id.
  const seen = new Set<string>();
  const unique = list.filter((t) => !seen.has(t.id) && (seen.add(t.id), true));
  update(ws, () => ({ tabs: unique }));
}

/** Moves the tab at `from` to `to` in stored order; out-of-range indexes do nothing. */
export function reorderTabHistory(ws: string, from: number, to: number): void {
  update(ws, ({ tabs }) => {
    const inRange = (i: number) => Number.isInteger(i) && i >= 0 && i < tabs.length;
    if (!inRange(from) || !inRange(to) || from === to) return null;
    const list = [...tabs];
    const [moved] = list.splice(from, 1);
    list.splice(to, 0, moved!);
    return { tabs: list };
  });
}

export function setTabHistoryScroll(ws: string, scroll: number): void {
  useAppStore.setState((s) => ({ data: { ...s.data, tabHistoryScroll: { ...asMap(s.data.tabHistoryScroll), [ws]: scroll } } }));
}

export function setHistoryBarDocked(docked: boolean): void {
  useAppStore.getState().setData('historyBarDocked', docked);
}
