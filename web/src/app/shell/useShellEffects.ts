// The frame's background duties: window drag, close handling, change
// polling and selection upkeep.
import { useEffect } from 'react';
import { invokeLogged } from '../../libs/db/client';
import { logger } from '../../libs/logger';
import { parseRoots } from '../../libs/roots';
import type { Workspace } from '../../libs/schema';
import { listen } from '../../platform/events';
import { getCurrentWindow } from '../../platform/window';
import { useAppStore } from '../../stores/appStore';
import { selectionStore } from '../../stores/selectionStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { ChangePoller, POLL_INTERVAL_MS } from './changePolling';
import { shellSlots } from '../../frame/slots';

export const DRAG_ATTRIBUTE = 'data-window-drag';
/** The host's event when the user asks to close the main window. */
export const CLOSE_REQUESTED_EVENT = 'close-requested';

/** Ctrl+Shift marks the document for a window drag; Ctrl+Shift+press starts one. */
export function useWindowDrag(): void {
  useEffect(() => {
    const root = document.documentElement;
    const sync = (e: KeyboardEvent) => {
      if (e.ctrlKey && e.shiftKey) root.setAttribute(DRAG_ATTRIBUTE, '');
      else root.removeAttribute(DRAG_ATTRIBUTE);
    };
    const clear = () => root.removeAttribute(DRAG_ATTRIBUTE);
    const down = (e: PointerEvent) => {
      if (e.button !== 0 || !e.ctrlKey || !e.shiftKey) return;
      e.preventDefault();
      e.stopPropagation();
      getCurrentWindow().startDragging().catch(() => undefined);
    };
    window.addEventListener('keydown', sync, true);
    window.addEventListener('keyup', sync, true);
    window.addEventListener('blur', clear);
    window.addEventListener('pointerdown', down, true);
    return () => {
      clear();
      window.removeEventListener('keydown', sync, true);
      window.removeEventListener('keyup', sync, true);
      window.removeEventListener('blur', clear);
      window.removeEventListener('pointerdown', down, true);
    };
  }, []);
}

/** Tells the back end whether closing hides to the tray; cancels the pipeline when the window closes. */
export function useCloseHandling(closeToTray: boolean): void {
  useEffect(() => {
    invokeLogged('set_close_to_tray', { enabled: closeToTray }).catch((error: unknown) => logger.error('[Base] Failed to set close-to-tray:', error));
  }, [closeToTray]);
  useEffect(() => {
    let stop: (() => void) | null = null;
    let live = true;
    // The back end prevents or allows the close itself; the page only stops the pipeline.
    listen(CLOSE_REQUESTED_EVENT, () => void invokeLogged('db_cancel_pipeline', {}).catch(() => undefined)).then(
      (unlisten) => (live ? (stop = unlisten) : unlisten()),
      () => undefined,
    );
    return () => { live = false; stop?.(); };
  }, []);
}

export function watchedRoots(workspace: Workspace): string[] {
  const roots = parseRoots(workspace).map((r) => r.path);
  return roots.length > 0 ? roots : [workspace.rootPath];
}

export function useChangePolling(userId: string | undefined, workspace: Workspace | undefined): void {
  const rootsKey = workspace ? watchedRoots(workspace).join('\n') : '';
  useEffect(() => {
    if (!userId || !workspace || !rootsKey) return;
    const slots = shellSlots.getState();
    const poller = new ChangePoller({
      roots: rootsKey.split('\n'), userId, workspaceId: workspace.id, workspaceRoot: workspace.rootPath,
      drain: slots.drainPendingImports, importSuppressed: () => shellSlots.getState().importSuppressed(),
      pipelineActive: () => workspaceStore.getState().pipelineActive,
    });
    void poller.start();
    const tick = () => void poller.poll();
    const timer = setInterval(tick, POLL_INTERVAL_MS);
    window.addEventListener('focus', tick);
    return () => {
      clearInterval(timer);
      window.removeEventListener('focus', tick);
      void poller.stop();
    };
    // The workspace object changes on every store write; its id and roots are what matter.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [userId, workspace?.id, workspace?.rootPath, rootsKey]);
}

/** A restart never leaves the window click-through (not offered on Linux). */
export function useClickThroughReset(): void {
  useEffect(() => {
    useAppStore.getState().setData('windowClickThrough', false);
  }, []);
}

export function useSelectionHygiene(page: string, path: string): void {
  useEffect(() => {
    selectionStore.getState().clear();
  }, [page, path]);
}
