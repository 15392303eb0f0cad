// A folder from the system dialog, normalised and past the cloud-sync warning.
import { normalizeFsPath } from '../libs/db/paths';
import { native } from '../libs/native';
import { cloudSyncGate } from './cloudSyncGate';

/** Null when the dialog or the cloud warning was cancelled. */
export async function pickFolder(title?: string): Promise<string | null> {
  const chosen = await native().pickFolder(title);
  if (!chosen) return null;
  const path = normalizeFsPath(chosen);
  return (await cloudSyncGate(path)) ? path : null;
}
