// The navigator's rows as drag sources and drop targets: folder and canvas
// rows drag themselves (the selection is not theirs), folders, canvases,
// roots and the Trash link take drops.
import { useCallback, type ReactNode } from 'react';
import type { Entity } from '../../libs/schema';
import { workspaceStore } from '../../stores/workspaceStore';
import { buildGridItemsPayload, entityDropTarget, type DropTarget } from './dragPayload';
import { useDragDropNode, useDropTarget, useItemDrag } from './DragHost';

export function TreeDropZone({ target, children, className = '', testId }: { target: DropTarget; children: ReactNode; className?: string; testId?: string }) {
  const drop = useDropTarget(target);
  return <div ref={drop.setNodeRef} className={`${className}${drop.dropClasses}`} data-testid={testId}>{children}</div>;
}

/** A folder or canvas row: dragged alone, and a target for drops. */
export function TreeItemDnd({ entity, locked, children }: { entity: Entity; locked: boolean; children: ReactNode }) {
  const target = entityDropTarget(entity);
  const buildPayload = useCallback(() => {
    const ws = workspaceStore.getState().workspace;
    if (!ws) return null;
    return buildGridItemsPayload({ primary: entity, selectedIds: [], entityLookup: () => undefined, contextName: 'Navigator', workspaceId: ws.id });
  }, [entity]);
  const drag = useItemDrag({ id: entity.id, source: 'tree', disabled: locked, buildPayload });
  const drop = useDropTarget(target);
  const ref = useDragDropNode(drag, drop, '.tree-row-main');
  return (
    <div ref={ref} className={`tree-dnd${drop.dropClasses}${drag.isDragging ? ' is-dragging-source' : ''}`} data-testid="tree-dnd" {...drag.handleProps}>
      {children}
    </div>
  );
}
