// Shared options for stores kept in local storage as {state, version}.
// A record of another version is discarded (no store migrates); without
// local storage the store runs in memory and warns on every change.
import { createJSONStorage, type PersistOptions, type StateStorage } from 'zustand/middleware';
import { logger } from '../libs/logger';

/** Local storage, or undefined when the webview refuses it. */
export function localStorageOrNull(): Storage | null {
  try {
    const storage = window.localStorage;
    const probe = '__lumora_probe__';
    storage.setItem(probe, probe);
    storage.removeItem(probe);
    return storage;
  } catch {
    return null;
  }
}

function guarded(storage: Storage, name: string): StateStorage {
  return {
    getItem: (key) => {
      try {
        return storage.getItem(key);
      } catch (error) {
        logger.warn(`[persist] reading ${name} failed:`, error);
        return null;
      }
    },
    setItem: (key, value) => {
      try {
        storage.setItem(key, value);
      } catch (error) {
        logger.warn(`[persist] saving ${name} failed:`, error);
      }
    },
    removeItem: (key) => {
      try {
        storage.removeItem(key);
      } catch {
        // nothing to undo
      }
    },
  };
}

export function persistOptions<S, P = Partial<S>>(
  name: string,
  version: number,
  extra: Partial<PersistOptions<S, P>> = {},
): PersistOptions<S, P> {
  return {
    name,
    version,
    storage: createJSONStorage<P>(() => {
      const storage = localStorageOrNull();
      if (!storage) throw new Error('local storage unavailable');
      return guarded(storage, name);
    }),
    // Another version's record is dropped: the defaults stay.
    migrate: () => ({}) as P,
    ...extra,
  } as PersistOptions<S, P>;
}

/** A single value under its own key; failures read as absent. */
export function readKey(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeKey(key: string, value: string | null): void {
  try {
    if (value === null) window.localStorage.removeItem(key);
    else window.localStorage.setItem(key, value);
  } catch (error) {
    logger.warn(`[storage] saving ${key} failed:`, error);
  }
}

export const STORAGE_KEYS = {
  theme: 'lumora-theme',
  zoom: 'lumora-zoom-level',
  selectedUser: 'lumora-selected-user-id',
  selectedWorkspace: 'lumora-selected-workspace-id',
  lastWorkspace: 'lumora-last-workspace-id',
  recentTags: 'lumora-recent-tags',
  importMode: 'lumora-import-mode',
  dedupeToastShown: (workspaceId: string) => 'lumora-dedupe-toast-shown:' + workspaceId,
  crashBannerAcked: 'lumora-crash-banner-acked',
} as const;
