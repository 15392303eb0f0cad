// A folder from the system dialog (or the page's own chooser where the run
// has none), normalised and past the cloud-sync warning.
import { normalizeFsPath } from '../libs/db/paths';
import { logger } from '../libs/logger';
import { native } from '../libs/native';
import { describe } from '../platform/errors';
import { toast } from '../ui/toast';
import { cloudSyncGate } from './cloudSyncGate';

/** Null when the dialog or the cloud warning was cancelled, or the dialog failed (with a toast). */
export async function pickFolder(title?: string): Promise<string | null> {
  let chosen: string | null;
  try {
    chosen = await native().pickFolder(title);
  } catch (error) {
    logger.warn('[Dialog] folder dialog failed:', error);
    toast.error(`Couldn't open the folder dialog: ${describe(error)}`);
    return null;
  }
  if (!chosen) return null;
  const path = normalizeFsPath(chosen);
  return (await cloudSyncGate(path)) ? path : null;
}
