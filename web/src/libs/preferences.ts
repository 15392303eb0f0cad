// Saves one preference of the selected user and keeps the store in step.
import { getDbNative } from './db/facade';
import type { User, UserPreferences } from './schema';
import { userStore } from '../stores/userStore';

export async function savePreference<K extends keyof UserPreferences>(key: K, value: UserPreferences[K]): Promise<void> {
  const user = userStore.getState().user;
  if (!user) return;
  const db = await getDbNative();
  const saved: User = await db.update.any({ ...user, preferences: { ...user.preferences, [key]: value } });
  // The store may have moved on to another user meanwhile.
  if (userStore.getState().user?.id === user.id) userStore.getState().setUser(saved);
}
