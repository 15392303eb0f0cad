import { pluginCall } from './plugin';

/** Writes the interface's kept keys in the back end ({key: text or null}). */
export async function setStateItems(items: Record<string, string | null>): Promise<void> {
  await pluginCall<null>('state/set_items', { items });
}
