// Asks the updater for a newer release at start and every six hours, and
// offers it in a toast that installs and restarts on request. A build
// without an update source never checks (app/info says so); one that answers
// "unknown operation" all the same stops the checker quietly.
import { invokeLogged } from './db/client';
import { logger } from './logger';
import { PluginError } from '../platform/errors';
import { pluginCall } from '../platform/plugin';
import { servicesOffered } from '../platform/app';
import { relaunch } from '../platform/process';
import { toast } from '../ui/toast';
import { isNewerVersion } from './version';

export const UPDATE_CHECK_INTERVAL_MS = 21_600_000;
export const UPDATE_TOAST_ID = 'app-update-notification';

export interface UpdateInfo { version: string; currentVersion?: string; notes?: string; date?: string }

/** Shows the offer once "Update now" is chosen; `install` starts the installation. Without one it starts at once. */
export type UpdateOffer = (update: UpdateInfo, install: () => void, later: () => void) => void;
let offer: UpdateOffer | null = null;
export function registerUpdateOffer(next: UpdateOffer | null): void {
  offer = next;
}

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

function runInstall(): void {
  toast.promise(install(), {
    loading: 'Downloading update...',
    success: 'Update installed! Restarting...',
    error: (e) => `Update failed: ${messageOf(e)}`,
  });
}

function announce(update: UpdateInfo): void {
  toast.action(`Update v${update.version} available`, 'Update now', () => {
    // "Later" in the offer puts the toast back: the update stays announced.
    if (offer) offer(update, runInstall, () => announce(update));
    else runInstall();
  }, UPDATE_TOAST_ID);
}

/** One check; resolves false when the updater is off in this build. */
export async function checkForUpdate(): Promise<boolean> {
  if (checking || announced) return true;
  checking = true;
  try {
    const update = await pluginCall<UpdateInfo | null>('updater/check', {});
    if (!update || typeof update.version !== 'string') return true;
    // The back end offers only newer versions; an older one is never shown either way.
    if (update.currentVersion !== undefined && !isNewerVersion(update.version, update.currentVersion)) return true;
    announced = true;
    logger.info(`[Updater] Update available: v${update.version}`);
    announce(update);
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
  let timer: ReturnType<typeof setInterval> | null = null;
  const stop = () => { stopped = true; if (timer) clearInterval(timer); };
  async function run() {
    if (stopped) return;
    if (!(await checkForUpdate())) stop();
  }
  void servicesOffered().then(({ updates }) => {
    if (stopped || !updates) return;
    timer = setInterval(() => void run(), UPDATE_CHECK_INTERVAL_MS);
    void run();
  });
  return stop;
}
