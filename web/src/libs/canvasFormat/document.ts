// Reading and writing canvas files. A file that cannot be read or fails
// validation opens as the default document, but its original is first copied
// aside and marked held: file-level changes refuse to write over it, and the
// editor writes only after the user edits.
import { invoke } from '../../platform/invoke';
import * as platformFs from '../../platform/fs';
import { joinPath } from '../db/paths';
import { logger } from '../logger';
import { toast } from '../../ui/toast';
import { workspaceStore, dataRootOf } from '../../stores/workspaceStore';
import { placeBelowContent, type IncomingImage } from './layout';
import { highestKey, orderKeysBetween } from './orderKeys';
import { restoreCanvasText, serializeCanvasDocument } from './restore';
import { ROOT_LAYER_ID, type CanvasDocument, type CanvasImageElement } from './schema';

export interface CanvasIo {
  readText(path: string): Promise<string>;
  writeText(path: string, text: string): Promise<void>;
  mkdir(path: string): Promise<void>;
  /** Folder for copies of damaged canvas files, or null when unknown. */
  backupDir(): string | null;
  withWatcherPaused<T>(folder: string, task: () => Promise<T>, ignorePaths?: string[]): Promise<T>;
  invoke<T>(command: string, args: Record<string, unknown>): Promise<T>;
  now(): number;
}

export const platformCanvasIo: CanvasIo = {
  readText: platformFs.readTextFile,
  writeText: platformFs.writeTextFile,
  mkdir: (p) => platformFs.mkdir(p, { recursive: true }),
  backupDir: () => {
    const ws = workspaceStore.getState().workspace;
    // inside the thumbnail folder, which the indexer skips: a copy in the
    // content root would come back as a second canvas
    return ws ? joinPath(dataRootOf(ws), 'lumora-thumbnails', 'canvas-backups') : null;
  },
  withWatcherPaused: async (folder, task, ignorePaths) => (await import('../fs')).withWatcherPaused(folder, task, ignorePaths),
  invoke: (command, args) => invoke(command as Parameters<typeof invoke>[0], args),
  now: () => Date.now(),
};

let io: CanvasIo = platformCanvasIo;
/** Tests swap the file access. */
export function setCanvasIo(next: CanvasIo | null): void { io = next ?? platformCanvasIo; }
export function canvasIo(): CanvasIo { return io; }

export interface CanvasLoad {
  document: CanvasDocument;
  /** Set when the file was unreadable or invalid; the copy's path when kept. */
  damaged: { reason: 'invalid' | 'unreadable'; backupPath: string | null } | null;
}

export function canvasFilePath(contentBase: string, folderPath: string, fileName: string): string {
  return joinPath(contentBase, folderPath, fileName);
}

function baseName(path: string): string {
  const p = path.replace(/\\/g, '/');
  return p.slice(p.lastIndexOf('/') + 1) || 'canvas';
}

// One copy per damaged content: reopening the same broken file reuses it.
const kept = new Map<string, string>();

async function keepAside(path: string, text: string | null): Promise<string | null> {
  const dir = io.backupDir();
  if (!dir || text === null) return null;
  const known = kept.get(`${path}\n${text}`);
  if (known) return known;
  const stamp = new Date(io.now()).toISOString().replace(/[:.]/g, '-');
  const target = joinPath(dir, `${stamp}-${baseName(path)}`);
  try {
    await io.mkdir(dir);
    await io.writeText(target, text);
    logger.warn(`[Canvas] Kept a copy of ${path} at ${target}`);
    kept.set(`${path}\n${text}`, target);
    return target;
  } catch (error) {
    logger.error(`[Canvas] Could not keep a copy of ${path}:`, error);
    return null;
  }
}

export async function loadCanvasDocument(path: string): Promise<CanvasLoad> {
  let text: string;
  try {
    text = await io.readText(path);
  } catch (error) {
    logger.error(`[Canvas] Failed to read ${path}:`, error);
    // Nothing to copy: the bytes could not be read. Still held, so no save
    // replaces a file that may come back (an offline drive).
    return { document: restoreCanvasText('').document, damaged: { reason: 'unreadable', backupPath: null } };
  }
  const r = restoreCanvasText(text);
  switch (r.status) {
    case 'ok':
      if (r.unknownVersion !== null) logger.warn(`[Canvas] Unknown version ${r.unknownVersion}, expected 7`);
      return { document: r.document, damaged: null };
    case 'empty':
      return { document: r.document, damaged: null };
    case 'invalid':
      logger.warn(`[Canvas] Validation failed for ${path}:`, r.issues);
      return { document: r.document, damaged: { reason: 'invalid', backupPath: await keepAside(path, text) } };
    case 'unreadable':
      logger.error(`[Canvas] Failed to read ${path}:`, r.error);
      return { document: r.document, damaged: { reason: 'unreadable', backupPath: await keepAside(path, text) } };
  }
}

export async function readCanvasDocument(path: string): Promise<CanvasDocument> {
  return (await loadCanvasDocument(path)).document;
}

export async function writeCanvasDocument(path: string, document: CanvasDocument): Promise<boolean> {
  try {
    await io.writeText(path, serializeCanvasDocument(document));
    return true;
  } catch (error) {
    logger.error(`[Canvas] Failed to write ${path}:`, error);
    toast.error('Failed to save canvas');
    return false;
  }
}

export interface CanvasLinkTarget { workspaceId: string; canvasFileId: string }

export async function addImagesToCanvas(
  contentBase: string, folderPath: string, fileName: string,
  images: IncomingImage[], link?: CanvasLinkTarget,
): Promise<{ success: boolean; newElementIds: string[] }> {
  if (images.length === 0) return { success: false, newElementIds: [] };
  const path = canvasFilePath(contentBase, folderPath, fileName);
  const result = await io.withWatcherPaused(contentBase, async () => {
    const { document, damaged } = await loadCanvasDocument(path);
    if (damaged) return { success: false, newElementIds: [] as string[] };
    const placed = placeBelowContent(images, document.elements);
    const keys = orderKeysBetween(highestKey(document.elements), null, images.length);
    const added: CanvasImageElement[] = images.map((img, i) => ({
      id: crypto.randomUUID(), type: 'image', layerId: ROOT_LAYER_ID, imageEntityId: img.entityId,
      x: placed[i]!.x, y: placed[i]!.y, width: placed[i]!.width, height: placed[i]!.height,
      rotation: 0, index: keys[i]!, locked: false, opacity: 1, visible: true, aspectRatioLocked: true,
    }));
    const ok = await writeCanvasDocument(path, { ...document, elements: [...document.elements, ...added] });
    return { success: ok, newElementIds: ok ? added.map((e) => e.id) : [] };
  });
  if (result.success && link) {
    const stamp = new Date(io.now()).toISOString();
    try {
      await io.invoke('db_create_links_many', {
        workspaceId: link.workspaceId,
        links: images.map((img) => ({
          id: crypto.randomUUID(), workspaceId: link.workspaceId, fromId: img.entityId, toId: link.canvasFileId,
          kind: 'placed-in-canvas', position: null, createdAt: stamp, updatedAt: stamp,
        })),
      });
    } catch (error) {
      logger.warn('[Canvas] placed-in-canvas link write failed', error);
    }
  }
  return result;
}

export async function removeElementsFromCanvas(contentBase: string, folderPath: string, fileName: string, ids: string[]): Promise<boolean> {
  if (ids.length === 0) return true;
  const path = canvasFilePath(contentBase, folderPath, fileName);
  return io.withWatcherPaused(contentBase, async () => {
    const { document, damaged } = await loadCanvasDocument(path);
    if (damaged) return false;
    const drop = new Set(ids);
    return writeCanvasDocument(path, { ...document, elements: document.elements.filter((e) => !drop.has(e.id)) });
  });
}
