// A group card's menu and its rename and reorder dialogs.
import { closestCenter, DndContext, KeyboardSensor, PointerSensor, useSensor, useSensors, type DragEndEvent } from '@dnd-kit/core';
import { arrayMove, rectSortingStrategy, SortableContext, sortableKeyboardCoordinates, useSortable } from '@dnd-kit/sortable';
import { CSS } from '@dnd-kit/utilities';
import { useCallback, useEffect, useRef, useState } from 'react';
import { getDbNative } from '../../libs/db/facade';
import { getEntitiesByIds, getLinkContainerItemsByIds } from '../../libs/db/operations';
import { logger } from '../../libs/logger';
import { thumbnailUrl } from '../../libs/roots';
import type { Entity } from '../../libs/schema';
import { contextMenuStore } from '../../stores/contextMenuStore';
import { containerEntryStore, containerFlashStore, type ContainerEntry } from '../../stores/groupStores';
import { overlayStack } from '../../stores/overlayStack';
import { previewStore } from '../../stores/previewStore';
import { searchOverlayStore } from '../../stores/searchOverlayStore';
import { selectionStore } from '../../stores/selectionStore';
import { dataRootOf, workspaceStore } from '../../stores/workspaceStore';
import { FButton, TextField } from '../../ui/controls';
import { toast } from '../../ui/toast';
import { MoreOptions } from './navMenus';
import { bulkMoveWithPicker } from '../pickers/pickerMoves';
import { MenuDivider, MenuItem } from '../../frame/ContextMenuHost';
import { addImagesToCanvasFlow, canvasImagesOf } from './addToCanvas';
import { useCloseGuard, useFocusTrap } from './dialogs';
import { groupOperations, useGroupOperations } from './groupSelection';
import { trashSelection } from './itemCommands';

const membersOf = (g: ContainerEntry | undefined): string[] => (g && Array.isArray(g.memberIds) ? (g.memberIds as string[]) : []);
const nameOf = (g: ContainerEntry | undefined): string => (g && typeof g.name === 'string' ? g.name : '');

/** The clicked group first, then the other selected groups. */
export function groupMenuTargets(clickedId: string, card?: ContainerEntry): ContainerEntry[] {
  const entries = containerEntryStore.getState();
  // The card's own record stands in while the grid re-reads a group just changed.
  const clicked = entries.get(clickedId) ?? card ?? { containerId: clickedId, memberIds: [] };
  const others = [...selectionStore.getState().selectedIds].filter((id) => id !== clickedId).map((id) => entries.get(id)).filter((g): g is ContainerEntry => Boolean(g));
  return [clicked, ...others];
}

const expandedOf = (targets: ContainerEntry[]): string[] => [...new Set(targets.flatMap(membersOf))];

async function firstMember(g: ContainerEntry): Promise<Entity | null | 'none'> {
  const id = membersOf(g)[0];
  if (!id) return 'none';
  const db = await getDbNative();
  return db.get.any(id);
}

async function openFirstMember(g: ContainerEntry): Promise<void> {
  try {
    const e = await firstMember(g);
    if (e === 'none') { toast.error('Group has no members'); return; }
    if (!e || e.kind !== 'file') { toast.error('First member is unavailable'); return; }
    previewStore.getState().open(e.id, String(e.path ?? '/'), String(e.name ?? ''), typeof e.fileType === 'string' ? e.fileType : 'image');
  } catch (error) {
    logger.error('Failed to open first member:', error);
  }
}

async function revealFirstMember(g: ContainerEntry): Promise<void> {
  try {
    const e = await firstMember(g);
    if (e === 'none') { toast.error('Group has no members'); return; }
    if (!e || !e.name || typeof e.path !== 'string') { toast.error('First member is unavailable'); return; }
    const { revealInFileExplorer } = await import('./itemCommands');
    await revealInFileExplorer(e.id, e.kind === 'directory' ? 'directory' : e.fileType === 'canvas' ? 'canvas' : 'image');
  } catch (error) {
    logger.error('Failed to reveal first member:', error);
  }
}

async function dissolveTargets(targets: ContainerEntry[]): Promise<void> {
  try {
    const several = targets.length > 1;
    for (const g of targets) await groupOperations.dissolve(g.containerId, { silent: several });
    if (several) toast.success(`Ungrouped ${targets.length} groups`);
    selectionStore.getState().clear();
  } catch (error) {
    logger.error('Failed to dissolve container(s):', error);
  }
}

async function addAllToCanvas(targets: ContainerEntry[]): Promise<void> {
  const ids = expandedOf(targets);
  if (ids.length === 0) { toast.error('No members to add'); return; }
  try {
    const images = canvasImagesOf(await getEntitiesByIds(ids));
    if (images.length === 0) { toast.error('No image members to add'); return; }
    addImagesToCanvasFlow(images);
  } catch (error) {
    logger.error('Failed to expand container members for canvas:', error);
  }
}

async function moveAll(targets: ContainerEntry[]): Promise<void> {
  const ids = expandedOf(targets);
  if (ids.length === 0) { toast.error('No members to move'); return; }
  try {
    await bulkMoveWithPicker(ids);
  } catch (error) {
    logger.error('Failed to expand container members for move:', error);
  }
}

async function trashAll(targets: ContainerEntry[]): Promise<void> {
  const ids = expandedOf(targets);
  if (ids.length === 0) { toast.error('No members to trash'); return; }
  await trashSelection(ids);
}

export function openGroupMenu(ev: { clientX: number; clientY: number; preventDefault?: () => void }, containerId: string, card?: ContainerEntry): void {
  ev.preventDefault?.();
  const targets = groupMenuTargets(containerId, card);
  const g = targets[0]!;
  const one = targets.length === 1;
  const suffix = one ? '' : ` (Apply to ${targets.length} groups)`;
  const content = (
    <div className="item-menu" data-menu-id={`link-container-ctx-${containerId}`}>
      <MenuItem text="Open first member" disabled={!one} onSelect={() => void openFirstMember(g)} />
      <MenuItem text="Show all members" onSelect={() => searchOverlayStore.getState().openWithFilter({ type: 'link', mode: 'exact-container', kind: 'member-of', containerId })} />
      <MenuItem text="Reorder members" disabled={!one} onSelect={() => openReorderGroupDialog(containerId)} />
      <MenuDivider />
      <MenuItem text="Rename" disabled={!one} onSelect={() => openRenameGroupDialog(containerId, nameOf(g))} />
      <MenuItem text={one ? 'Ungroup' : `Ungroup ${targets.length} groups`} onSelect={() => void dissolveTargets(targets)} />
      <MenuDivider />
      <MenuItem text={`Add all to canvas${suffix}`} onSelect={() => void addAllToCanvas(targets)} />
      <MenuItem text={`Move all to...${suffix}`} onSelect={() => void moveAll(targets)} />
      <MenuItem text="Reveal first member" disabled={!one} onSelect={() => void revealFirstMember(g)} />
      <MenuDivider />
      <MenuItem text={`Move all to trash${suffix}`} danger onSelect={() => void trashAll(targets)} />
      <MoreOptions />
    </div>
  );
  contextMenuStore.getState().openMenu(content, ev.clientX, ev.clientY, `link-container-ctx-${containerId}`);
}

// ---- rename ----------------------------------------------------------------

export function RenameGroupDialog({ currentName, onSubmit, onCancel }: { containerId: string; currentName: string; onSubmit: (name: string) => Promise<void>; onCancel: () => void }) {
  const [value, setValue] = useState(currentName);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const ref = useRef<HTMLFormElement>(null);
  const input = useRef<HTMLInputElement>(null);
  useFocusTrap(ref);
  useCloseGuard(busy);
  useEffect(() => { input.current?.focus(); input.current?.select(); }, []);
  const submit = async () => {
    if (busy) return;
    const name = value.trim();
    if (!name) { setError('Name is required'); return; }
    setBusy(true);
    try {
      await onSubmit(name);
    } catch (e) {
      setBusy(false);
      setError(e instanceof Error && e.message ? e.message : typeof e === 'string' && e ? e : 'Failed to rename');
    }
  };
  return (
    <form ref={ref} className="item-form" data-testid="rename-group-dialog" role="dialog" aria-modal="true" aria-labelledby="rename-group-title"
      onSubmit={(e) => { e.preventDefault(); void submit(); }}
      onKeyDown={(e) => { if (e.key === 'Escape' && !busy) { e.preventDefault(); e.stopPropagation(); onCancel(); } }}>
      <h2 className="item-dialog__title" id="rename-group-title">Rename group</h2>
      <p className="item-dialog__text">Group names are visible on the fan card and in search.</p>
      <TextField ref={input} id="rename-group-name" title="Name" placeholder="Group name" value={value} maxLength={200}
        onChange={(e) => { setValue(e.target.value); setError(null); }} error={error ?? undefined} disabled={busy}
        onKeyDown={(e) => { if (e.key === 'Escape') e.stopPropagation(); }} />
      <div className="item-form__buttons">
        <FButton variant="outline" text="Cancel" onClick={onCancel} disabled={busy} />
        <FButton type="submit" variant="primary" text={busy ? 'Saving...' : 'Save'} disabled={busy} />
      </div>
    </form>
  );
}

export function openRenameGroupDialog(containerId: string, currentName: string): void {
  const close = () => overlayStack.getState().pop();
  overlayStack.getState().push(
    <RenameGroupDialog containerId={containerId} currentName={currentName} onCancel={close}
      onSubmit={async (name) => {
        // The toast shows the failure; the dialog keeps it under the field too.
        await groupOperations.rename(containerId, name);
        // The saving guard would refuse this close.
        overlayStack.getState().setCloseGuard(null);
        close();
      }} />,
  );
}

// ---- reorder ---------------------------------------------------------------

interface Tile { id: string; url: string | null }

function SortableTile({ tile, index }: { tile: Tile; index: number }) {
  const { attributes, listeners, setNodeRef, transform, transition, isDragging } = useSortable({ id: tile.id });
  return (
    <div ref={setNodeRef} className={`reorder-tile${isDragging ? ' is-dragging' : ''}`} style={{ transform: CSS.Transform.toString(transform), transition }}
      {...attributes} {...listeners} aria-roledescription="sortable">
      {/* Named by its own text ("Slot 1 Front of fan"), so what is read is what is shown. */}
      {tile.url ? <img src={tile.url} alt="" draggable={false} /> : <span className="reorder-tile__missing">(missing)</span>}
      <span className="reorder-tile__slot"><span className="reorder-tile__hidden">Slot </span>{index + 1}</span>
      {index === 0 && <span className="reorder-tile__front">Front of fan</span>}
    </div>
  );
}

type LoadState = { state: 'loading' } | { state: 'error'; message: string } | { state: 'ready'; name: string; tiles: Tile[] };

export function ReorderGroupDialog({ containerId, onClose }: { containerId: string; onClose: () => void }) {
  const ops = useGroupOperations();
  const [load, setLoad] = useState<LoadState>({ state: 'loading' });
  const [busy, setBusy] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  useFocusTrap(ref);
  useCloseGuard(busy);
  const fetchGroup = useCallback(async () => {
    setLoad({ state: 'loading' });
    try {
      const [group] = await getLinkContainerItemsByIds([containerId]);
      if (!group) throw new Error('Group not found');
      const ids = Array.isArray(group.memberIds) ? (group.memberIds as string[]) : [];
      const ws = workspaceStore.getState().workspace;
      const found = new Map((await getEntitiesByIds(ids)).map((e) => [e.id, e]));
      const tiles = ids.map((id) => {
        const e = found.get(id);
        const image = e && !e.deletedAt && e.kind === 'file' && e.fileType === 'image';
        return { id, url: image && ws ? thumbnailUrl(dataRootOf(ws), id) : null };
      });
      setLoad({ state: 'ready', name: typeof group.name === 'string' ? group.name : '', tiles });
    } catch (error) {
      logger.error('Failed to load container for reorder:', error);
      setLoad({ state: 'error', message: error instanceof Error ? error.message || 'Failed to load group members' : "Couldn't load group" });
    }
  }, [containerId]);
  useEffect(() => { void fetchGroup(); }, [fetchGroup]);
  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: 8 } }),
    useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }),
  );
  const onDragEnd = (e: DragEndEvent) => {
    if (load.state !== 'ready' || !e.over || e.active.id === e.over.id) return;
    const from = load.tiles.findIndex((t) => t.id === e.active.id);
    const to = load.tiles.findIndex((t) => t.id === e.over!.id);
    if (from < 0 || to < 0) return;
    setLoad({ ...load, tiles: arrayMove(load.tiles, from, to) });
  };
  const save = async () => {
    if (load.state !== 'ready' || busy) return;
    setBusy(true);
    try {
      await ops.reorder(containerId, load.tiles.map((t) => t.id));
      containerFlashStore.getState().flash(containerId);
      // The saving guard would refuse this close.
      overlayStack.getState().setCloseGuard(null);
      setBusy(false);
      onClose();
    } catch {
      // The dragged order stays for another try.
      setBusy(false);
    }
  };
  const name = load.state === 'ready' ? load.name : '';
  const ready = load.state === 'ready' && load.tiles.length > 0;
  return (
    <div ref={ref} className="item-dialog__panel reorder-dialog" role="dialog" aria-modal="true" aria-labelledby="reorder-title" data-testid="reorder-group-dialog"
      onKeyDown={(e) => { if (e.key === 'Escape' && !busy && !(e.target as HTMLElement).closest('.reorder-tile')) { e.preventDefault(); onClose(); } }}>
      <h2 className="item-dialog__title ellipsis" id="reorder-title">{name ? `Reorder "${name}"` : 'Reorder group'}</h2>
      <p className="item-dialog__text">Drag to reorder. Slot 1 becomes the front of the fan.</p>
      <div className="reorder-dialog__body">
        {load.state === 'loading' && <span className="spinner" aria-label="Loading" />}
        {load.state === 'error' && (
          <div className="reorder-dialog__error" role="alert">
            <span>{load.message}</span>
            <FButton variant="outline" size="sm" text="Retry" onClick={() => void fetchGroup()} />
          </div>
        )}
        {load.state === 'ready' && load.tiles.length === 0 && <p className="item-dialog__text">Group is empty</p>}
        {ready && (
          <DndContext sensors={sensors} collisionDetection={closestCenter} onDragEnd={onDragEnd}>
            <SortableContext items={load.tiles.map((t) => t.id)} strategy={rectSortingStrategy}>
              <div className="reorder-dialog__grid" role="group" aria-label="Members">
                {load.tiles.map((t, i) => <SortableTile key={t.id} tile={t} index={i} />)}
              </div>
            </SortableContext>
          </DndContext>
        )}
      </div>
      <div className="item-dialog__buttons">
        <FButton variant="outline" text="Cancel" onClick={onClose} disabled={busy} />
        <FButton variant="primary" text={busy ? 'Saving...' : 'Save'} disabled={busy || !ready} onClick={() => void save()} />
      </div>
    </div>
  );
}

export function openReorderGroupDialog(containerId: string): void {
  const close = () => overlayStack.getState().pop();
  overlayStack.getState().push(<ReorderGroupDialog containerId={containerId} onClose={close} />);
}
