// Changes of the selected user: the store first (screens follow at once),
// then the saved row.
import { useCallback } from 'react';
import { userStore } from '../stores/userStore';
import { getDbNative } from './db/facade';
import type { User, UserPreferences } from './schema';

export async function updateUser(patch: Partial<User>): Promise<void> {
  const user = userStore.getState().user;
  if (!user) return;
  const next = { ...user, ...patch } as User;
  userStore.getState().setUser(next);
  const db = await getDbNative();
  await db.update.any(next as User & Record<string, unknown>);
}

export async function updatePreferences(patch: Partial<UserPreferences>): Promise<void> {
  const user = userStore.getState().user;
  if (!user) return;
  await updateUser({ preferences: { ...user.preferences, ...patch } });
}

export function useUpdateUser() {
  return { updateUser: useCallback(updateUser, []), updatePreferences: useCallback(updatePreferences, []) };
}
