// "Linked references" of one item: the image it was cropped from, the
// canvases it is placed in and the items linked to it, with the dialog that
// removes links.
import { useEffect, useRef, useState } from 'react';
import { dbDeleteLinksByEndpoint } from '../../libs/db/operations';
import { smallTileSize } from '../../libs/folderSettings';
import { logger } from '../../libs/logger';
import { thumbnailUrl } from '../../libs/roots';
import type { Entity } from '../../libs/schema';
import { useGridSettings } from '../../libs/useFolderSettings';
import { contextMenuStore } from '../../stores/contextMenuStore';
import { overlayStack } from '../../stores/overlayStack';
import { previewStore } from '../../stores/previewStore';
import { searchOverlayStore } from '../../stores/searchOverlayStore';
import { selectionStore } from '../../stores/selectionStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { FButton } from '../../ui/controls';
import { IconButton } from '../../ui/IconButton';
import { Icon } from '../../ui/icons';
import { toast } from '../../ui/toast';
import { ItemGrid } from '../grid';
import { entityItem } from '../../libs/roots';
import { useFocusTrap } from '../../shared/items/dialogs';
import { displayName, fileQuery, itemGo } from '../../shared/items/itemCommands';
import { useCrossRefItems, useDerivedFromSource, usePlacedInCanvases } from './linkedQueries';
import { isTypingTarget } from '../../ui/typingTarget';

const LINKED_CAP = 5;
const SEARCH_FROM = 12;

const hasPlace = (e: Entity) => typeof e.path === 'string' && e.path !== '' && typeof e.name === 'string' && e.name !== '';
export const labelOf = (e: Entity) => (typeof e.name === 'string' && e.name ? displayName(e) : '(unavailable)');

/** The page of an item: canvases by id, folders and files by place. */
function itemLocation(e: Entity): string {
  if (e.kind === 'file' && e.fileType === 'canvas') return `/canvas/${encodeURIComponent(e.id)}`;
  return fileQuery(String(e.path), String(e.name), e.id, e.kind === 'directory' ? 'directory' : String(e.fileType ?? 'file'), typeof e.rootId === 'string' ? e.rootId : null);
}

export function openItem(e: Entity, navigateToFile?: (e: Entity) => void): void {
  if (!hasPlace(e)) return;
  previewStore.getState().close();
  if (navigateToFile) navigateToFile(e);
  else itemGo(itemLocation(e));
}

function dataRoot(): string {
  const ws = workspaceStore.getState().workspace;
  return String(ws?.dataPath || ws?.rootPath || '');
}

export function ItemThumb({ entity }: { entity: Entity }) {
  const [broken, setBroken] = useState(false);
  if (entity.kind === 'directory') return <Icon name="folder" />;
  if (entity.fileType === 'canvas') return <Icon name="canvas" />;
  if (broken) return <span className="linked-refs__thumb" aria-hidden="true" />;
  return <img className="linked-refs__thumb" alt="" src={thumbnailUrl(dataRoot(), entity.id, String(entity.thumbnailExt || 'webp'), entity.updatedAt as string)} onError={() => setBroken(true)} />;
}

export function PlacedInCanvasesSection({ fileId, cap = 3, navigateToFile }: { fileId: string; cap?: number | null; navigateToFile?: (e: Entity) => void }) {
  const { canvases, totalCount, isLoading } = usePlacedInCanvases(fileId, cap);
  if (isLoading || canvases.length === 0) return null;
  return (
    <div className="linked-refs__part" data-testid="placed-in-canvases">
      <h4 className="linked-refs__title">Placed in canvases</h4>
      {canvases.map((c) => (
        <button key={c.id} type="button" className="linked-refs__row" disabled={!hasPlace(c)} onClick={() => openItem(c, navigateToFile)}>
          <Icon name="canvas" /><span className="linked-refs__name">{labelOf(c)}</span>
        </button>
      ))}
      {totalCount > canvases.length && <span className="linked-refs__more">+{totalCount - canvases.length} more</span>}
    </div>
  );
}

function openLinkedSearch(fileId: string): void {
  previewStore.getState().close();
  searchOverlayStore.getState().openWithFilter({ type: 'link', mode: 'exact-container', kind: 'cross-ref', containerId: fileId });
}

export function LinkedItemsPopup({ entityId, entities, totalCount }: { entityId: string; entities: Entity[]; totalCount: number }) {
  const close = () => contextMenuStore.getState().closeMenu();
  return (
    <div className="linked-popup" data-testid="linked-items-popup">
      <div className="linked-popup__head">
        <span className="linked-popup__title">Linked items</span>
        <span className="linked-popup__count">{totalCount === 1 ? '1 item' : `${totalCount} items`}</span>
      </div>
      {entities.length === 0 ? <p className="linked-popup__empty">No linked items.</p> : (
        <div className="linked-popup__grid">
          {entities.map((e) => (
            <button key={e.id} type="button" className="linked-popup__tile" title={labelOf(e)} aria-label={labelOf(e)} onClick={() => { close(); openItem(e); }}>
              <ItemThumb entity={e} />
            </button>
          ))}
        </div>
      )}
      <FButton size="sm" variant="outline" text="Open in search" onClick={() => { close(); openLinkedSearch(entityId); }} />
    </div>
  );
}

export function LinkedToSection({ fileId, cap = LINKED_CAP }: { fileId: string; cap?: number | null }) {
  const { items, totalCount, isLoading } = useCrossRefItems(fileId);
  if (isLoading || items.length === 0) return null;
  const shown = cap === null ? items : items.slice(0, cap);
  const more = totalCount - shown.length;
  const openMore = (button: HTMLElement) => {
    if (totalCount >= SEARCH_FROM) { openLinkedSearch(fileId); return; }
    const r = button.getBoundingClientRect();
    contextMenuStore.getState().openMenu(<LinkedItemsPopup entityId={fileId} entities={items} totalCount={totalCount} />, r.right, r.bottom + 6, `linked-items-popup-${fileId}`);
  };
  return (
    <div className="linked-refs__part" data-testid="linked-to">
      <h4 className="linked-refs__title">Linked to</h4>
      {shown.map((e) => (
        <button key={e.id} type="button" className="linked-refs__row" disabled={!hasPlace(e)} onClick={() => openItem(e)}>
          <ItemThumb entity={e} /><span className="linked-refs__name">{labelOf(e)}</span>
        </button>
      ))}
      {more > 0 && <button type="button" className="linked-refs__more-button" onClick={(ev) => openMore(ev.currentTarget)}>+{more} more</button>}
    </div>
  );
}

export interface LinkedReferencesProps {
  fileId: string;
  cap?: number | null;
  showHeader?: boolean;
  navigateToFile?: (e: Entity) => void;
}

export function LinkedReferences({ fileId, cap, showHeader = true, navigateToFile }: LinkedReferencesProps) {
  const derived = useDerivedFromSource(fileId).data ?? null;
  const placed = usePlacedInCanvases(fileId, null);
  const linked = useCrossRefItems(fileId);
  if (!derived && placed.totalCount === 0 && linked.totalCount === 0) return null;
  const source = derived?.sourceEntity;
  return (
    <section className={`linked-refs${showHeader ? ' linked-refs--header' : ''}`} data-testid="linked-references" aria-label="Linked references">
      {showHeader && <h3 className="linked-refs__heading">Linked references</h3>}
      {source && (
        <div className="linked-refs__part" data-testid="cropped-from">
          <h4 className="linked-refs__title">Cropped from</h4>
          {hasPlace(source)
            ? <button type="button" className="linked-refs__row" onClick={() => openItem(source, navigateToFile)}><Icon name="image" /><span className="linked-refs__name">{labelOf(source)}</span></button>
            : <span className="linked-refs__name">(unavailable)</span>}
        </div>
      )}
      <PlacedInCanvasesSection fileId={fileId} cap={cap === undefined ? 3 : cap} navigateToFile={navigateToFile} />
      <LinkedToSection fileId={fileId} cap={cap === undefined ? LINKED_CAP : cap} />
      {linked.totalCount > 0 && (
        <FButton size="sm" variant="outline" className="linked-refs__unlink" onClick={() => openUnlinkDialog(fileId)}>
          <Icon name="unlink" size={14} /> Unlink from
        </FButton>
      )}
    </section>
  );
}

export function openUnlinkDialog(fileId: string): void {
  overlayStack.getState().push(<UnlinkDialog fileId={fileId} onClose={() => overlayStack.getState().pop()} />);
}

/** Removes the cross-references between one item and the chosen ones, both ways. */
export async function unlinkFrom(fileId: string, ids: string[]): Promise<number> {
  const workspaceId = workspaceStore.getState().workspace?.id;
  if (!workspaceId || ids.length === 0) return 0;
  const [out, back] = await Promise.all([
    dbDeleteLinksByEndpoint({ workspaceId, fromId: fileId, toIds: ids, kind: 'cross-ref' }),
    dbDeleteLinksByEndpoint({ workspaceId, toId: fileId, fromIds: ids, kind: 'cross-ref' }),
  ]);
  return out + back;
}

export function UnlinkDialog({ fileId, onClose }: { fileId: string; onClose?: () => void }) {
  const close = onClose ?? (() => overlayStack.getState().pop());
  const { items, isLoading } = useCrossRefItems(fileId);
  const selected = selectionStore((s) => s.selectedIds);
  const grid = useGridSettings({});
  const [busy, setBusy] = useState(false);
  const [scrollEl, setScrollEl] = useState<HTMLDivElement | null>(null);
  const panel = useRef<HTMLDivElement>(null);
  useFocusTrap(panel);
  const ws = workspaceStore((s) => s.workspace);
  const contentRoot = String(ws?.rootPath ?? '');
  const gridItems = items.map((e) => entityItem(e, contentRoot, dataRoot())).filter((x): x is NonNullable<typeof x> => x !== null);
  const ids = gridItems.map((i) => i.id);
  const chosen = ids.filter((id) => selected.has(id));

  useEffect(() => {
    const s = selectionStore.getState();
    s.clear();
    s.setPickerMode(true);
    panel.current?.querySelector<HTMLElement>('button')?.focus();
    return () => {
      const after = selectionStore.getState();
      after.clear();
      after.setPickerMode(false);
    };
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); close(); return; }
      if (!(e.ctrlKey || e.metaKey) || isTypingTarget(e.target)) return;
      const key = e.key.toLowerCase();
      if (key === 'a') { e.preventDefault(); e.stopPropagation(); selectionStore.getState().setAll(ids); }
      else if (key === 'd') { e.preventDefault(); e.stopPropagation(); selectionStore.getState().clear(); }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [ids.join('\u0000')]); // eslint-disable-line react-hooks/exhaustive-deps

  const unlink = async () => {
    if (chosen.length === 0 || busy) return;
    setBusy(true);
    try {
      const removed = await unlinkFrom(fileId, chosen);
      if (removed > 0) toast.success(chosen.length === 1 ? 'Unlinked from 1 item' : `Unlinked from ${chosen.length} items`);
      close();
    } catch (error) {
      logger.error('[Links] Failed to unlink:', error);
      toast.error('Failed to unlink');
      setBusy(false);
    }
  };

  return (
    <div className="unlink-wrap" data-testid="unlink-dialog-wrap">
      <div className="unlink-backdrop" onPointerDown={close} aria-hidden="true" />
      <div ref={panel} className="unlink-dialog" role="dialog" aria-modal="true" aria-label="Unlink from..." data-testid="unlink-dialog">
        <div className="unlink-dialog__head">
          <h2 className="unlink-dialog__title">Unlink from...</h2>
          <IconButton icon="close" tooltip="Close" onClick={close} />
        </div>
        <div ref={setScrollEl} className="unlink-dialog__body">
          <ItemGrid
            items={gridItems}
            selectable
            minColumnWidth={smallTileSize(grid.settings.imageSize)}
            buffer={200}
            cacheKey={`unlink-${fileId}`}
            scrollElement={scrollEl}
            isLoading={isLoading}
            emptyMessage="No linked items"
            onItemClick={(id) => selectionStore.getState().toggle(id)}
          />
        </div>
        <div className="unlink-dialog__bar">
          <span className="unlink-dialog__count" data-testid="unlink-selected-count">{chosen.length} selected</span>
          <span className="unlink-dialog__spacer" />
          <FButton size="sm" variant="outline" text="Select All" disabled={ids.length === 0 || chosen.length === ids.length} onClick={() => selectionStore.getState().setAll(ids)} />
          <FButton size="sm" variant="outline" text="Deselect All" disabled={chosen.length === 0} onClick={() => selectionStore.getState().clear()} />
          <FButton size="sm" variant="danger" text={busy ? 'Unlinking...' : 'Unlink'} disabled={chosen.length === 0 || busy} onClick={() => void unlink()} />
        </div>
      </div>
    </div>
  );
}

/** The details sidebar's connections of one item: its linked references, or a note that it has none. */
export function ItemConnections({ fileId }: { fileId: string }) {
  const derived = useDerivedFromSource(fileId);
  const placed = usePlacedInCanvases(fileId, null);
  const linked = useCrossRefItems(fileId);
  const loading = derived.isLoading || placed.isLoading || linked.isLoading;
  const none = !loading && !derived.data && placed.totalCount === 0 && linked.totalCount === 0;
  return (
    <div className="item-connections" data-testid="item-connections">
      <h3 className="item-connections__heading">Connections</h3>
      <LinkedReferences fileId={fileId} cap={null} showHeader={false} />
      {none && <p className="item-connections__empty">No connections yet. Group, link, or place this item in a canvas to see it here.</p>}
    </div>
  );
}
