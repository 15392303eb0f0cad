// The application of a pop-out viewer window: binds to the workspace the
// main window has open (no switch: the back end already has it) and frames
// the viewed item under a drag strip.
import { QueryClientProvider } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { MemoryRouter } from 'react-router';
import { getDbNative } from '../libs/db/facade';
import { queryClient } from '../libs/db/queryKeys';
import { setSearchIncludeInferred } from '../libs/db/searchTags';
import { useTagLookupSync, useUsers, useWorkspacesByUser } from '../libs/db/useDb';
import { logger } from '../libs/logger';
import { applyTheme, isTheme, storedTheme } from '../libs/theme';
import { listen } from '../platform/events';
import { getCurrentWindow } from '../platform/window';
import { STORAGE_KEYS, readKey } from '../stores/persisted';
import { selectCurrentUser, userStore } from '../stores/userStore';
import { workspaceStore } from '../stores/workspaceStore';
import { FButton, Spinner, TooltipProvider } from '../ui/controls';
import { OverlayHost } from '../ui/OverlayHost';
import { ToastHost } from '../ui/toast';
import { CanvasEditor } from '../features/canvas';
import { popoutContext } from '../shared/items/menus';
import {
  CanvasDropLayer, CloseCanvasQuestion, PopoutControlsBar, useCanvasIntake, useCloseButton, useFirstCloseFlush, usePopoutControls,
} from '../features/popout';
import { ContextMenuHost } from '../frame/ContextMenuHost';
import { ImagePage } from '../features/viewer';
import { ConnectionBanner } from './ConnectionBanner';
import { ErrorBoundary } from '../frame/ErrorBoundary';
import { imageFallback } from '../frame/fallbacks';
import './setup.css';

// Menus and pages leave out what only the main window offers.
popoutContext.current = true;

export const POPOUT_BIND_TIMEOUT_MS = 30_000;

export interface PopoutParams { kind: 'image' | 'canvas'; id: string; path: string; workspaceId: string }

export function readPopoutParams(search: string): PopoutParams {
  const q = new URLSearchParams(search);
  return {
    kind: q.get('kind') === 'canvas' ? 'canvas' : 'image',
    id: q.get('id') ?? '',
    path: q.get('path') ?? '',
    workspaceId: q.get('workspaceId') ?? '',
  };
}

/** Ctrl+Shift held: a press anywhere drags the window instead of reaching the page. */
export function installWindowMover(startDragging: () => Promise<void>): () => void {
  const root = document.documentElement;
  const mark = (e: KeyboardEvent) => {
    if (e.ctrlKey && e.shiftKey) root.setAttribute('data-window-drag', '');
    else root.removeAttribute('data-window-drag');
  };
  const clear = () => root.removeAttribute('data-window-drag');
  const press = (e: PointerEvent) => {
    if (e.button !== 0 || !e.ctrlKey || !e.shiftKey) return;
    e.preventDefault();
    e.stopPropagation();
    void startDragging().catch(() => undefined);
  };
  window.addEventListener('keydown', mark, true);
  window.addEventListener('keyup', mark, true);
  window.addEventListener('blur', clear);
  window.addEventListener('pointerdown', press, true);
  return () => {
    window.removeEventListener('keydown', mark, true);
    window.removeEventListener('keyup', mark, true);
    window.removeEventListener('blur', clear);
    window.removeEventListener('pointerdown', press, true);
    clear();
  };
}

type Binding = 'binding' | 'bound' | 'timed-out';

/** Selects the stored (or first) user, then puts the named workspace in the store. */
function useWorkspaceBinding(workspaceId: string): Binding {
  const users = useUsers();
  const user = userStore((s) => s.user);
  const workspace = workspaceStore((s) => s.workspace);
  const workspaces = useWorkspacesByUser(user?.id);
  const [timedOut, setTimedOut] = useState(false);
  const shown = useRef(false);

  useEffect(() => {
    if (user || !users.data || users.data.length === 0) return;
    const id = readKey(STORAGE_KEYS.selectedUser);
    selectCurrentUser(users.data.find((u) => u.id === id) ?? users.data[0]);
  }, [user, users.data]);

  useEffect(() => {
    if (!user || workspace || !workspaces.data) return;
    const found = workspaces.data.find((w) => w.id === workspaceId);
    if (found) workspaceStore.getState().setWorkspace(found);
  }, [user, workspace, workspaces.data, workspaceId]);

  const bound = !!user && !!workspace;
  useEffect(() => {
    if (bound || timedOut) return;
    const timer = setTimeout(() => {
      logger.warn('[popout] workspace bind timed out');
      setTimedOut(true);
    }, POPOUT_BIND_TIMEOUT_MS);
    return () => clearTimeout(timer);
  }, [bound, timedOut]);

  useEffect(() => {
    if ((!bound && !timedOut) || shown.current) return;
    shown.current = true;
    getCurrentWindow().show().catch((error: unknown) => logger.error('[popout] show failed', error));
  }, [bound, timedOut]);

  useTagLookupSync(bound ? workspace?.id : null);
  const inferred = user?.preferences?.searchIncludeInferred;
  useEffect(() => { if (bound) setSearchIncludeInferred(inferred !== false); }, [bound, inferred]);

  if (bound) return 'bound';
  return timedOut ? 'timed-out' : 'binding';
}

function PopoutContent({ params }: { params: PopoutParams }) {
  if (params.kind === 'canvas') return <CanvasEditor canvasId={params.id} />;
  return (
    <ErrorBoundary label="image-page" resetKey={params.id || params.path} fallback={imageFallback(() => undefined)}>
      <ImagePage id={params.id || null} path={params.path} rootId={null} />
    </ErrorBoundary>
  );
}

function PopoutFrame({ params }: { params: PopoutParams }) {
  const binding = useWorkspaceBinding(params.workspaceId);
  const [controls, setControls] = usePopoutControls(params.id);
  const closing = useCloseButton(params.kind);
  const dropping = useCanvasIntake(params.id, binding === 'bound' && params.kind === 'canvas');
  if (binding === 'timed-out') {
    return (
      <div className="centered" role="alert">
        <strong>Could not open this viewer</strong>
        <span className="muted">Its workspace is no longer available.</span>
        <FButton variant="outline" text="Close" onClick={() => void getCurrentWindow().close().catch((e: unknown) => logger.error('[popout] close failed', e))} />
      </div>
    );
  }
  if (binding === 'binding') return <div className="centered"><Spinner /></div>;
  return (
    <>
      <div className="popout-root">
        <div className="popout-backdrop" />
        <div className="popout-content" data-kind={params.kind} data-id={params.id} data-path={params.path}>
          <PopoutContent params={params} />
        </div>
      </div>
      <PopoutControlsBar kind={params.kind} controls={controls} setControls={setControls} onClose={closing.close} />
      {closing.asking && <CloseCanvasQuestion onCancel={closing.cancel} />}
      {dropping && <CanvasDropLayer />}
    </>
  );
}

export default function PopoutApp() {
  const [params] = useState(() => readPopoutParams(window.location.search));
  const [ready, setReady] = useState(false);
  useFirstCloseFlush(params.id);

  useEffect(() => {
    const stopMover = installWindowMover(() => getCurrentWindow().startDragging());
    applyTheme(storedTheme(), { remember: false });
    let live = true;
    getDbNative().then(() => live && setReady(true), (error: unknown) => logger.error('[popout] db init failed', error));
    let unlisten: (() => void) | null = null;
    listen<{ theme?: unknown }>('theme-changed', (e) => {
      if (isTheme(e.payload?.theme)) applyTheme(e.payload.theme);
    }).then((off) => { if (live) unlisten = off; else off(); }, () => undefined);
    return () => { live = false; stopMover(); unlisten?.(); };
  }, []);

  return (
    <QueryClientProvider client={queryClient}>
      <TooltipProvider>
        <MemoryRouter>
          <div className="screen popout" data-testid="popout-app">
            <div className="popout-drag" aria-hidden="true" onPointerDown={(e) => { if (e.button === 0) void getCurrentWindow().startDragging().catch(() => undefined); }} />
            {ready ? <PopoutFrame params={params} /> : <div className="centered"><Spinner /></div>}
          </div>
          <ContextMenuHost />
          <OverlayHost />
        </MemoryRouter>
        <ConnectionBanner />
        <ToastHost />
      </TooltipProvider>
    </QueryClientProvider>
  );
}
