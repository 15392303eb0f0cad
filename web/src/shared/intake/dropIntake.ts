// Files dropped from the system, images dragged from web pages and paths
// pasted from the clipboard all end in importDropped: either a direct import
// (when the user asked for it) or the import dialog with the files staged.
import { getCurrentWindow, windowToken } from '../../platform/window';
import { invokeLogged } from '../../libs/db/client';
import { getDbNative } from '../../libs/db/facade';
import { joinPath } from '../../libs/db/paths';
import { logger } from '../../libs/logger';
import { importTargetOf, parseRoots, rootById } from '../../libs/roots';
import type { User, Workspace } from '../../libs/schema';
import { routeStateOf } from '../../frame/useAppNavigation';
import { userStore } from '../../stores/userStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { toast } from '../../ui/toast';
import { canvasDropPositionStore, pendingCanvasImagesStore } from '../../stores/canvasEditor';
import { importSummaryText, readStagedFilesWithProgress, runImport, type OnBatch } from './importing';
import { classifyPaths, extensionOf, importStagingStore, SUPPORTED_EXTENSIONS, type StagedFile } from './staging';
import { stageFileInPieces } from './stagePieces';

export interface DropPosition { clientX: number; clientY: number }
export { canvasDropPositionStore };

/** The last pointer place over the canvas, else the centre of its surface, else none. */
export function canvasDropPoint(): DropPosition | undefined {
  const { lastClientPosition, canvasElement } = canvasDropPositionStore.getState();
  if (lastClientPosition) return lastClientPosition;
  if (!canvasElement) return undefined;
  const r = canvasElement.getBoundingClientRect();
  return { clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 };
}

/** The pointer inside this window's page, from the host's reads; none when either fails. */
export async function cursorInWindow(): Promise<DropPosition | undefined> {
  // A browser tab's host knows no pointer: only windows it opened have a token.
  if (!windowToken()) return undefined;
  try {
    const win = getCurrentWindow();
    const [cursor, inner] = await Promise.all([win.cursorPosition(), win.innerPosition()]);
    const ratio = window.devicePixelRatio || 1;
    return { clientX: (cursor.x - inner.x) / ratio, clientY: (cursor.y - inner.y) / ratio };
  } catch {
    return undefined;
  }
}

/** Opens the import dialog with files staged; set by the intake layer. */
let openDialog: ((init: { files: StagedFile[]; path: string; folderId: string | null; rootId: string | null }) => void) | null = null;
export function setImportDialogOpener(next: typeof openDialog): void {
  openDialog = next;
}

function ipv4Octets(host: string): number[] | null {
  const m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(host);
  if (!m) return null;
  const o = m.slice(1).map(Number);
  return o.every((n) => n <= 255) ? o : null;
}

function isPrivateV4([a, b]: number[]): boolean {
  return a === 127 || a === 10 || a === 0 || (a === 172 && b! >= 16 && b! <= 31) || (a === 192 && b === 168)
    || (a === 169 && b === 254) || (a === 100 && b! >= 64 && b! <= 127);
}

function isPrivateV6(host: string): boolean {
  const h = host.toLowerCase();
  if (h === '::1' || h === '::') return true;
  const mapped = /^::ffff:(.+)$/.exec(h);
  if (mapped) {
    const v4 = ipv4Octets(mapped[1]!);
    if (v4) return isPrivateV4(v4);
    // URL parsing writes the mapped address in hex: ::ffff:7f00:1
    const hex = /^([0-9a-f]{1,4}):([0-9a-f]{1,4})$/.exec(mapped[1]!);
    if (hex) {
      const hi = parseInt(hex[1]!, 16);
      return isPrivateV4([hi >> 8, hi & 255]);
    }
    return true;
  }
  return /^f[cd]/.test(h) || /^fe[89ab]/.test(h);
}

/**
 * True for addresses the interface never downloads from: unparsable URLs,
 * localhost names, dotless hosts, and loopback, private and link-local IP
 * literals (the back end checks again after name lookup and redirects).
 */
export function isLocalUrl(url: string): boolean {
  let host: string;
  try {
    host = new URL(url).hostname.toLowerCase();
  } catch {
    return true;
  }
  if (host === 'localhost' || host.endsWith('.localhost')) return true;
  if (host.startsWith('[') && host.endsWith(']')) return isPrivateV6(host.slice(1, -1));
  if (!host.includes('.')) return true;
  const v4 = ipv4Octets(host);
  return v4 ? isPrivateV4(v4) : false;
}

const isWebUrl = (url: string) => /^https?:\/\//i.test(url) && !url.includes('asset.localhost');

/** The image address a page drag carries: an <img src> in its HTML, else its URI list, else its text. */
export function droppedImageUrl(data: { getData(type: string): string }): string | null {
  const html = data.getData('text/html');
  if (html) {
    const re = /(?:^|\s)src\s*=\s*(?:"([^"]*)"|'([^']*)')/gi;
    for (let m = re.exec(html); m; m = re.exec(html)) {
      const src = (m[1] ?? m[2] ?? '').replace(/&amp;/g, '&');
      if (/^https?:\/\//i.test(src) && !src.includes('asset.localhost')) return src;
    }
  }
  const list = data.getData('text/uri-list');
  const first = list.split(/\r?\n/).map((l) => l.trim()).find((l) => l !== '' && !l.startsWith('#'));
  const url = first ?? data.getData('text/plain').trim();
  return url && isWebUrl(url) ? url : null;
}

function hostOf(url: string): string | null {
  try {
    return new URL(url).hostname.replace(/^www\./, '');
  } catch {
    return null;
  }
}

interface Destination { path: string; folderId: string | null; rootId: string | null }

type Route = ReturnType<typeof routeStateOf>;

/**
 * What a file-browser route shows, read the way the page reads it: a folder
 * opened from the sidebar or the address has a path and no id, one opened
 * from a card has both; a last segment with a "." names a file when one is
 * there. A folder that cannot be found has no id.
 */
async function shownEntry(route: Route): Promise<{ kind: 'folder' | 'file'; id: string | null }> {
  if (route.currentFileKind) return { kind: route.currentFileKind === 'directory' ? 'folder' : 'file', id: route.currentFileId };
  if (route.currentFileId) return { kind: 'folder', id: route.currentFileId };
  const workspace = workspaceStore.getState().workspace;
  if (!workspace) return { kind: 'folder', id: null };
  const segments = route.currentFilePath.split('/').filter(Boolean);
  const name = segments.at(-1) ?? '';
  const parent = '/' + segments.slice(0, -1).join('/');
  const root = rootById(parseRoots(workspace), route.currentRootId) ?? parseRoots(workspace)[0];
  const filter = { workspaceId: workspace.id, path: parent, name, ...(root && root.id !== workspace.id ? { rootId: root.id } : {}) };
  try {
    const db = await getDbNative();
    if (name.includes('.') && (await db.get.many.file(filter)).length > 0) return { kind: 'file', id: null };
    const found = await db.get.many.directory(filter);
    return { kind: 'folder', id: found[0]?.id ?? null };
  } catch (e) {
    logger.warn('[DragDrop] could not read the open folder', e);
    return { kind: 'folder', id: null };
  }
}

/** The folder a drop imports into at once: the one shown, or a root's top level; none elsewhere. */
async function routeFolder(route: Route): Promise<Destination | null> {
  if (route.currentPage === 'dashboard' && route.currentFilePath === '/') return { path: '/', folderId: null, rootId: route.currentRootId };
  if (route.currentPage !== 'file-browser') return null;
  if (route.currentFilePath === '/' && !route.currentFileId) return { path: '/', folderId: null, rootId: route.currentRootId };
  const shown = await shownEntry(route);
  return shown.kind === 'folder' && shown.id ? { path: route.currentFilePath, folderId: shown.id, rootId: route.currentRootId } : null;
}

/** Where the import dialog starts: the folder shown, a shown file's folder (by path), else the top level. */
async function initialDestination(route: Route): Promise<Destination> {
  const path = route.currentFilePath;
  if (path === '/' || route.currentPage !== 'file-browser') return { path: '/', folderId: null, rootId: route.currentRootId };
  const shown = await shownEntry(route);
  if (shown.kind === 'folder' && shown.id) return { path, folderId: shown.id, rootId: route.currentRootId };
  const parent = path.replace(/\/[^/]*$/, '') || '/';
  return { path: parent, folderId: null, rootId: route.currentRootId };
}

function canvasIdOf(pathname: string): string | null {
  const m = /^\/canvas\/([^/]+)/.exec(pathname);
  return m ? decodeURIComponent(m[1]!) : null;
}

export type CanvasImportOutcome = 'done' | 'folder-missing' | 'error';

export async function importFilesToCanvas(o: {
  files: StagedFile[]; canvasId: string; userId: string; workspace: Workspace; dropPosition?: DropPosition | undefined;
}): Promise<CanvasImportOutcome> {
  if (o.files.length === 0) return 'done';
  try {
    const roots = parseRoots(o.workspace);
    const target = importTargetOf(o.workspace.defaultImportFolderId as string | null | undefined, roots);
    let dest: Destination = { path: '/', folderId: null, rootId: null };
    if (target.kind === 'folder') {
      const db = await getDbNative();
      const folder = await db.get.directory(target.folderId);
      if (!folder || folder.deletedAt) return 'folder-missing';
      dest = { path: joinPath(String(folder.path ?? '/'), String(folder.name ?? '')), folderId: folder.id, rootId: (folder.rootId as string | null) ?? null };
    } else if (target.kind === 'root' && rootById(roots, target.rootId) && target.rootId !== o.workspace.id) {
      dest = { path: '/', folderId: null, rootId: target.rootId };
    }
    const result = await runImport({
      files: o.files, destinationPath: dest.path, destinationFolderId: dest.folderId, destinationRootId: dest.rootId,
      userId: o.userId, workspaceId: o.workspace.id, workspaceRoot: o.workspace.rootPath, metadata: {}, fileMetadata: {},
    });
    if (result.importedEntities.length > 0) {
      pendingCanvasImagesStore.getState().push(
        o.canvasId, result.importedEntities.map((e) => ({ entityId: e.id, width: e.width, height: e.height })), o.dropPosition,
      );
    }
    toast.success(importSummaryText(result));
    return 'done';
  } catch (e) {
    logger.error('[canvasImport] canvas import failed:', e);
    return 'error';
  }
}

async function stagePaths(paths: string[], onBatch?: OnBatch): Promise<StagedFile[]> {
  const { supported, skipped } = classifyPaths(paths);
  if (supported.length === 0) {
    toast.error('No supported image files found');
    return [];
  }
  if (skipped.length > 0) toast.neutral(`Skipped ${skipped.length} unsupported file(s)`);
  return readStagedFilesWithProgress(supported, onBatch);
}

export async function importPathsToCanvas(o: {
  paths: string[]; canvasId: string; user: User; workspace: Workspace; dropPosition?: DropPosition;
}): Promise<void> {
  const files = await stagePaths(o.paths);
  if (files.length === 0) return;
  const outcome = await importFilesToCanvas({ files, canvasId: o.canvasId, userId: o.user.id, workspace: o.workspace, dropPosition: o.dropPosition });
  if (outcome === 'folder-missing') toast.error('Default import folder no longer exists — update it in Settings');
  else if (outcome === 'error') toast.error('Failed to add images to canvas');
}

/**
 * Files bound for the dialog go there batch by batch as they are read, so a
 * large drop shows its first screen at once; closing the dialog stops the reading.
 */
async function stageIntoDialog(paths: string[], sourceUrl: string | undefined, dest: Destination): Promise<void> {
  let opened = false;
  await stagePaths(paths, (batch) => {
    withSource(batch, sourceUrl);
    const staging = importStagingStore.getState();
    if (staging.isOpen) {
      staging.addFiles(batch);
      opened = true;
      return true;
    }
    if (opened) return false;
    opened = true;
    // Staged before the dialog mounts, so the next batch lands after this one.
    staging.setOpen(true);
    staging.addFiles(batch);
    openDialog?.({ files: batch, ...dest });
    return true;
  });
}

function withSource(files: StagedFile[], sourceUrl: string | undefined): void {
  if (!sourceUrl) return;
  const host = hostOf(sourceUrl);
  for (const f of files) {
    f.sourceUrl = sourceUrl;
    if (host) f.sourceName = host;
  }
}

export async function importDropped(paths: string[], sourceUrl?: string, dropPosition?: DropPosition): Promise<void> {
  const staging = importStagingStore.getState();
  const user = userStore.getState().user;
  const workspace = workspaceStore.getState().workspace;
  const prefs = user?.preferences;
  const route = routeStateOf(window.location.pathname, window.location.search);
  const canvasId = canvasIdOf(window.location.pathname);
  const toCanvas = !staging.isOpen && user && workspace && prefs?.autoImportToCanvas && canvasId;
  const folder = !staging.isOpen && user && workspace && prefs?.autoImportToFolder ? await routeFolder(route) : null;
  if (!toCanvas && !folder) return stageIntoDialog(paths, sourceUrl, await initialDestination(route));
  const files = await stagePaths(paths);
  if (files.length === 0) return;
  withSource(files, sourceUrl);
  if (!staging.isOpen && user && workspace && prefs?.autoImportToCanvas && canvasId) {
    const outcome = await importFilesToCanvas({ files, canvasId, userId: user.id, workspace, dropPosition });
    if (outcome === 'done') return;
    toast.error(outcome === 'folder-missing' ? 'Default import folder no longer exists — update it in Settings' : 'Auto-import failed — opening import overlay');
  }
  if (!importStagingStore.getState().isOpen && user && workspace && prefs?.autoImportToFolder && folder) {
    try {
      const result = await runImport({
        files, destinationPath: folder.path, destinationFolderId: folder.folderId, destinationRootId: folder.rootId,
        userId: user.id, workspaceId: workspace.id, workspaceRoot: workspace.rootPath, metadata: {}, fileMetadata: {},
      });
      toast.success(importSummaryText(result));
      return;
    } catch (e) {
      logger.error('[AutoImport] Folder auto-import failed:', e);
      toast.error('Auto-import failed — opening import overlay');
    }
  }
  if (importStagingStore.getState().isOpen) {
    importStagingStore.getState().addFiles(files);
    return;
  }
  importStagingStore.getState().setOpen(true);
  const dest = await initialDestination(route);
  openDialog?.({ files, ...dest });
}

/** Downloads an image dragged from a web page and imports it like a dropped file. */
export async function importDroppedUrl(url: string, dropPosition?: DropPosition): Promise<void> {
  if (isLocalUrl(url)) return;
  toast.neutral('Downloading image from URL...');
  let path: string;
  try {
    path = await invokeLogged<string>('download_url_to_temp', { url });
  } catch (e) {
    logger.error('[DragDrop] URL download failed:', e);
    const why = e instanceof Error ? e.message : typeof e === 'string' ? e : '';
    toast.error(why ? `Failed to download image from URL: ${why}` : 'Failed to download image from URL');
    return;
  }
  await importDropped([path], url, dropPosition);
}

/** Where pasted images go on an open canvas that imports them at once. */
export function pasteDropPoint(): DropPosition | undefined {
  const onCanvas = userStore.getState().user?.preferences?.autoImportToCanvas && canvasIdOf(window.location.pathname);
  return onCanvas ? canvasDropPoint() : undefined;
}

/** Ctrl/⌘+V: file paths on the clipboard are imported. False when there were none. */
export async function pasteFiles(dropPosition?: DropPosition): Promise<boolean> {
  let paths: unknown;
  try {
    paths = await invokeLogged<unknown>('read_clipboard_file_paths', {});
  } catch (e) {
    logger.warn('[paste] clipboard read failed', e);
    return false;
  }
  const list = Array.isArray(paths) ? paths.filter((p): p is string => typeof p === 'string' && p !== '') : [];
  if (list.length === 0) return false;
  await importDropped(list, undefined, dropPosition ?? pasteDropPoint());
  return true;
}

/** A browser tab's host gets no paths for dropped or pasted files: only a page without a host window works from bytes. */
export const filesArriveAsBytes = (): boolean => !windowToken();

/**
 * Files a browser tab gives by their bytes: each supported one is written
 * into the back end's staging folder and stands there for the dropped path
 * (an unsupported one by its name alone, so that it is counted as skipped).
 */
export async function stageBrowserFiles(files: File[]): Promise<string[]> {
  const supported = new Set<string>(SUPPORTED_EXTENSIONS);
  const paths: string[] = [];
  for (const file of files) {
    if (!supported.has(extensionOf(file.name))) {
      paths.push(file.name);
      continue;
    }
    try {
      paths.push(await stageFileInPieces(file));
    } catch (e) {
      logger.error('[DragDrop] staging dropped bytes failed:', e);
      toast.error(`Failed to read ${file.name}`);
    }
  }
  return paths;
}

/** Dropped or pasted files of a browser tab, imported as dropped paths are. */
export async function importDroppedFiles(files: File[], dropPosition?: DropPosition): Promise<void> {
  const paths = await stageBrowserFiles(files);
  if (paths.length > 0) await importDropped(paths, undefined, dropPosition);
}
