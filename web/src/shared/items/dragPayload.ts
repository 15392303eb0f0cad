// What is being dragged, where it may land, and the hit test that finds the
// target under the pointer. The registry maps elements to their latest
// descriptor, so the shell's drag handler can walk up from the element at a
// point without knowing which screen drew it.
import { create } from 'zustand';
import type { Entity } from '../../libs/schema';
import type { LayoutDescriptor } from '../grid/types';

export type DragKind = 'directory' | 'canvas' | 'image' | 'other-file';

export interface GridItemsPayload {
  type: 'grid-items';
  workspaceId: string;
  primary: { id: string; kind: string; fileType?: string; parentId: string | null; path: string; name: string; rootId: string | null };
  ids: string[];
  kinds: Record<string, DragKind>;
  directoryPaths: Record<string, string>;
  contextName: string;
}

export interface SmartFolderDragPayload { type: 'smart-folder-drag'; workspaceId: string; id: string; name: string }

export type DragPayload = GridItemsPayload | SmartFolderDragPayload;

export const ROOT_TOP = '__root-top__';
export const SF_TOP = '__sf-top__';

export type DropTarget =
  | { kind: 'directory'; id: string; path: string; name: string; parentId: string | null; rootId: string | null }
  | { kind: 'root'; rootId: string }
  | { kind: 'canvas'; id: string; path: string; name: string }
  | { kind: 'trash' }
  | { kind: 'group'; id: string }
  | { kind: 'directory-below'; aboveItemId: string; parentId: string | null; rootId: string | null }
  | { kind: 'smart-folder-below'; aboveItemId: string };

interface DragPayloadState {
  payload: DragPayload | null;
  overElement: Element | null;
  setPayload: (payload: DragPayload | null) => void;
  setOver: (element: Element | null) => void;
}

export const dragPayloadStore = create<DragPayloadState>((set) => ({
  payload: null,
  overElement: null,
  setPayload: (payload) => set(payload ? { payload } : { payload: null, overElement: null }),
  setOver: (overElement) => set((s) => (s.overElement === overElement ? s : { overElement })),
}));

// ---- payloads -----------------------------------------------------------

function kindOf(entity: Entity | undefined, descriptor: LayoutDescriptor | undefined): DragKind {
  const type = descriptor?.itemType;
  if (type === 'directory' || type === 'group') return 'directory';
  if (type === 'image') return 'image';
  if (type === 'canvas') return 'canvas';
  if (!entity) return 'other-file';
  if (entity.kind === 'directory' || entity.kind === 'linkContainer') return 'directory';
  if (entity.fileType === 'image') return 'image';
  if (entity.fileType === 'canvas') return 'canvas';
  return 'other-file';
}

const joinFull = (path: string, name: string) => (path === '/' || path === '' ? `/${name}` : `${path}/${name}`);

export function buildGridItemsPayload(o: {
  primary: Entity;
  selectedIds: ReadonlySet<string> | readonly string[];
  entityLookup: (id: string) => Entity | undefined;
  descriptorLookup?: (id: string) => LayoutDescriptor | undefined;
  contextName: string;
  workspaceId: string;
}): GridItemsPayload {
  const selected = o.selectedIds instanceof Set ? o.selectedIds : new Set(o.selectedIds as readonly string[]);
  const p = o.primary;
  const ids = selected.size > 0 && selected.has(p.id) ? [p.id, ...[...selected].filter((id) => id !== p.id)] : [p.id];
  const kinds: Record<string, DragKind> = {};
  const directoryPaths: Record<string, string> = {};
  for (const id of ids) {
    const entity = id === p.id ? p : o.entityLookup(id);
    const kind = kindOf(entity, o.descriptorLookup?.(id));
    kinds[id] = kind;
    if (kind === 'directory' && entity && typeof entity.path === 'string' && typeof entity.name === 'string') {
      directoryPaths[id] = joinFull(entity.path, entity.name);
    }
  }
  const primary: GridItemsPayload['primary'] = {
    id: p.id, kind: p.kind, parentId: p.parentId ?? null, path: String(p.path ?? '/'), name: String(p.name ?? ''), rootId: p.rootId ?? null,
  };
  if (typeof p.fileType === 'string') primary.fileType = p.fileType;
  return { type: 'grid-items', workspaceId: o.workspaceId, primary, ids, kinds, directoryPaths, contextName: o.contextName };
}

export const isEntityDrag = (payload: DragPayload | null): boolean =>
  payload?.type === 'grid-items' || payload?.type === 'smart-folder-drag';

// ---- registry and hit test ----------------------------------------------

const registry = new Map<Element, { current: DropTarget }>();

export function registerDropTarget(element: Element, ref: { current: DropTarget }): () => void {
  registry.set(element, ref);
  return () => {
    if (registry.get(element) === ref) registry.delete(element);
  };
}

export function descriptorOf(element: Element): DropTarget | null {
  return registry.get(element)?.current ?? null;
}

/** From the element at the point up through its ancestors: the first registered one the predicate accepts. */
export function findDropTargetAt(x: number, y: number, predicate: (target: DropTarget) => boolean): Element | null {
  let el: Element | null = typeof document.elementFromPoint === 'function' ? document.elementFromPoint(x, y) : null;
  while (el) {
    const ref = registry.get(el);
    if (ref && predicate(ref.current)) return el;
    el = el.parentElement;
  }
  return null;
}

export interface CollisionCandidate { id: string | number; element: Element | null; rect: { left: number; top: number; width: number; height: number } | null; disabled?: boolean }

/**
 * Among enabled droppables whose element is or contains the element under
 * the pointer and whose rectangle holds the pointer, the smallest one.
 */
export function smallestAreaCollision(pointer: { x: number; y: number } | null, under: Element | null, candidates: CollisionCandidate[]): string | number | null {
  if (!pointer || !under) return null;
  let best: { id: string | number; area: number } | null = null;
  for (const c of candidates) {
    if (c.disabled || !c.element || !c.rect) continue;
    if (c.element !== under && !c.element.contains(under)) continue;
    const r = c.rect;
    if (pointer.x < r.left || pointer.x > r.left + r.width || pointer.y < r.top || pointer.y > r.top + r.height) continue;
    const area = r.width * r.height;
    if (!best || area < best.area) best = { id: c.id, area };
  }
  return best?.id ?? null;
}

/** A folder or canvas entity as the target of a drop. */
export function entityDropTarget(e: Entity): DropTarget {
  return e.kind === 'directory'
    ? { kind: 'directory', id: e.id, path: String(e.path ?? '/'), name: String(e.name ?? ''), parentId: e.parentId ?? null, rootId: e.rootId ?? null }
    : { kind: 'canvas', id: e.id, path: String(e.path ?? '/'), name: String(e.name ?? '') };
}
