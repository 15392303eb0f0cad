// The selected profile.
import { create } from 'zustand';
import type { User } from '../libs/schema';
import { applyTheme } from '../libs/theme';
import { STORAGE_KEYS, writeKey } from './persisted';

interface UserStore {
  user: User | undefined;
  setUser: (user: User | undefined) => void;
}

export const userStore = create<UserStore>((set) => ({
  user: undefined,
  setUser: (user) => set({ user }),
}));

/** Selects (or, with nothing, deselects) a user and applies its theme. */
export function selectCurrentUser(user?: User): void {
  writeKey(STORAGE_KEYS.selectedUser, user ? user.id : null);
  if (user) applyTheme(user.preferences?.theme ?? 'system');
  userStore.getState().setUser(user);
}
