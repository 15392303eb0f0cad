// What a grid tile takes part in: it can be dragged (with the selection when
// it is part of it), folders, canvases and groups take drops, and a
// right-click opens the item's menu.
import { useCallback, useEffect, useMemo, type MouseEvent } from 'react';
import { containerEntryStore } from '../../stores/groupStores';
import type { Entity } from '../../libs/schema';
import { selectionStore } from '../../stores/selectionStore';
import { workspaceStore } from '../../stores/workspaceStore';
import type { CardContext } from '../../shared/grid/types';
import type { GridItem } from '../../shared/grid/types';
import { buildGridItemsPayload, entityDropTarget, type DropTarget } from '../../shared/items/dragPayload';
import { useDragDropNode, useDropTarget, useItemDrag } from '../../shared/items/DragHost';
import { openCanvasMenu, openFolderMenu, openImageMenu, toggleInLinkBasketOnContextMenu } from '../../shared/items/menus';
import { openGroupMenu } from '../../shared/items/groupMenu';

function targetOf(item: GridItem): DropTarget | null {
  if (item.type === 'directory' || item.type === 'canvas') return entityDropTarget(item.data as Entity);
  if (item.type === 'group') return { kind: 'group', id: item.id };
  return null;
}

export function useCardDragAndDrop(item: GridItem, ctx: CardContext) {
  // Every group the grid shows is known by its members, for the selection's group entries and keys.
  useEffect(() => {
    if (item.type !== 'group') return;
    containerEntryStore.getState().upsert([{
      containerId: item.id, memberIds: item.memberIds, memberCount: item.memberCount, name: item.name,
      workspaceId: item.data.workspaceId, kind: 'member-of',
    }]);
  }, [item]);
  const buildPayload = useCallback(() => {
    const ws = workspaceStore.getState().workspace;
    if (!ws || item.type === 'group') return null;
    return buildGridItemsPayload({
      primary: item.data as Entity,
      selectedIds: selectionStore.getState().selectedIds,
      entityLookup: (id) => ctx.lookup?.(id).item?.data as Entity | undefined,
      descriptorLookup: (id) => ctx.lookup?.(id).descriptor,
      contextName: ctx.dragContextName ?? 'Grid',
      workspaceId: ws.id,
    });
  }, [item, ctx]);
  const drag = useItemDrag({ id: item.id, source: 'grid', disabled: item.type === 'group' || ctx.draggable === false, buildPayload });
  const target = useMemo(() => targetOf(item), [item]);
  const drop = useDropTarget(target);
  // The keyboard pick-up belongs to the tile's main button only.
  const ref = useDragDropNode(drag, drop, '.grid-card__hit');

  const onContextMenu = (ev: MouseEvent) => {
    ev.preventDefault();
    ev.stopPropagation();
    if (item.type === 'group') { openGroupMenu(ev, item.id, { containerId: item.id, memberIds: item.memberIds, name: item.name }); return; }
    const e = item.data as Entity;
    const thumb = item.type === 'image' ? item.url : item.type === 'canvas' ? item.thumbnailUrl : item.coverImageUrl ?? '';
    if (toggleInLinkBasketOnContextMenu(ev, e.id, { thumbUrl: thumb ?? '', name: String(e.name ?? ''), kind: item.type })) return;
    if (item.type === 'image') openImageMenu(ev, { entity: e, directoryContext: ctx.directoryContext ?? null, thumbUrl: item.url, allowGroupCreation: ctx.allowGroupCreation !== false });
    else if (item.type === 'directory') openFolderMenu(ev, { entity: e, coverThumbUrl: item.coverImageUrl ?? '' });
    else openCanvasMenu(ev, { entity: e, thumbUrl: item.thumbnailUrl });
  };

  const className = `${drop.dropClasses}${drag.isDragging ? ' is-dragging-source' : ''}`;
  return { ref, className, handleProps: drag.handleProps, onContextMenu };
}
