// In-app drag and drop: the drag kit's context around the frame, one pointer
// sensor (tiles start after 8 px, tree rows after 5 px), a keyboard
// sensor that steps between eligible targets, the hit test on every move,
// and the drop itself. Targets are found through the registry, not through
// the kit's droppables, so any screen can register an element.
import {
  DndContext, KeyboardSensor, PointerSensor, useDraggable, useSensor, useSensors,
  type DragEndEvent, type DragMoveEvent, type DragStartEvent, type KeyboardCoordinateGetter, type PointerSensorProps,
} from '@dnd-kit/core';
import type { PointerEvent as ReactPointerEvent, ReactNode } from 'react';
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useLocation, useNavigate } from 'react-router';
import { useQuery } from '@tanstack/react-query';
import { getEntitiesByIds } from '../../libs/db/operations';
import { queryKeys } from '../../libs/db/queryKeys';
import { thumbnailUrl } from '../../libs/roots';
import type { Entity } from '../../libs/schema';
import { emit } from '../../platform/events';
import { getWindowByLabel, viewerLabel } from '../../platform/window';
import { navigatorLockGuard } from '../../stores/navigatorLock';
import { selectionStore } from '../../stores/selectionStore';
import { dataRootOf, workspaceStore } from '../../stores/workspaceStore';
import { Icon } from '../../ui/icons';
import {
  descriptorOf, dragPayloadStore, findDropTargetAt, isEntityDrag, registerDropTarget,
  type DragPayload, type DropTarget,
} from './dragPayload';
import { isDropEligible, type ExecuteContext } from './dropOperations';
import { executeDrop } from './executeDrop';

type Source = 'grid' | 'tree';

function sourceOf(event: Event): Source | null {
  const el = event.target instanceof Element ? event.target.closest('[data-drag-source]') : null;
  const kind = el?.getAttribute('data-drag-source');
  return kind === 'grid' || kind === 'tree' ? kind : null;
}

/** Pixels the pointer travels before a press becomes a drag, by where it started. */
const ACTIVATION_DISTANCE: Record<Source, number> = { grid: 8, tree: 5 };

/**
 * One pointer sensor for tiles and rows: the kit keeps one activator per event
 * name on a draggable, so two sensors on pointer-down would leave only the
 * last one listening. The distance is chosen from the source at the press.
 */
class ItemPointerSensor extends PointerSensor {
  static override activators = [{
    eventName: 'onPointerDown' as const,
    handler: ({ nativeEvent }: ReactPointerEvent) => nativeEvent.isPrimary && nativeEvent.button === 0 && sourceOf(nativeEvent) !== null,
  }];

  constructor(props: PointerSensorProps) {
    const distance = ACTIVATION_DISTANCE[sourceOf(props.event) ?? 'grid'];
    super({ ...props, options: { ...props.options, activationConstraint: { distance } } });
  }
}

const dropContext = () => ({ workspaceId: workspaceStore.getState().workspace?.id ?? null, isLocked: navigatorLockGuard.getState().isLocked });
const acceptsCurrent = (target: DropTarget) => {
  const payload = dragPayloadStore.getState().payload;
  return Boolean(payload) && isDropEligible(payload, target, dropContext());
};

/** Centres of the eligible targets on screen, top to bottom. */
function eligibleCentres(): Array<{ x: number; y: number }> {
  const out: Array<{ x: number; y: number }> = [];
  for (const el of document.querySelectorAll('[data-drop-target]')) {
    const target = descriptorOf(el);
    if (!target || !acceptsCurrent(target)) continue;
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    out.push({ x: r.left + r.width / 2, y: r.top + r.height / 2 });
  }
  return out.sort((a, b) => a.y - b.y || a.x - b.x);
}

let keyboardPointer: { x: number; y: number } | null = null;

/** Arrow keys jump between eligible targets; the drag kit moves the active item by the difference. */
const stepBetweenTargets: KeyboardCoordinateGetter = (event, { currentCoordinates }) => {
  const forward = event.code === 'ArrowDown' || event.code === 'ArrowRight';
  const backward = event.code === 'ArrowUp' || event.code === 'ArrowLeft';
  if (!forward && !backward) return undefined;
  event.preventDefault();
  const centres = eligibleCentres();
  if (centres.length === 0) return currentCoordinates;
  const here = keyboardPointer ?? currentCoordinates;
  const index = centres.findIndex((c) => c.x === here.x && c.y === here.y);
  const next = index < 0
    ? (forward ? centres.find((c) => c.y > here.y) ?? centres[0]! : [...centres].reverse().find((c) => c.y < here.y) ?? centres.at(-1)!)
    : centres[(index + (forward ? 1 : -1) + centres.length) % centres.length]!;
  const delta = { x: next.x - here.x, y: next.y - here.y };
  keyboardPointer = next;
  return { x: currentCoordinates.x + delta.x, y: currentCoordinates.y + delta.y };
};

function rewriteRoute(location: { pathname: string; search: string }, oldPath: string, newPath: string): string | null {
  if (location.pathname !== '/') return null;
  const q = new URLSearchParams(location.search);
  const path = q.get('path');
  if (!path || !(path === oldPath || path.startsWith(oldPath + '/'))) return null;
  q.set('path', newPath + path.slice(oldPath.length));
  return '/?' + q.toString();
}

export function DragHost({ children }: { children: ReactNode }) {
  const sensors = useSensors(
    useSensor(ItemPointerSensor),
    useSensor(KeyboardSensor, { coordinateGetter: stepBetweenTargets, keyboardCodes: { start: ['Space'], cancel: ['Escape'], end: ['Space', 'Enter'] } }),
  );
  const location = useLocation();
  const navigate = useNavigate();
  const locationRef = useRef(location);
  locationRef.current = location;
  const start = useRef<{ x: number; y: number } | null>(null);
  const pointer = useRef<{ x: number; y: number } | null>(null);

  const track = useCallback((x: number, y: number) => {
    pointer.current = { x, y };
    dragPayloadStore.getState().setOver(findDropTargetAt(x, y, acceptsCurrent));
  }, []);

  useEffect(() => {
    const onMove = (e: PointerEvent) => { if (dragPayloadStore.getState().payload) track(e.clientX, e.clientY); };
    const onScroll = () => { const p = pointer.current; if (p && dragPayloadStore.getState().payload) track(p.x, p.y); };
    window.addEventListener('pointermove', onMove, true);
    window.addEventListener('scroll', onScroll, true);
    return () => { window.removeEventListener('pointermove', onMove, true); window.removeEventListener('scroll', onScroll, true); };
  }, [track]);

  const onDragStart = (event: DragStartEvent) => {
    const build = event.active.data.current?.buildPayload as (() => DragPayload | null) | undefined;
    const payload = build?.() ?? null;
    const rect = event.active.rect.current.initial;
    const activator = event.activatorEvent as PointerEvent | KeyboardEvent | null;
    const fromPointer = activator && 'clientX' in activator;
    start.current = fromPointer ? { x: activator.clientX, y: activator.clientY } : rect ? { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 } : { x: 0, y: 0 };
    keyboardPointer = fromPointer ? null : start.current;
    pointer.current = start.current;
    dragPayloadStore.getState().setPayload(payload);
  };
  const onDragMove = (event: DragMoveEvent) => {
    if (!start.current || !(event.activatorEvent instanceof KeyboardEvent)) return;
    track(start.current.x + event.delta.x, start.current.y + event.delta.y);
  };
  const finish = (event: DragEndEvent | null) => {
    const { payload, overElement } = dragPayloadStore.getState();
    dragPayloadStore.getState().setPayload(null);
    keyboardPointer = null;
    const target = overElement ? descriptorOf(overElement) : null;
    const ws = workspaceStore.getState().workspace;
    if (!event || !payload || !target || !ws || !isDropEligible(payload, target, dropContext())) return;
    const ctx: ExecuteContext = {
      workspaceId: ws.id,
      workspacePath: ws.rootPath,
      clearSelection: () => selectionStore.getState().clear(),
      onPathMoved: (oldPath, newPath) => {
        const next = rewriteRoute(locationRef.current, oldPath, newPath);
        if (next) void navigate(next, { replace: true });
      },
      canvasOpenIn: async (canvasId) => {
        if (locationRef.current.pathname === `/canvas/${encodeURIComponent(canvasId)}`) return 'page';
        try {
          return (await getWindowByLabel(viewerLabel(canvasId))) ? 'popout' : null;
        } catch {
          return null;
        }
      },
      sendToPopout: (canvasId, images) => emit('popout-add-canvas-images', { images }, viewerLabel(canvasId)),
    };
    void executeDrop(payload, target, ctx);
  };

  return (
    <DndContext sensors={sensors} onDragStart={onDragStart} onDragMove={onDragMove} onDragEnd={finish} onDragCancel={() => finish(null)} autoScroll={false}>
      {children}
    </DndContext>
  );
}

// ---- drag sources and drop targets ---------------------------------------

export function useItemDrag(o: { id: string; source: Source; disabled?: boolean; buildPayload: () => DragPayload | null }) {
  const drag = useDraggable({ id: `${o.source}:${o.id}`, disabled: Boolean(o.disabled), data: { buildPayload: o.buildPayload } });
  return {
    setNodeRef: drag.setNodeRef,
    setActivatorNodeRef: drag.setActivatorNodeRef,
    isDragging: drag.isDragging,
    /** Spread on the element the drag starts from; its focusable button is the activator, so no extra tab stop. */
    handleProps: { ...drag.listeners, 'data-drag-source': o.source },
  };
}

export function useDropTarget(descriptor: DropTarget | null) {
  const ref = useRef<DropTarget | null>(descriptor);
  ref.current = descriptor;
  const [node, setNode] = useState<Element | null>(null);
  useLayoutEffect(() => {
    if (!node || !ref.current) return undefined;
    node.setAttribute('data-drop-target', '');
    const unregister = registerDropTarget(node, ref as { current: DropTarget });
    return () => { node.removeAttribute('data-drop-target'); unregister(); };
  }, [node, descriptor === null]);
  const payload = dragPayloadStore((s) => s.payload);
  const isOver = dragPayloadStore((s) => s.overElement !== null && s.overElement === node);
  const entityDrag = isEntityDrag(payload);
  const workspaceId = workspaceStore((s) => s.workspace?.id ?? null);
  const locked = navigatorLockGuard((s) => s.isLocked);
  const eligible = Boolean(descriptor) && entityDrag && Boolean(workspaceId) && isDropEligible(payload, descriptor!, { workspaceId, isLocked: locked });
  const dropClasses = !entityDrag || !descriptor ? '' : eligible ? (isOver ? ' drop-eligible drop-over' : ' drop-eligible') : ' drop-ineligible';
  return { setNodeRef: setNode, dropClasses, isOver, eligible, isEntityDrag: entityDrag };
}

/**
 * One element as both drag source and drop target; the keyboard pick-up
 * belongs to its child matching `activator` (the row's or tile's main button).
 */
export function useDragDropNode(
  drag: { setNodeRef: (el: HTMLElement | null) => void; setActivatorNodeRef: (el: HTMLElement | null) => void },
  drop: { setNodeRef: (el: Element | null) => void },
  activator: string,
) {
  const node = useRef<HTMLElement | null>(null);
  const ref = useCallback((el: HTMLElement | null) => {
    node.current = el;
    drag.setNodeRef(el);
    drop.setNodeRef(el);
  }, [drag.setNodeRef, drop.setNodeRef]);
  useLayoutEffect(() => { drag.setActivatorNodeRef(node.current?.querySelector<HTMLElement>(activator) ?? null); });
  return ref;
}

// ---- the preview that follows the pointer --------------------------------

const FAN = [{ x: 0, y: 0, r: 0 }, { x: -10, y: 2, r: -10 }, { x: 10, y: 4, r: 8 }];

function PreviewCard({ entity, index }: { entity: Entity | undefined; index: number }) {
  const ws = workspaceStore((s) => s.workspace);
  const pose = FAN[index]!;
  const thumb = entity && ws && (entity.phash || entity.thumbnailExt) && (entity.fileType === 'image' || entity.fileType === 'canvas')
    ? thumbnailUrl(dataRootOf(ws), entity.id, String(entity.thumbnailExt || 'webp'), entity.updatedAt as string | undefined)
    : null;
  const icon = entity?.kind === 'directory' ? 'folder' : entity?.fileType === 'canvas' ? 'canvas' : 'file';
  return (
    <div className="drag-preview__card" style={{ zIndex: 3 - index, transform: `translate(${pose.x}px, ${pose.y}px) rotate(${pose.r}deg)` }}>
      {thumb ? <img src={thumb} alt="" draggable={false} /> : <Icon name={icon} size={28} />}
    </div>
  );
}

export function DragPreview() {
  const payload = dragPayloadStore((s) => s.payload);
  const [pos, setPos] = useState<{ x: number; y: number } | null>(null);
  useEffect(() => {
    if (!payload) { setPos(null); return undefined; }
    const onMove = (e: PointerEvent) => setPos({ x: e.clientX, y: e.clientY });
    window.addEventListener('pointermove', onMove, true);
    return () => window.removeEventListener('pointermove', onMove, true);
  }, [payload]);
  const ids = payload?.type === 'grid-items' ? payload.ids.slice(0, 3) : [];
  const entities = useQuery({
    queryKey: queryKeys.entitiesByIds(...ids),
    enabled: ids.length > 0,
    queryFn: () => getEntitiesByIds(ids),
  });
  if (!payload || !pos) return null;
  const style = { left: pos.x - 10, top: pos.y - 10 };
  if (payload.type === 'smart-folder-drag') {
    return <div className="drag-preview drag-preview--chip" style={style} aria-hidden>{payload.name}</div>;
  }
  const byId = new Map((entities.data ?? []).map((e) => [e.id, e]));
  return (
    <div className="drag-preview" style={style} aria-hidden data-testid="drag-preview">
      {ids.map((id, i) => <PreviewCard key={id} entity={byId.get(id)} index={i} />)}
      <span className="drag-preview__count">{payload.ids.length}</span>
    </div>
  );
}
