import { pluginCall } from './plugin';

/** Restarts lumora (main window only). Resolves once the restart is under way. */
export async function relaunch(): Promise<void> {
  await pluginCall<null>('process/restart', {});
}
