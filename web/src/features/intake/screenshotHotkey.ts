// The screenshot hotkey: while a user is known, the hotkey of their settings
// is registered as a global shortcut; a press captures the monitor under the
// pointer into the save folder and queues the file for the open workspace,
// which the change poll's drain then imports. Where no global shortcut can
// be made (Wayland, a browser tab) the hotkey works while this window has
// the focus.
import { useEffect } from 'react';
import { invokeLogged } from '../../libs/db/client';
import { relativeToRoot } from '../../libs/db/paths';
import { logger } from '../../libs/logger';
import { isUnavailable, matchesAccelerator, register, unregisterAll } from '../../platform/globalShortcut';
import { userStore } from '../../stores/userStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { toast } from '../../ui/toast';
import { isTextTarget } from '../../frame/hotkeys';

/** One press: capture and queue, with the toast that says how it went. */
export async function takeScreenshot(): Promise<void> {
  const savePath = userStore.getState().user?.preferences?.screenshotSavePath;
  if (!savePath) {
    toast.error('Screenshot failed: No save path configured');
    return;
  }
  const workspace = workspaceStore.getState().workspace;
  if (!workspace?.id || !workspace.rootPath) {
    toast.error('Screenshot failed: No active workspace');
    return;
  }
  try {
    const folderPath = relativeToRoot(workspace.rootPath, savePath).replace(/\\/g, '/');
    await invokeLogged('capture', { savePath, importParams: { workspaceId: workspace.id, folderPath, parentId: null } });
    toast.success('Screenshot saved!');
  } catch (e) {
    logger.error('Screenshot failed', e);
    toast.error('Screenshot failed. Check settings.');
  }
}

// What this window has registered, and the first hotkey of the run: a later,
// different one is confirmed with a toast.
let registered: string | null = null;
let firstOfRun: string | null = null;

/** Test hook: forgets what was registered. */
export function resetScreenshotHotkeyForTests(): void {
  registered = null;
  firstOfRun = null;
}

/** Registers `hotkey` (null: none); resolves with a window-only fallback to remove, if one was needed. */
export async function applyScreenshotHotkey(hotkey: string | null): Promise<(() => void) | null> {
  if (hotkey === registered && hotkey !== null) return null;
  try {
    await unregisterAll();
  } catch (e) {
    logger.warn('Failed to unregister shortcuts', e);
  }
  registered = null;
  if (!hotkey) return null;
  const onPress = () => void takeScreenshot();
  try {
    await register(hotkey, (e) => {
      if (e.state === 'Pressed') onPress();
    });
  } catch (e) {
    if (isUnavailable(e)) {
      // No grab here: the key works while the window has the focus.
      logger.warn(`[Hotkey] ${e instanceof Error ? e.message : String(e)}; "${hotkey}" works in this window only`);
      const onKey = (k: KeyboardEvent) => {
        if (k.repeat || isTextTarget(k.target) || !matchesAccelerator(hotkey, k)) return;
        k.preventDefault();
        onPress();
      };
      window.addEventListener('keydown', onKey);
      registered = hotkey;
      return () => window.removeEventListener('keydown', onKey);
    }
    logger.error('Failed to register shortcut', e);
    const text = e instanceof Error ? e.message : String(e);
    if (text.includes('already registered')) {
      logger.warn("Hotkey already registered, assuming it's valid:", hotkey);
      toast.error(`Hotkey "${hotkey}" is already in use by another app.`);
    } else {
      toast.error(`Failed to register hotkey "${hotkey}"`);
    }
    return null;
  }
  registered = hotkey;
  if (firstOfRun === null) firstOfRun = hotkey;
  else if (firstOfRun !== hotkey) toast.success(`Registered hotkey: ${hotkey}`);
  return null;
}

// Registrations and releases run one after another, so a release of the
// last effect never lands after the next one's registration.
let queue: Promise<unknown> = Promise.resolve();
function inTurn<T>(fn: () => Promise<T>): Promise<T> {
  const next = queue.then(fn);
  queue = next.catch(() => undefined);
  return next;
}

/** Mounted with the frame: keeps the registration in step with the settings. */
export function useScreenshotHotkey(): void {
  const userId = userStore((s) => s.user?.id);
  const hotkey = userStore((s) => s.user?.preferences?.screenshotHotkey ?? null);
  useEffect(() => {
    if (!userId) return;
    let live = true;
    let removeFallback: (() => void) | null = null;
    void inTurn(() => applyScreenshotHotkey(hotkey)).then((remove) => {
      if (live) removeFallback = remove;
      else remove?.();
    });
    return () => {
      live = false;
      removeFallback?.();
      void inTurn(async () => {
        registered = null;
        await unregisterAll();
      }).catch((e: unknown) => logger.warn('Failed to unregister on cleanup', e));
    };
  }, [userId, hotkey]);
}
