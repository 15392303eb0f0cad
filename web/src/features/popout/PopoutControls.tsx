// Inside a pop-out viewer: its controls bar, the canvas close question, the
// first-close flush and the canvas's own intake (paste, drops, images sent
// from the main window).
import { useEffect, useRef, useState } from 'react';
import { invokeLogged } from '../../libs/db/client';
import { logger } from '../../libs/logger';
import { emit, listen } from '../../platform/events';
import { getCurrentWindow, windowLabel } from '../../platform/window';
import { contextMenuStore } from '../../stores/contextMenuStore';
import { userStore } from '../../stores/userStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { FButton } from '../../ui/controls';
import { IconButton } from '../../ui/IconButton';
import { toast } from '../../ui/toast';
import { flushCanvases } from '../canvas';
import { pendingCanvasImagesStore } from '../../stores/canvasEditor';
import { importPathsToCanvas, isLocalUrl, type DropPosition } from '../../shared/intake/dropIntake';
import { closeFlushRegistry } from '../viewer';
import { DEFAULT_CONTROLS, listenerSet, type CanvasImage, type ControlsState, type PopoutKind } from '../../shared/popout/registry';
import './popout.css';
import { isTypingTarget } from '../../ui/typingTarget';

/** Click-through and opacity need a compositor's window flags that this build's Linux window lacks. */
export function onLinux(): boolean {
  return typeof navigator !== 'undefined' && /Linux/i.test(navigator.userAgent) && !/Android/i.test(navigator.userAgent);
}

/** Saves what the viewer holds, tells the main window, then lets the window go. */
export async function closeWithFlush(id: string): Promise<void> {
  await closeFlushRegistry.flushAll((msg, e) => logger.warn(msg, e));
  await flushCanvases();
  logger.info('[popout] flushed before closing');
  try {
    await emit('popout-closed', { id });
  } catch (error) {
    logger.warn('[popout] failed to emit close', error);
  }
  try {
    await getCurrentWindow().destroy();
  } catch (error) {
    logger.error('[popout] destroy failed', error);
  }
}

/** The host holds a pop-out's first close request and tells its page: flush, then destroy. */
export function useFirstCloseFlush(id: string): void {
  useEffect(() => {
    let closing = false;
    let live = true;
    let off: (() => void) | null = null;
    listen('close-requested', () => {
      if (closing) return;
      closing = true;
      void closeWithFlush(id);
    }).then((u) => (live ? (off = u) : u()), (error: unknown) => logger.warn('[popout] control listen failed', error));
    return () => { live = false; off?.(); };
  }, [id]);
}

const requestClose = () => getCurrentWindow().close().catch((error: unknown) => logger.error('[popout] close failed', error));

/** Pin state, the events from the main window that set it, and the report after each change. */
export function usePopoutControls(id: string): [ControlsState, (next: Partial<ControlsState>) => void] {
  const [state, setState] = useState<ControlsState>(DEFAULT_CONTROLS);
  const set = (next: Partial<ControlsState>) => setState((s) => ({ ...s, ...next }));
  const pinnedOnce = useRef(false);

  useEffect(() => {
    const { on, stop } = listenerSet('[popout] control listen failed');
    on<{ pinned?: unknown }>('popout-set-pin', (p) => { if (typeof p?.pinned === 'boolean') set({ pinned: p.pinned }); });
    on<{ on?: unknown }>('popout-set-clickthrough', (p) => { if (typeof p?.on === 'boolean' && !onLinux()) set({ clickThrough: p.on }); });
    on<{ value?: unknown }>('popout-set-opacity', (p) => {
      if (typeof p?.value === 'number' && Number.isFinite(p.value) && !onLinux()) set({ opacity: Math.min(1, Math.max(0.1, p.value)) });
    });
    return stop;
  }, []);

  useEffect(() => {
    if (!pinnedOnce.current) { pinnedOnce.current = true; return; }
    getCurrentWindow().setAlwaysOnTop(state.pinned).catch((error: unknown) => logger.warn('[popout] pin toggle failed', error));
  }, [state.pinned]);

  useEffect(() => {
    void emit('popout-controls-state', { id, pinned: state.pinned, clickThrough: state.clickThrough, opacity: state.opacity })
      .catch((error: unknown) => logger.warn('[popout] controls report failed', error));
  }, [id, state.pinned, state.clickThrough, state.opacity]);

  return [state, set];
}

/** Whether the pointer is over the window. */
function usePointerInWindow(): boolean {
  const [inside, setInside] = useState(false);
  useEffect(() => {
    const root = document.documentElement;
    const enter = () => setInside(true);
    const leave = () => setInside(false);
    root.addEventListener('pointermove', enter);
    root.addEventListener('pointerleave', leave);
    return () => { root.removeEventListener('pointermove', enter); root.removeEventListener('pointerleave', leave); };
  }, []);
  return inside;
}

function ShortcutsMenu({ kind }: { kind: PopoutKind }) {
  const rows: Array<[string, string]> = [['Move the window (drag anywhere)', 'Ctrl + Shift + drag']];
  if (!onLinux()) rows.push(['Toggle click-through', 'Ctrl + Shift + T']);
  if (kind === 'canvas') rows.push(['Paste images onto the canvas', 'Ctrl + V']);
  return (
    <div className="popout-keys" role="dialog" aria-label="Keyboard shortcuts" data-testid="popout-keybinds">
      <strong>Keyboard shortcuts</strong>
      <dl>
        {rows.map(([what, keys]) => (
          <div key={what} className="popout-keys__row"><dt>{what}</dt><dd><kbd>{keys}</kbd></dd></div>
        ))}
      </dl>
      <p className="muted">You can also drag the thin strip at the very top of the window to move it.</p>
    </div>
  );
}

export function PopoutControlsBar({ kind, controls, setControls, onClose }: {
  kind: PopoutKind; controls: ControlsState; setControls: (next: Partial<ControlsState>) => void; onClose: () => void;
}) {
  const keysButton = useRef<HTMLButtonElement>(null);
  const hovered = usePointerInWindow();
  const openKeys = () => {
    const r = keysButton.current?.getBoundingClientRect();
    if (!r) return;
    const s = contextMenuStore.getState();
    if (s.isOpen && s.menuId === 'popout-keybinds') { s.closeMenu(); return; }
    s.openMenu(<ShortcutsMenu kind={kind} />, r.right, r.bottom + 8, 'popout-keybinds');
  };
  return (
    <div className={`popout-controls${hovered ? ' is-shown' : ''}`} role="toolbar" aria-label="Window controls" data-testid="popout-controls">
      <IconButton icon={controls.pinned ? 'unpin' : 'pin'} ariaLabel={controls.pinned ? 'Unpin' : 'Pin on top'}
        tooltip={controls.pinned ? 'Unpin' : 'Pin on top'} pressed={controls.pinned}
        onClick={() => setControls({ pinned: !controls.pinned })} />
      <IconButton ref={keysButton} icon="keyboard" ariaLabel="Keyboard shortcuts" tooltip="Keyboard shortcuts" onClick={openKeys} />
      <IconButton icon="close" ariaLabel="Close" tooltip="Close" danger onClick={onClose} />
    </div>
  );
}

/** The question a canvas asks once its document is saved. */
export function CloseCanvasQuestion({ onCancel }: { onCancel: () => void }) {
  const cancel = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    cancel.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      onCancel();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [onCancel]);
  return (
    <div className="popout-confirm" data-testid="popout-close-question" onMouseDown={(e) => { if (e.target === e.currentTarget) onCancel(); }}>
      <div className="popout-confirm__box" role="alertdialog" aria-modal="true" aria-labelledby="popout-confirm-title" aria-describedby="popout-confirm-text">
        <h2 id="popout-confirm-title">Close this canvas?</h2>
        <p id="popout-confirm-text" className="muted">Your changes have been saved. You can reopen it anytime.</p>
        <div className="popout-confirm__buttons">
          <FButton ref={cancel} variant="outline" text="Cancel" onClick={onCancel} />
          <FButton variant="danger" text="Close" onClick={() => void requestClose()} />
        </div>
      </div>
    </div>
  );
}

/** The close button: an image goes at once; a canvas saves, then asks. */
export function useCloseButton(kind: PopoutKind): { asking: boolean; close: () => void; cancel: () => void } {
  const [asking, setAsking] = useState(false);
  const close = () => {
    if (kind !== 'canvas') { void requestClose(); return; }
    void flushCanvases().then(() => closeFlushRegistry.flushAll((msg, e) => logger.warn(msg, e))).finally(() => setAsking(true));
  };
  return { asking, close, cancel: () => setAsking(false) };
}

function dropPointOf(last: DropPosition | null): DropPosition {
  return last ?? { clientX: window.innerWidth / 2, clientY: window.innerHeight / 2 };
}

async function importHere(canvasId: string, paths: string[], at: DropPosition): Promise<void> {
  const user = userStore.getState().user;
  const workspace = workspaceStore.getState().workspace;
  if (!user || !workspace || paths.length === 0) return;
  await importPathsToCanvas({ paths, canvasId, user, workspace, dropPosition: at });
}

/** Paste, drops and images sent from the main window, for a canvas pop-out. */
export function useCanvasIntake(canvasId: string, enabled: boolean): boolean {
  const [dropping, setDropping] = useState(false);
  useEffect(() => {
    if (!enabled) return undefined;
    const label = windowLabel();
    let last: DropPosition | null = null;
    const track = (e: PointerEvent) => { last = { clientX: e.clientX, clientY: e.clientY }; };
    window.addEventListener('pointermove', track, true);

    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.shiftKey || e.key.toLowerCase() !== 'v') return;
      const t = e.target as HTMLElement | null;
      if (isTypingTarget(t)) return;
      void invokeLogged<unknown>('read_clipboard_file_paths', {}).then((paths) => {
        const list = Array.isArray(paths) ? paths.filter((p): p is string => typeof p === 'string' && p !== '') : [];
        if (list.length > 0) return importHere(canvasId, list, dropPointOf(last));
        return undefined;
      }, (error: unknown) => logger.warn('[popout] clipboard read failed', error));
    };
    window.addEventListener('keydown', onKey);

    void invokeLogged('install_window_drop_handler', {}).catch((error: unknown) => logger.warn('[popout] install_window_drop_handler failed', error));

    const mine = (p: unknown) => !p || typeof p !== 'object' || !('window' in p) || (p as { window?: unknown }).window === label;
    const { on, stop } = listenerSet('[popout] control listen failed', mine);
    on<{ active?: unknown }>('drag-hover', (p) => setDropping(p?.active === true));
    on<{ paths?: unknown }>('drop-files', (p) => {
      setDropping(false);
      const paths = Array.isArray(p?.paths) ? p.paths.filter((x): x is string => typeof x === 'string' && x !== '') : [];
      void importHere(canvasId, paths, dropPointOf(last));
    });
    on<{ url?: unknown }>('drop-url', (p) => {
      setDropping(false);
      const url = typeof p?.url === 'string' ? p.url : '';
      if (!url || isLocalUrl(url)) return;
      toast.neutral('Downloading image from URL...');
      const at = dropPointOf(last);
      void invokeLogged<string>('download_url_to_temp', { url }).then(
        (path) => importHere(canvasId, [path], at),
        (error: unknown) => { logger.error('[popout] URL download failed', error); toast.error('Failed to download image from URL'); },
      );
    });
    on<{ images?: unknown }>('popout-add-canvas-images', (p) => {
      const images = Array.isArray(p?.images)
        ? p.images.filter((i): i is CanvasImage => Boolean(i) && typeof (i as CanvasImage).entityId === 'string')
        : [];
      if (images.length > 0) pendingCanvasImagesStore.getState().push(canvasId, images);
    });
    return () => {
      stop();
      window.removeEventListener('pointermove', track, true);
      window.removeEventListener('keydown', onKey);
    };
  }, [canvasId, enabled]);
  return dropping;
}

export function CanvasDropLayer() {
  return (
    <div className="popout-drop" data-testid="popout-drop-layer" aria-live="polite">
      <div className="popout-drop__box">
        <strong>Drop files to add to canvas</strong>
        <span className="muted">Supported image files will be imported</span>
      </div>
    </div>
  );
}
