// Asks the updater for a newer release at start and every six hours, and
// offers it in a toast that installs and restarts on request. A build
// without an update source answers "unknown operation": the checker then
// stops quietly and shows nothing.
import { invokeLogged } from '../libs/db/client';
import { logger } from '../libs/logger';
import { PluginError } from '../platform/errors';
import { pluginCall } from '../platform/plugin';
import { relaunch } from '../platform/process';
import { toast } from '../ui/toast';

export const UPDATE_CHECK_INTERVAL_MS = 21_600_000;
export const UPDATE_TOAST_ID = 'app-update-notification';

export interface UpdateInfo { version: string }

let checking = false;
let announced = false;

export function resetUpdaterForTests(): void {
  checking = false;
  announced = false;
}

const isOff = (error: unknown): boolean => error instanceof PluginError && error.status === 404;
const messageOf = (error: unknown): string =>
  error instanceof Error && error.message ? error.message : typeof error === 'string' && error ? error : 'Unknown error';

async function install(): Promise<void> {
  try {
    await pluginCall<null>('updater/download_and_install', {});
    // Cleared only now: after a failed download the marker must still catch a crash.
    try {
      await invokeLogged('clear_session_marker', {});
    } catch (error) {
      logger.error('[Updater] Failed to clear session marker:', error);
    }
    await relaunch();
  } catch (error) {
    // Offer it again at the next check.
    announced = false;
    throw error;
  }
}

/** One check; resolves false when the updater is off in this build. */
export async function checkForUpdate(): Promise<boolean> {
  if (checking || announced) return true;
  checking = true;
  try {
    const update = await pluginCall<UpdateInfo | null>('updater/check', {});
    if (!update || typeof update.version !== 'string') return true;
    announced = true;
    logger.info(`[Updater] Update available: v${update.version}`);
    toast.action(`Update v${update.version} available`, 'Update now', () => {
      toast.promise(install(), {
        loading: 'Downloading update...',
        success: 'Update installed! Restarting...',
        error: (e) => `Update failed: ${messageOf(e)}`,
      });
    }, UPDATE_TOAST_ID);
    return true;
  } catch (error) {
    if (isOff(error)) {
      logger.debug('[Updater] updates are off in this build');
      return false;
    }
    logger.error('[Updater] Check failed:', messageOf(error));
    return true;
  } finally {
    checking = false;
  }
}

/** Starts the checks; returns the function that stops them. */
export function startUpdateChecker(): () => void {
  let stopped = false;
  const timer = setInterval(() => void run(), UPDATE_CHECK_INTERVAL_MS);
  const stop = () => { stopped = true; clearInterval(timer); };
  async function run() {
    if (stopped) return;
    if (!(await checkForUpdate())) stop();
  }
  void run();
  return stop;
}
