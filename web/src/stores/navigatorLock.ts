// Tells views that a rename or move is under way, so they hold navigation.
// A counter with a safety timer, not mutual exclusion.
import { create } from 'zustand';
import { logger } from '../libs/logger';

export const NAVIGATOR_LOCK_TIMEOUT_MS = 10_000;

interface NavigatorLockState {
  isLocked: boolean;
  setLocked: (locked: boolean) => void;
}

export const navigatorLockGuard = create<NavigatorLockState>((set, get) => ({
  isLocked: false,
  setLocked: (locked) => {
    if (get().isLocked !== locked) set({ isLocked: locked });
  },
}));

let refCount = 0;
let timer: ReturnType<typeof setTimeout> | null = null;

function clearTimer(): void {
  if (timer !== null) clearTimeout(timer);
  timer = null;
}

export async function withNavigatorLocked<T>(task: () => Promise<T> | T): Promise<T> {
  refCount += 1;
  if (refCount === 1) navigatorLockGuard.getState().setLocked(true);
  clearTimer();
  timer = setTimeout(() => {
    timer = null;
    if (refCount > 0) {
      logger.warn(`[NavigatorLock] Safety timeout — force-unlocking after ${NAVIGATOR_LOCK_TIMEOUT_MS}ms (refCount was ${refCount})`);
      refCount = 0;
      navigatorLockGuard.getState().setLocked(false);
    }
  }, NAVIGATOR_LOCK_TIMEOUT_MS);
  try {
    return await task();
  } finally {
    refCount = Math.max(0, refCount - 1);
    if (refCount === 0) {
      clearTimer();
      navigatorLockGuard.getState().setLocked(false);
    }
  }
}

export function tryUnlockNavigator(): void {
  if (refCount !== 0) return;
  clearTimer();
  navigatorLockGuard.getState().setLocked(false);
}
