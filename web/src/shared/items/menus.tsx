// The item context menus (grid tiles, viewer, navigator rows), the "create
// new" menu and the window menu. Every entry closes the menu first; the
// actions re-read their item (itemCommands).
import { useEffect, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { useQuery } from '@tanstack/react-query';
import { getDbNative } from '../../libs/db/facade';
import { queryKeys } from '../../libs/db/queryKeys';
import type { Entity } from '../../libs/schema';
import { openableSourceUrl } from '../../libs/sourceUrl';
import { getCurrentWindow } from '../../platform/window';
import { logger } from '../../libs/logger';
import { contextMenuStore } from '../../stores/contextMenuStore';
import { toast } from '../../ui/toast';
import { MenuDivider, MenuItem } from '../../frame/ContextMenuHost';
import { shellSlots } from '../../frame/slots';
import { MoreOptions, QuickCreateMenu } from './navMenus';
import {
  copyEntityToClipboard, copyPath, reread, displayName, moveItemUndoable, openInNewWindow, openSource, renameItem,
  revealInFileExplorer, setFolderImage, toggleFavourite, trashItem,
} from './itemCommands';
import { isCroppable } from './crop/cropModel';
import { openCropOverlay } from './crop/openCrop';
import { addImagesToCanvasFlow, canvasImagesOf } from './addToCanvas';
import { groupSheetStore } from '../../stores/groupStores';
import { isGroupOperationPending, readSelectionFacts, selectionEntries, type SelectionEntry } from './groupSelection';
import { selectionStore } from '../../stores/selectionStore';

/** True inside pop-out viewer windows. */
export const popoutContext = { current: false };

// ---- link basket ----------------------------------------------------------

export { linkBasketStore, type BasketItem } from '../../stores/linkBasketStore';
import { linkBasketStore, type BasketItem } from '../../stores/linkBasketStore';

/** The basket's own panel, once a screen registers it; until then a toast stands in for it. */
function basketPanelShown(): boolean {
  return shellSlots.getState().layers['link-basket'] !== undefined;
}

export const LINK_BASKET_TOAST_ID = 'link-basket';

function showBasketToast(): void {
  const n = linkBasketStore.getState().ids.length;
  if (n === 0) {
    toast.dismiss(LINK_BASKET_TOAST_ID);
    return;
  }
  toast.action(`${n} item${n === 1 ? '' : 's'} in link basket`, 'Clear', () => linkBasketStore.getState().clear(), LINK_BASKET_TOAST_ID);
}

export function addToLinkBasket(o: { id: string; item: BasketItem }): 'added' | 'removed' {
  const result = linkBasketStore.getState().toggle(o.id, o.item);
  if (!basketPanelShown()) showBasketToast();
  return result;
}

/**
 * With a non-empty basket a right-click toggles the item in it instead of
 * opening a menu; without the basket's panel on screen the menu opens as usual,
 * or right-click would stop working with nothing to show why.
 */
export function toggleInLinkBasketOnContextMenu(event: ReactMouseEvent | MouseEvent, id: string, item: BasketItem): boolean {
  if (linkBasketStore.getState().ids.length === 0 || !basketPanelShown()) return false;
  event.preventDefault();
  addToLinkBasket({ id, item });
  return true;
}

// ---- pieces ---------------------------------------------------------------

function Favourite({ entity, kind }: { entity: Entity; kind: 'image' | 'directory' | 'canvas' }) {
  // The tile's copy may be older than the last toggle: the label follows the row.
  const fresh = useQuery({
    queryKey: kind === 'directory' ? queryKeys.directoryById(entity.id) : queryKeys.fileById(entity.id),
    queryFn: async () => (await (await getDbNative()).get.any(entity.id)) as Entity | null,
    refetchOnMount: 'always',
  });
  const on = (fresh.data ?? entity).favourite === true;
  return <MenuItem text={on ? '♥ Remove from favourites' : 'Add to favourites'} onSelect={() => void toggleFavourite(entity.id, kind)} />;
}

function open(ev: { clientX: number; clientY: number; preventDefault?: () => void }, content: React.ReactNode, menuId: string) {
  ev.preventDefault?.();
  contextMenuStore.getState().openMenu(<div className="item-menu" data-menu-id={menuId}>{content}</div>, ev.clientX, ev.clientY, menuId);
}

function focusFirstEntry(): void {
  requestAnimationFrame(() => document.querySelector<HTMLElement>('[data-testid="context-menu"] [role="menuitem"]')?.focus());
}

// ---- the three item menus ---------------------------------------------------

export interface ImageMenuOptions {
  entity: Entity;
  /** False where groups cannot be made (the entries that create or grow one are left out). */
  allowGroupCreation?: boolean;
  /** The folder view the menu was opened in, for the cover entries. */
  directoryContext?: { id: string; name: string } | null;
  thumbUrl?: string;
}

export function openImageMenu(ev: { clientX: number; clientY: number; preventDefault?: () => void }, o: ImageMenuOptions): void {
  ev.preventDefault?.();
  const at = { clientX: ev.clientX, clientY: ev.clientY, keyboard: !('button' in ev) };
  const sel = selectionStore.getState();
  const ids = [...sel.selectedIds];
  // One of several selected items: the selection's group and link entries come first.
  // With a group's sheet open one selected member is enough: it can be removed from the group.
  const sheetOpen = groupSheetStore.getState().containerId !== '';
  if (!sel.isPickerMode && (ids.length >= 2 || sheetOpen) && sel.selectedIds.has(o.entity.id)) {
    void readSelectionFacts(ids).then(
      (facts) => showImageMenu(at, o, selectionEntries(ids, facts, o.allowGroupCreation !== false)),
      () => showImageMenu(at, o, []),
    );
    return;
  }
  showImageMenu(at, o, []);
}

function showImageMenu(at: { clientX: number; clientY: number; keyboard: boolean }, o: ImageMenuOptions, selection: SelectionEntry[]): void {
  const e = o.entity;
  const main = !popoutContext.current;
  const source = openableSourceUrl(e.sourceUrl);
  const sized = Number(e.width) > 0 && Number(e.height) > 0;
  open(at, (
    <>
      {selection.length > 0 && (
        <>
          {selection.map((s) => <MenuItem key={s.label} text={s.label} disabled={isGroupOperationPending()} onSelect={() => void s.run()} />)}
          <MenuDivider />
        </>
      )}
      <Favourite entity={e} kind="image" />
      <MenuDivider />
      {main && <MenuItem text="Crop" onSelect={() => void cropFromMenu(e.id)} />}
      <MenuItem text="Copy to clipboard" onSelect={() => void copyEntityToClipboard(e.id)} />
      <MenuItem text="Reveal in file explorer" onSelect={() => void revealInFileExplorer(e.id, 'image')} />
      {main && <MenuItem text="Open in new window" onSelect={() => void openInNewWindow({ id: e.id, kind: 'image', path: joinFull(e), name: String(e.name ?? '') })} />}
      {main && <MenuItem text="Show in graph view" onSelect={() => showInGraph(e.id)} />}
      {main && <MenuItem text="Link this to..." onSelect={() => addToLinkBasket({ id: e.id, item: { thumbUrl: o.thumbUrl ?? '', name: String(e.name ?? ''), kind: 'image' } })} />}
      {source && <MenuItem text="Open source in browser" onSelect={() => void openSource(source)} />}
      {main && <MenuItem text="Show similar" onSelect={() => shellSlots.getState().openSimilarImages?.(e.id)} />}
      {main && sized && <MenuItem text="Add to canvas..." onSelect={() => void addOneToCanvas(e.id)} />}
      {main && (
        <>
          <MenuDivider />
          <MenuItem text="Rename" onSelect={() => void renameItem(e.id, 'image')} />
          <MenuItem text="Move to folder..." onSelect={() => void moveItemUndoable(e.id, 'image')} />
          <MenuItem text="Move to trash" danger onSelect={() => void trashItem(e.id, 'image')} />
        </>
      )}
      {o.directoryContext && (
        <>
          <MenuDivider />
          <MenuItem text="Set as folder cover" onSelect={() => void setFolderImage(o.directoryContext!.id, e.id, 'coverImageId')} />
          <MenuItem text="Set as folder background" onSelect={() => void setFolderImage(o.directoryContext!.id, e.id, 'backgroundImageId')} />
        </>
      )}
      {main && (
        <>
          <MenuDivider />
          <MenuItem text="Window controls" onSelect={() => openWindowControls(at.clientX, at.clientY)} />
          <MoreOptions />
        </>
      )}
    </>
  ), `image-ctx-${e.id}`);
  if (at.keyboard) focusFirstEntry();
}

async function addOneToCanvas(id: string): Promise<void> {
  const e = await reread(id, 'image');
  if (e) addImagesToCanvasFlow(canvasImagesOf([e]));
}

async function cropFromMenu(id: string): Promise<void> {
  const e = await reread(id, 'image');
  if (!e) return;
  if (!isCroppable(e)) { toast.error('Crop is not supported for this format'); return; }
  try {
    openCropOverlay(e);
  } catch (error) {
    logger.error('Failed to open crop overlay:', error);
  }
}

/** The graph overlay around the item (main window only). */
const showInGraph = (id: string) => shellSlots.getState().openGraphOverlay?.(id);

const joinFull = (e: Entity) => `${String(e.path ?? '/').replace(/\/$/, '')}/${String(e.name ?? '')}`;

export function openFolderMenu(ev: { clientX: number; clientY: number; preventDefault?: () => void }, o: { entity: Entity; coverThumbUrl?: string }): void {
  const e = o.entity;
  open(ev, (
    <>
      <Favourite entity={e} kind="directory" />
      <MenuDivider />
      <MenuItem text="Reveal in file explorer" onSelect={() => void revealInFileExplorer(e.id, 'directory')} />
      <MenuItem text="Copy path" onSelect={() => void copyPath(e.id, 'directory')} />
      {!popoutContext.current && <MenuItem text="Show in graph view" onSelect={() => showInGraph(e.id)} />}
      <MenuItem text="Link this to..." onSelect={() => addToLinkBasket({ id: e.id, item: { thumbUrl: o.coverThumbUrl ?? '', name: String(e.name ?? ''), kind: 'directory' } })} />
      <MenuDivider />
      <MenuItem text="Rename" onSelect={() => void renameItem(e.id, 'directory')} />
      <MenuItem text="Move to folder..." onSelect={() => void moveItemUndoable(e.id, 'directory')} />
      <MenuItem text="Move to trash" danger onSelect={() => void trashItem(e.id, 'directory')} />
      <MenuDivider />
      <MenuItem text="Window controls" onSelect={() => openWindowControls(ev.clientX, ev.clientY)} />
      <MoreOptions />
    </>
  ), `directory-ctx-${e.id}`);
}

export function openCanvasMenu(ev: { clientX: number; clientY: number; preventDefault?: () => void }, o: { entity: Entity; thumbUrl?: string }): void {
  const e = o.entity;
  const main = !popoutContext.current;
  open(ev, (
    <>
      <Favourite entity={e} kind="canvas" />
      <MenuDivider />
      <MenuItem text="Reveal in file explorer" onSelect={() => void revealInFileExplorer(e.id, 'canvas')} />
      {main && <MenuItem text="Open in new window" onSelect={() => void openInNewWindow({ id: e.id, kind: 'canvas', path: joinFull(e), name: String(e.name ?? '') })} />}
      <MenuItem text="Copy path" onSelect={() => void copyPath(e.id, 'canvas')} />
      {main && <MenuItem text="Show in graph view" onSelect={() => showInGraph(e.id)} />}
      <MenuItem text="Link this to..." onSelect={() => addToLinkBasket({ id: e.id, item: { thumbUrl: o.thumbUrl ?? '', name: displayName(e), kind: 'canvas' } })} />
      <MenuDivider />
      <MenuItem text="Rename" onSelect={() => void renameItem(e.id, 'canvas')} />
      <MenuItem text="Move to folder..." onSelect={() => void moveItemUndoable(e.id, 'canvas')} />
      <MenuItem text="Move to trash" danger onSelect={() => void trashItem(e.id, 'canvas')} />
      <MenuDivider />
      <MenuItem text="Window controls" onSelect={() => openWindowControls(ev.clientX, ev.clientY)} />
      {main && <MoreOptions />}
    </>
  ), `canvas-ctx-${e.id}`);
}

// ---- navigator rows ---------------------------------------------------------

export interface CreateHere { path: string; rootId: string | null; directoryId?: string | null }

function CreateEntries({ x, y, at }: { x: number; y: number; at: CreateHere }) {
  return <QuickCreateMenu path={at.path} rootId={at.rootId} directoryId={at.directoryId ?? null} clientX={x} clientY={y} />;
}

export function openCreateNewMenu(x: number, y: number, at: CreateHere, menuId: string): void {
  contextMenuStore.getState().openMenu(<div className="item-menu"><CreateEntries x={x} y={y} at={at} /></div>, x, y, menuId);
}

export function openItemActionsMenu(x: number, y: number, entity: Entity, menuId: string): void {
  const kind = entity.kind === 'directory' ? 'directory' : 'canvas';
  contextMenuStore.getState().openMenu(
    <div className="item-menu">
      <MenuItem text="Rename" onSelect={() => void renameItem(entity.id, kind)} />
      <MenuItem text="Move Item" onSelect={() => void moveItemUndoable(entity.id, kind)} />
      <MenuItem text="Delete Item" danger onSelect={() => void trashItem(entity.id, kind)} />
    </div>, x, y, menuId,
  );
}

export function openFolderContextMenu(ev: { clientX: number; clientY: number }, o: {
  entity: Entity; at: CreateHere; hoist?: { enabled: boolean; hoisted: boolean; hoist: () => void; unhoist: () => void };
}): void {
  const e = o.entity;
  contextMenuStore.getState().openMenu(
    <div className="item-menu">
      <CreateEntries x={ev.clientX} y={ev.clientY} at={o.at} />
      {o.hoist?.enabled && (
        <>
          <MenuDivider />
          {o.hoist.hoisted ? <MenuItem text="Clear scope" onSelect={o.hoist.unhoist} /> : <MenuItem text="Scope to folder" onSelect={o.hoist.hoist} />}
        </>
      )}
      <MenuDivider />
      <MenuItem text="Copy Path" onSelect={() => void copyPath(e.id, 'directory')} />
      <MenuItem text="Reveal in Explorer" onSelect={() => void revealInFileExplorer(e.id, 'directory')} />
      <MenuItem text="Link this to..." onSelect={() => addToLinkBasket({ id: e.id, item: { thumbUrl: '', name: String(e.name ?? ''), kind: 'directory' } })} />
      <MenuDivider />
      <MenuItem text="Rename" onSelect={() => void renameItem(e.id, 'directory')} />
      <MenuItem text="Move Item" onSelect={() => void moveItemUndoable(e.id, 'directory')} />
      <MenuItem text="Delete Item" danger onSelect={() => void trashItem(e.id, 'directory')} />
    </div>,
    ev.clientX, ev.clientY, `directory-ctx-${e.id}`,
  );
}

export function openCanvasContextMenu(ev: { clientX: number; clientY: number }, o: { entity: Entity; thumbUrl?: string }): void {
  const e = o.entity;
  contextMenuStore.getState().openMenu(
    <div className="item-menu">
      <MenuItem text="Copy Path" onSelect={() => void copyPath(e.id, 'canvas')} />
      <MenuItem text="Reveal in Explorer" onSelect={() => void revealInFileExplorer(e.id, 'canvas')} />
      <MenuItem text="Open in new window" onSelect={() => void openInNewWindow({ id: e.id, kind: 'canvas', path: joinFull(e), name: String(e.name ?? '') })} />
      <MenuItem text="Link this to..." onSelect={() => addToLinkBasket({ id: e.id, item: { thumbUrl: o.thumbUrl ?? '', name: displayName(e), kind: 'canvas' } })} />
      <MenuDivider />
      <MenuItem text="Rename" onSelect={() => void renameItem(e.id, 'canvas')} />
      <MenuItem text="Move Item" onSelect={() => void moveItemUndoable(e.id, 'canvas')} />
      <MenuItem text="Delete Item" danger onSelect={() => void trashItem(e.id, 'canvas')} />
    </div>,
    ev.clientX, ev.clientY, `canvas-ctx-${e.id}`,
  );
}

// ---- window controls (pinning only on Linux) ------------------------------------

function WindowControls() {
  const [pinned, setPinned] = useState<boolean | null>(null);
  useEffect(() => {
    void getCurrentWindow().isAlwaysOnTop().then(setPinned, () => setPinned(false));
  }, []);
  const toggle = async () => {
    try {
      const next = !pinned;
      await getCurrentWindow().setAlwaysOnTop(next);
      setPinned(next);
      toast.success(next ? 'Window pinned' : 'Window unpinned');
    } catch (error) {
      logger.error('[Window] Failed to toggle pin:', error);
    }
  };
  return (
    <div className="item-menu" role="group" aria-label="Window control">
      <div className="folder-menu__head"><span className="folder-menu__title">Window control</span>
        <button type="button" className="menu-item" aria-label="Close" onClick={() => contextMenuStore.getState().closeMenu()}>×</button>
      </div>
      <button type="button" role="menuitem" className="menu-item" disabled={pinned === null} onClick={() => void toggle()}>{pinned ? 'Unpin window' : 'Pin on top'}</button>
      <p className="item-form__hint" style={{ padding: '4px 10px' }}>Ctrl + Shift + drag to move window</p>
    </div>
  );
}

export function openWindowControls(x: number, y: number): void {
  // The entry that opened it closed the menu; open on the next tick so the reopen guard does not see the same click.
  setTimeout(() => contextMenuStore.getState().openMenu(<WindowControls />, x, y, 'window-menu'), 0);
}
