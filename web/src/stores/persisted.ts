// Shared options for stores kept in local storage as {state, version}.
// A record of another version is discarded (no store migrates); without
// local storage the store runs in memory and warns on every change.
//
// Local storage is only this page's cache: the origin's port, and so its
// storage, is new at every start. The back end keeps the interface's keys
// and hands them over before the first script (window.__lumoraStartState,
// from /start-state.js); at start its copy is the truth. Every change made
// through persistOptions, readKey and writeKey is sent back to it, batched,
// in the order made (per key, the last write wins).
import { createJSONStorage, type PersistOptions, type StateStorage } from 'zustand/middleware';
import { logger } from '../libs/logger';

declare global {
  interface Window {
    __lumoraStartState?: Record<string, unknown>;
  }
}

// The back end's rule for its keys (is_interface_state_key).
const KEPT_KEY = /^(lumora-|canvas:)[\x21-\x7e]{0,249}$/;

export function isKeptKey(key: string): boolean {
  return KEPT_KEY.test(key);
}

/** Sends {key: text or null} to the back end's copy. */
export type StateWriter = (items: Record<string, string | null>) => Promise<unknown>;

// Changes within this time go in one request.
const SEND_DELAY_MS = 100;
let writer: StateWriter | null = null;
const pending = new Map<string, string | null>();
let timer: ReturnType<typeof setTimeout> | null = null;
let inFlight: Promise<void> | null = null;

function send(): Promise<void> {
  if (timer !== null) {
    clearTimeout(timer);
    timer = null;
  }
  if (inFlight) return inFlight.then(send);
  if (!writer || pending.size === 0) return Promise.resolve();
  const items = Object.fromEntries(pending);
  pending.clear();
  inFlight = writer(items)
    .then(
      () => undefined,
      (error: unknown) => logger.warn('[storage] keeping the interface state failed:', error),
    )
    .finally(() => {
      inFlight = null;
      schedule();
    });
  return inFlight;
}

function schedule(): void {
  if (!writer || pending.size === 0 || timer !== null || inFlight) return;
  timer = setTimeout(() => void send(), SEND_DELAY_MS);
}

function keep(key: string, value: string | null): void {
  if (!isKeptKey(key)) return;
  pending.set(key, value);
  schedule();
}

/** Binds the back end's copy; changes made before are sent then. */
export function bindStateWriter(next: StateWriter | null): void {
  writer = next;
  schedule();
}

/** Sends what is waiting now (before the page goes, and in tests). */
export function flushKeptState(): Promise<void> {
  return send();
}

/**
 * Puts the back end's copy of the kept keys into local storage, over what the
 * cache holds. A key the back end lacks stays as cached: a new origin has
 * none, and a reload of the same run holds what this page wrote.
 */
export function adoptStartState(start: Record<string, unknown> | undefined = window.__lumoraStartState): void {
  if (!start || typeof start !== 'object') return;
  const storage = localStorageOrNull();
  if (!storage) return;
  try {
    for (const [key, value] of Object.entries(start)) {
      if (typeof value === 'string' && isKeptKey(key)) storage.setItem(key, value);
    }
  } catch (error) {
    logger.warn('[storage] adopting the kept interface state failed:', error);
  }
}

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

// Before any store reads its record: stores import this module first.
adoptStartState();
if (typeof window !== 'undefined') window.addEventListener('pagehide', () => void send());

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
      keep(key, value);
      try {
        storage.setItem(key, value);
      } catch (error) {
        logger.warn(`[persist] saving ${name} failed:`, error);
      }
    },
    removeItem: (key) => {
      keep(key, null);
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
  keep(key, value);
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
