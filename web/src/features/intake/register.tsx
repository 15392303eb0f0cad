// Fills the frame's intake pieces: the "Add images" dialog, the drop
// overlay, the system drop events and Ctrl/⌘+V with files.
import { useEffect } from 'react';
import { create } from 'zustand';
import { listen } from '../../platform/events';
import { logger } from '../../libs/logger';
import { dragPayloadStore } from '../../shared/items/dragPayload';
import { isTextTarget, setShortcutAction } from '../../frame/hotkeys';
import { addLayer, fillSlot, shellSlots } from '../../frame/slots';
import { cursorInWindow, droppedImageUrl, filesArriveAsBytes, importDropped, importDroppedFiles, importDroppedUrl, pasteDropPoint, pasteFiles, setImportDialogOpener, type DropPosition } from '../../shared/intake/dropIntake';
import { DRAIN_SUPPRESS_MS, drainPendingImports, importBatchesStore, isImportSuppressed, suppressImportFor } from './drain';
import { invokeLogged } from '../../libs/db/client';
import { namePastedPictures } from './paste';
import { invalidateKind } from '../../libs/db/invalidate';
import { queryClient } from '../../libs/db/queryKeys';
import { openImportDialog } from './ImportDialog';
import { useScreenshotHotkey } from './screenshotHotkey';
import { userStore } from '../../stores/userStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { isTypingTarget } from '../../ui/typingTarget';
import '../../shared/intake/intake.css';

export const dropOverlayStore = create<{ visible: boolean; set: (v: boolean) => void }>((set) => ({
  visible: false,
  set: (visible) => set({ visible }),
}));

const inAppDrag = () => dragPayloadStore.getState().payload != null;
let lastPointer: DropPosition | null = null;
const URI_HIDE_MS = 200;

function DropOverlay() {
  const visible = dropOverlayStore((s) => s.visible);
  if (!visible) return null;
  return (
    <div className="intake-drop-overlay" data-testid="drop-overlay" aria-live="polite">
      <div className="intake-drop-overlay__box">
        <h2>Drop files to import</h2>
        <p>Supported image files will be staged</p>
      </div>
    </div>
  );
}

function useIntakeListeners() {
  useEffect(() => {
    const overlay = dropOverlayStore.getState();
    let uriTimer: ReturnType<typeof setTimeout> | null = null;
    const unlisten: Array<() => void> = [];
    let live = true;
    const on = <T,>(name: string, handler: (p: T) => void) => {
      listen<T>(name, (e) => {
        // Pop-out windows handle their own drops (their events name the window).
        if (e.payload && typeof e.payload === 'object' && 'window' in (e.payload as object)) return;
        handler(e.payload);
      }).then((u) => (live ? unlisten.push(u) : u())).catch((err) => logger.warn('[DragDrop] listen failed', err));
    };
    on<{ active?: boolean }>('drag-hover', (p) => {
      if (p?.active && inAppDrag()) return;
      dropOverlayStore.getState().set(Boolean(p?.active));
    });
    on<{ paths?: unknown }>('drop-files', (p) => {
      dropOverlayStore.getState().set(false);
      const paths = Array.isArray(p?.paths) ? p.paths.filter((x): x is string => typeof x === 'string') : [];
      if (paths.length > 0 && !inAppDrag()) void cursorInWindow().then((at) => importDropped(paths, undefined, at ?? lastPointer ?? undefined));
    });
    on<{ url?: unknown }>('drop-url', (p) => {
      dropOverlayStore.getState().set(false);
      const url = p?.url;
      if (typeof url === 'string' && !inAppDrag()) void cursorInWindow().then((at) => importDroppedUrl(url, at ?? lastPointer ?? undefined));
    });
    const onMove = (e: PointerEvent) => { lastPointer = { clientX: e.clientX, clientY: e.clientY }; };
    const onDragOver = (e: DragEvent) => {
      lastPointer = { clientX: e.clientX, clientY: e.clientY };
      const types = e.dataTransfer?.types ?? [];
      // In a browser tab no host reports the hover of files: the page's own events do.
      const files = filesArriveAsBytes() && types.includes('Files');
      if (inAppDrag() || (!types.includes('text/uri-list') && !files)) return;
      e.preventDefault();
      overlay.set(true);
      if (uriTimer) clearTimeout(uriTimer);
      uriTimer = setTimeout(() => dropOverlayStore.getState().set(false), URI_HIDE_MS);
    };
    const onDrop = (e: DragEvent) => {
      dropOverlayStore.getState().set(false);
      if (inAppDrag() || !e.dataTransfer || e.defaultPrevented) return;
      if (filesArriveAsBytes() && e.dataTransfer.files.length > 0) {
        e.preventDefault();
        void importDroppedFiles([...e.dataTransfer.files], { clientX: e.clientX, clientY: e.clientY });
        return;
      }
      const url = droppedImageUrl(e.dataTransfer);
      if (!url) return;
      e.preventDefault();
      void importDroppedUrl(url, { clientX: e.clientX, clientY: e.clientY });
    };
    // A browser tab's Ctrl/⌘+V: pasted files come with the paste event, by their bytes.
    // Without such files the host's clipboard is read as in a desktop window (one read per paste).
    const onPaste = (e: ClipboardEvent) => {
      if (!filesArriveAsBytes() || isTextTarget(e.target) || e.defaultPrevented) return;
      const files = [...(e.clipboardData?.files ?? [])];
      if (files.length === 0) {
        void pasteFiles();
        return;
      }
      e.preventDefault();
      void importDroppedFiles(namePastedPictures(files, [...(e.clipboardData?.types ?? [])]), pasteDropPoint());
    };
    window.addEventListener('pointermove', onMove, true);
    window.addEventListener('dragover', onDragOver);
    window.addEventListener('drop', onDrop);
    window.addEventListener('paste', onPaste);
    return () => {
      live = false;
      unlisten.forEach((u) => u());
      if (uriTimer) clearTimeout(uriTimer);
      window.removeEventListener('pointermove', onMove, true);
      window.removeEventListener('dragover', onDragOver);
      window.removeEventListener('drop', onDrop);
      window.removeEventListener('paste', onPaste);
    };
  }, []);
}

/** "import:start" / "import:end" from the extension server, for the open workspace only. */
function useImportLifecycle() {
  const workspace = workspaceStore((s) => s.workspace);
  const userId = userStore((s) => s.user?.id);
  const wsId = workspace?.id;
  const root = workspace?.rootPath;
  useEffect(() => {
    if (!wsId || !root || !userId) return;
    const locks = new Map<string, () => void>();
    const unlisten: Array<() => void> = [];
    let live = true;
    const add = <T,>(name: string, handler: (p: T) => void) =>
      listen<T>(name, (e) => handler(e.payload)).then((u) => (live ? unlisten.push(u) : u()))
        .catch((err) => logger.error('[IMPORT] Failed to attach import lifecycle listeners:', err));
    void add<{ workspaceId?: string; requestId?: string; total?: number }>('import:start', (p) => {
      if (p?.workspaceId !== wsId || !p.requestId || locks.has(p.requestId)) return;
      locks.set(p.requestId, workspaceStore.getState().acquirePipelineLock());
      importBatchesStore.getState().pushBatch(p.requestId, Number(p.total) || 0);
      logger.info(`[IMPORT] start requestId=${p.requestId} total=${p.total}`);
    });
    void add<{ workspaceId?: string; requestId?: string; queuedCount?: number; failedCount?: number }>('import:end', (p) => {
      if (p?.workspaceId !== wsId || !p.requestId) return;
      const id = p.requestId;
      const finish = () => {
        importBatchesStore.getState().popBatch(id);
        locks.get(id)?.();
        locks.delete(id);
      };
      logger.info(`[IMPORT] end requestId=${id} queued=${p.queuedCount} failed=${p.failedCount}`);
      if (!p.queuedCount) { finish(); return; }
      drainPendingImports(wsId, root, userId)
        .catch((e) => logger.error(`[IMPORT] Drain after import:end failed (requestId=${id}):`, e))
        .finally(finish);
    });
    return () => {
      live = false;
      unlisten.forEach((u) => u());
      locks.forEach((release) => release());
      importBatchesStore.getState().clear();
    };
  }, [wsId, root, userId]);
}

/** A folder the extension made: the watcher's own events for it are drained, then the tree refreshes. */
function useExtensionFolderEvents() {
  const workspace = workspaceStore((s) => s.workspace);
  const wsId = workspace?.id;
  const root = workspace?.rootPath;
  useEffect(() => {
    if (!wsId || !root) return;
    let live = true;
    let stop: (() => void) | null = null;
    listen<{ workspaceId?: string; folderId?: string; parentId?: string | null; workspaceRoot?: string }>('extension:folder-created', (e) => {
      const p = e.payload;
      if (p?.workspaceId !== wsId) return;
      suppressImportFor(DRAIN_SUPPRESS_MS);
      void invokeLogged<unknown>('check_fs_changes', { path: p.workspaceRoot || root })
        .then((events) => { if (Array.isArray(events) && events.length > 0) logger.info(`[EXT][FOLDER] Drained ${events.length} watcher events after folder create`); })
        .catch((err) => logger.warn('[EXT][FOLDER] Failed to drain watcher events:', err))
        .finally(() => invalidateKind(queryClient, 'directory', { workspaceId: wsId, parentId: p.parentId ?? null, ...(p.folderId ? { id: p.folderId } : {}) }));
    }).then((u) => (live ? (stop = u) : u())).catch((err) => logger.error('[EXT][FOLDER] Failed to attach folder-created listener:', err));
    return () => { live = false; stop?.(); };
  }, [wsId, root]);
}

fillSlot('drainPendingImports', async () => {
  const ws = workspaceStore.getState().workspace;
  const user = userStore.getState().user;
  return ws && user ? drainPendingImports(ws.id, ws.rootPath, user.id) : 0;
});
fillSlot('importSuppressed', isImportSuppressed);
setImportDialogOpener(({ files, path, folderId, rootId }) =>
  openImportDialog({ initialFiles: files, initialDestinationPath: path, initialDestinationFolderId: folderId, initialDestinationRootId: rootId }));
fillSlot('openImportDialog', ({ path, directoryId, rootId }) =>
  openImportDialog({ initialDestinationPath: path, initialDestinationFolderId: directoryId, initialDestinationRootId: rootId }));
addLayer('drop-overlay', () => <DropOverlay />);
shellSlots.setState((s) => ({ mountHooks: [...s.mountHooks, useIntakeListeners, useImportLifecycle, useExtensionFolderEvents, useScreenshotHotkey] }));
setShortcutAction('paste-files', (e) => {
  if (isTypingTarget(e.target)) return false;
  // A browser tab answers in its paste event (left to fire), which carries the tab's own files.
  if (!filesArriveAsBytes()) void pasteFiles();
  return false;
});
