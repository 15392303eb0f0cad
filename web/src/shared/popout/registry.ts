// The main window's record of the pop-out viewers it opened, the operations
// that drive them from here, and the upkeep that forgets those that closed.
import { useEffect } from 'react';
import { create } from 'zustand';
import { invalidateKind } from '../../libs/db/invalidate';
import { queryClient, queryKeys } from '../../libs/db/queryKeys';
import { logger } from '../../libs/logger';
import { emit, listen } from '../../platform/events';
import { createWebviewWindow, getAllWindows, getWindowByLabel, viewerLabel } from '../../platform/window';
import { workspaceStore } from '../../stores/workspaceStore';
import { toast } from '../../ui/toast';

export type PopoutKind = 'image' | 'canvas';
export interface CanvasImage { entityId: string; width?: number; height?: number }
export interface PopoutInfo { kind: PopoutKind; title: string; path: string }

/** A window-destroyed event can come before a new window exists: young entries stay. */
export const RECONCILE_GRACE_MS = 4000;
export const POPOUT_SIZE = { image: { width: 760, height: 600 }, canvas: { width: 1024, height: 720 } } as const;

interface Registry {
  openIds: Set<string>;
  info: Record<string, PopoutInfo>;
  addedAtMs: Record<string, number>;
  isOpen: (id: string) => boolean;
  add: (id: string, info?: PopoutInfo, now?: number) => void;
  remove: (id: string) => void;
  clear: () => void;
}

export const popoutRegistry = create<Registry>((set, get) => ({
  openIds: new Set(),
  info: {},
  addedAtMs: {},
  isOpen: (id) => get().openIds.has(id),
  add: (id, info, now = Date.now()) => {
    const s = get();
    if (s.openIds.has(id)) {
      if (info) set({ info: { ...s.info, [id]: info } });
      return;
    }
    const openIds = new Set(s.openIds);
    openIds.add(id);
    set({ openIds, info: info ? { ...s.info, [id]: info } : s.info, addedAtMs: { ...s.addedAtMs, [id]: now } });
  },
  remove: (id) => {
    const s = get();
    if (!s.openIds.has(id)) return;
    const openIds = new Set(s.openIds);
    openIds.delete(id);
    const info = { ...s.info };
    const addedAtMs = { ...s.addedAtMs };
    delete info[id];
    delete addedAtMs[id];
    set({ openIds, info, addedAtMs });
  },
  clear: () => set({ openIds: new Set(), info: {}, addedAtMs: {} }),
}));

export function useIsPopoutOpen(id: string): boolean {
  return popoutRegistry((s) => s.openIds.has(id));
}

export interface ControlsState { pinned: boolean; clickThrough: boolean; opacity: number }
export const DEFAULT_CONTROLS: ControlsState = { pinned: false, clickThrough: false, opacity: 1 };

/** What each pop-out last reported of its controls. */
export const popoutControlsStore = create<{
  byId: Record<string, ControlsState>;
  report: (payload: unknown) => void;
  drop: (id: string) => void;
}>((set) => ({
  byId: {},
  report: (payload) => {
    const p = (payload ?? {}) as Partial<Record<keyof ControlsState | 'id', unknown>>;
    if (typeof p.id !== 'string' || !p.id) return;
    const state: ControlsState = {
      pinned: p.pinned === true,
      clickThrough: p.clickThrough === true,
      opacity: typeof p.opacity === 'number' && Number.isFinite(p.opacity) ? p.opacity : 1,
    };
    set((s) => ({ byId: { ...s.byId, [p.id as string]: state } }));
  },
  drop: (id) => set((s) => {
    if (!(id in s.byId)) return s;
    const byId = { ...s.byId };
    delete byId[id];
    return { byId };
  }),
}));

export interface OpenPopoutRequest { kind: PopoutKind; id: string; path: string; workspaceId: string; title?: string }

const creating = new Set<string>();

export function popoutUrl(r: OpenPopoutRequest): string {
  const q = new URLSearchParams({ kind: r.kind, id: r.id, path: r.path, workspaceId: r.workspaceId });
  return `/?${q.toString()}`;
}

/** Opens the item in its own window, or focuses the window it already has. */
export async function openPopout(r: OpenPopoutRequest): Promise<void> {
  const title = r.title || 'lumora';
  popoutRegistry.getState().add(r.id, { kind: r.kind, title, path: r.path });
  if (creating.has(r.id)) return;
  creating.add(r.id);
  const label = viewerLabel(r.id);
  try {
    try {
      const existing = await getWindowByLabel(label);
      if (existing) {
        await existing.setFocus().catch((error: unknown) => logger.warn(`[popout] focus ${label} failed`, error));
        return;
      }
    } catch (error) {
      logger.warn('[popout] existing-window lookup failed, creating anyway', error);
    }
    const size = POPOUT_SIZE[r.kind];
    try {
      // Shown at once: a WebKitGTK view that is not shown never starts the page's modules.
      await createWebviewWindow(label, {
        url: popoutUrl(r), title, width: size.width, height: size.height, decorations: false, visible: true,
      });
      logger.info(`[popout] created ${label} (${r.kind})`);
    } catch (error) {
      logger.error(`[popout] failed to create ${label}`, error);
      let exists = false;
      try {
        exists = Boolean(await getWindowByLabel(label));
      } catch (lookup) {
        logger.warn('[popout] post-error window lookup failed', lookup);
      }
      if (!exists) {
        popoutRegistry.getState().remove(r.id);
        // The item stays where it is in this window.
        const why = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
        toast.error(why ? `Couldn't open a new window: ${why}` : "Couldn't open a new window");
      }
    }
  } finally {
    creating.delete(r.id);
  }
}

export async function focusPopout(id: string): Promise<void> {
  const label = viewerLabel(id);
  try {
    const w = await getWindowByLabel(label);
    if (!w) throw new Error('no window');
    await w.setFocus();
  } catch (error) {
    logger.warn(`[popout] focus ${label} failed`, error);
  }
}

export async function closePopout(id: string): Promise<void> {
  const label = viewerLabel(id);
  try {
    const w = await getWindowByLabel(label);
    if (w) await w.close();
    else forgetPopout(id);
  } catch (error) {
    logger.warn(`[popout] close ${label} failed`, error);
    forgetPopout(id);
  }
}

/** How long "Edit here" waits for a pop-out to save and go: the host closes a silent one after 10 s. */
export const EDIT_HERE_WAIT_MS = 12_000;
const EDIT_HERE_POLL_MS = 200;

/**
 * "Edit here": the pop-out is asked to close (it saves first) and is forgotten once its window is
 * gone, whether or not its page said so. True when it went.
 */
export async function closePopoutToEditHere(id: string, waitMs = EDIT_HERE_WAIT_MS): Promise<boolean> {
  const label = viewerLabel(id);
  await closePopout(id);
  const until = Date.now() + waitMs;
  for (;;) {
    let open: boolean;
    try {
      open = Boolean(await getWindowByLabel(label));
    } catch {
      open = false;
    }
    if (!open) break;
    if (Date.now() >= until) {
      logger.warn(`[popout] ${label} is still open after its close request`);
      return false;
    }
    await new Promise((resolve) => setTimeout(resolve, EDIT_HERE_POLL_MS));
  }
  forgetPopout(id);
  return true;
}

function send(what: string, event: string, id: string, payload: unknown): Promise<void> {
  return emit(event, payload, viewerLabel(id)).catch((error: unknown) => logger.warn(`[popout] ${what} ${id} failed`, error));
}
export const setPopoutPinned = (id: string, pinned: boolean) => send('set-pin', 'popout-set-pin', id, { pinned });
export const setPopoutClickThrough = (id: string, on: boolean) => send('set-clickthrough', 'popout-set-clickthrough', id, { on });
export const setPopoutOpacity = (id: string, value: number) => send('set-opacity', 'popout-set-opacity', id, { value });
export const addImagesToPopoutCanvas = (id: string, images: CanvasImage[]) =>
  send('add-canvas-images', 'popout-add-canvas-images', id, { images });

/** Before another workspace opens, and when the open one closes: no window keeps reading it. */
export async function closeAllPopouts(): Promise<void> {
  try {
    const windows = await getAllWindows();
    await Promise.all(windows.filter((w) => w.label.startsWith('viewer-')).map((w) =>
      w.close().catch((error: unknown) => logger.warn(`[popout] failed to close ${w.label}`, error))));
  } catch (error) {
    logger.warn('[popout] closeAllPopouts failed', error);
  }
  popoutRegistry.getState().clear();
  popoutControlsStore.setState({ byId: {} });
}

/** Removes the id and refetches what the pop-out may have changed. */
export function forgetPopout(id: string): void {
  popoutRegistry.getState().remove(id);
  popoutControlsStore.getState().drop(id);
  const workspaceId = workspaceStore.getState().workspace?.id;
  const opts = workspaceId ? { id, workspaceId } : { id };
  invalidateKind(queryClient, 'file', opts);
  invalidateKind(queryClient, 'canvas', opts);
  void queryClient.invalidateQueries({ queryKey: queryKeys.fileById(id) });
  void queryClient.invalidateQueries({ queryKey: queryKeys.canvasById(id) });
  void queryClient.invalidateQueries({ queryKey: ['popout-open', id] });
}

/**
 * After a window went: every registered id without a window is forgotten, unless just added
 * (its window may not be listed yet); the window named by `destroyed` is forgotten however young.
 */
export async function reconcileDestroyed(now = Date.now(), destroyed?: string): Promise<void> {
  try {
    const labels = new Set((await getAllWindows()).map((w) => w.label));
    const { openIds, addedAtMs } = popoutRegistry.getState();
    for (const id of [...openIds]) {
      const label = viewerLabel(id);
      if (labels.has(label) || creating.has(id)) continue;
      if (label !== destroyed && now - (addedAtMs[id] ?? 0) < RECONCILE_GRACE_MS) continue;
      forgetPopout(id);
    }
  } catch (error) {
    logger.warn('[popout] destroyed reconcile failed', error);
  }
}

/**
 * Listeners an effect starts together and stops together; one that fails to
 * start is logged with `failure`. Returns `on` and the stop for the cleanup.
 */
export function listenerSet(failure: string, keep: (payload: unknown) => boolean = () => true) {
  let live = true;
  const offs: Array<() => void> = [];
  const on = <T,>(name: string, handler: (payload: T) => void) => {
    listen<T>(name, (e) => { if (keep(e.payload)) handler(e.payload); })
      .then((off) => (live ? offs.push(off) : off()), (error: unknown) => logger.warn(failure, error));
  };
  const stop = () => { live = false; offs.forEach((off) => off()); };
  return { on, stop };
}

/** Mounted by the frame: keeps the registry and the controls list in step with the windows. */
export function usePopoutRegistrySync(): void {
  useEffect(() => {
    const { on, stop } = listenerSet('[popout] sync listen failed');
    on<{ id?: unknown }>('popout-closed', (p) => {
      if (typeof p?.id !== 'string') return;
      logger.info(`[popout] ${viewerLabel(p.id)} said it closed`);
      forgetPopout(p.id);
    });
    on<unknown>('popout-controls-state', (p) => {
      const id = (p as { id?: unknown } | null)?.id;
      if (typeof id === 'string' && popoutRegistry.getState().isOpen(id)) popoutControlsStore.getState().report(p);
    });
    on<{ label?: unknown } | null>('window-destroyed', (p) => void reconcileDestroyed(Date.now(), typeof p?.label === 'string' ? p.label : undefined));
    return stop;
  }, []);
}
