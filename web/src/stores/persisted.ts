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
import type { PersistOptions, PersistStorage, StateStorage, StorageValue } from 'zustand/middleware';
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

/** Writes the stores' waiting records and sends what is waiting now (before the page goes, and in tests). */
export function flushKeptState(): Promise<void> {
  writeDeferredRecords();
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
if (typeof window !== 'undefined') window.addEventListener('pagehide', () => void flushKeptState());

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

// A store's record is written at once while it is small. A large one (the
// app data after "Expand all" on thousands of folders holds a flag per
// folder, near a megabyte) costs about 0.1 s to serialise and store, and
// scroll offsets change it several times a second: its latest state is
// written once the store has been quiet for DEFER_QUIET_MS, at the latest
// DEFER_MAX_MS after the first change, and before the page goes. Reads of a
// waiting record see the waiting state.
const DEFER_FROM_CHARS = 32 * 1024;
const DEFER_QUIET_MS = 400;
const DEFER_MAX_MS = 2000;

interface DeferredRecord {
  value: StorageValue<unknown>;
  text?: string;  // already serialised
  write: (text: string) => void;
  first: number;
}
const deferred = new Map<string, DeferredRecord>();
const recordChars = new Map<string, number>();
let deferTimer: ReturnType<typeof setTimeout> | null = null;

function writeDeferredRecords(): void {
  if (deferTimer !== null) {
    clearTimeout(deferTimer);
    deferTimer = null;
  }
  const due = [...deferred.entries()];
  deferred.clear();
  for (const [name, record] of due) {
    const text = record.text ?? JSON.stringify(record.value);
    recordChars.set(name, text.length);
    record.write(text);
  }
}

function scheduleDeferred(): void {
  if (deferTimer !== null) clearTimeout(deferTimer);
  let first = Infinity;
  for (const r of deferred.values()) first = Math.min(first, r.first);
  const wait = Math.max(0, Math.min(DEFER_QUIET_MS, first + DEFER_MAX_MS - Date.now()));
  deferTimer = setTimeout(writeDeferredRecords, wait);
}

// Whether `value`'s JSON has at least `limit` characters, from a walk that
// stops there: a lower bound (escapes only add), so a record that becomes
// large in one change ("Expand all" adds thousands of flags) is deferred
// without serialising it inside the task that made the change.
function atLeastChars(value: unknown, limit: number): boolean {
  let seen = 0;
  const walk = (v: unknown): boolean => {
    if (typeof v === 'string') seen += v.length + 2;
    else if (v === null || typeof v !== 'object') seen += 1;
    else if (Array.isArray(v)) {
      for (const e of v) if (walk(e)) return true;
    } else {
      for (const k in v) {
        seen += k.length + 3;
        if (walk((v as Record<string, unknown>)[k])) return true;
      }
    }
    return seen >= limit;
  };
  return walk(value);
}

// zustand's JSON storage over `storage`, with the large records' writes deferred.
function recordStorage<P>(storage: StateStorage): PersistStorage<P> {
  return {
    getItem: (name) => {
      const waiting = deferred.get(name);
      if (waiting) return waiting.value as StorageValue<P>;
      const text = storage.getItem(name) as string | null;
      if (text === null) return null;
      recordChars.set(name, text.length);
      return JSON.parse(text) as StorageValue<P>;
    },
    setItem: (name, value) => {
      let text: string | undefined;
      if ((recordChars.get(name) ?? 0) < DEFER_FROM_CHARS && !atLeastChars(value, DEFER_FROM_CHARS)) {
        text = JSON.stringify(value);
        recordChars.set(name, text.length);
        if (text.length < DEFER_FROM_CHARS) {
          deferred.delete(name);
          storage.setItem(name, text);
          return;
        }
      }
      const first = deferred.get(name)?.first ?? Date.now();
      deferred.set(name, { value, text, write: (t) => storage.setItem(name, t), first });
      scheduleDeferred();
    },
    removeItem: (name) => {
      deferred.delete(name);
      recordChars.delete(name);
      storage.removeItem(name);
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
    storage: (() => {
      const storage = localStorageOrNull();
      // As zustand's own JSON storage: no storage, the store runs in memory.
      return storage ? recordStorage<P>(guarded(storage, name)) : undefined;
    })(),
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
