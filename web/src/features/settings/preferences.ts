// Preference changes of the settings page: the store takes a change at once,
// the profile database gets it in order. Writes run one after another and
// each writes the user as it stands then, so quick changes (a slider) never
// land older-last.
import { getDbNative } from '../../libs/db/facade';
import { logger } from '../../libs/logger';
import type { User, UserPreferences } from '../../libs/schema';
import { userStore } from '../../stores/userStore';
import { toast } from '../../ui/toast';

let writes: Promise<void> = Promise.resolve();

/** Resolves with false when the change could not be saved (the failure is shown). */
export function updatePreferences(partial: Partial<UserPreferences>): Promise<boolean> {
  const user = userStore.getState().user;
  if (!user) return Promise.resolve(false);
  userStore.getState().setUser({ ...user, preferences: { ...user.preferences, ...partial } });
  const write = writes.then(async () => {
    const current = userStore.getState().user;
    if (!current || current.id !== user.id) return;
    const db = await getDbNative();
    const saved: User = await db.update.any({ ...current });
    // A newer change keeps its own object; the next write carries it.
    if (userStore.getState().user === current) userStore.getState().setUser(saved);
  });
  writes = write.catch(() => undefined);
  return write.then(() => true, (error: unknown) => {
    logger.error('[Settings] Failed to save preferences:', error);
    toast.error('Failed to save settings');
    return false;
  });
}

/** The current user's preferences (schema defaults already filled in). */
export function usePreferences(): UserPreferences | undefined {
  return userStore((s) => s.user?.preferences);
}
