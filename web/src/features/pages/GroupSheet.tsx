// One group's members in a sheet over the current page: a grid of them in fan
// order with selection, move, add to canvas and reorder, and a click that opens
// a member. The members are read live, so a group emptied from here closes it.
import { useQuery } from '@tanstack/react-query';
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { useLocation } from 'react-router';
import { useAppNavigation } from '../../frame/useAppNavigation';
import { dbGetLinksForEntity } from '../../libs/db/operations';
import { queryKeys } from '../../libs/db/queryKeys';
import type { Entity } from '../../libs/schema';
import { groupSheetStore } from '../../stores/groupStores';
import { overlayStack } from '../../stores/overlayStack';
import { previewStore } from '../../stores/previewStore';
import { selectionStore } from '../../stores/selectionStore';
import { userStore } from '../../stores/userStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { FButton } from '../../ui/controls';
import { IconButton } from '../../ui/IconButton';
import { bulkMoveWithPicker } from '../../shared/pickers/pickerMoves';
import { parseDirectoryPreferences } from '../folder';
import { addIdsToCanvas } from '../folder';
import { useDirectory } from '../folder';
import { ItemGrid } from '../grid';
import type { GridItem } from '../../shared/grid/types';
import { useGridData } from '../grid';
import { openReorderGroupDialog } from '../../shared/items/groupMenu';
import { items as itemsLabel, memberOrder } from '../../shared/items/groupSelection';
import { contentListStore } from '../viewer';
import './groupSheet.css';

const FOCUSABLE = 'button:not([disabled]), [href], input:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** The group's live members in fan order: by position, unpositioned last, ties by creation. */
export async function sheetMemberIds(containerId: string): Promise<string[]> {
  const links = (await dbGetLinksForEntity({ entityId: containerId, kind: 'member-of', direction: 'to', endpointAlive: true })) as Array<{ fromId: string; position?: number | null; createdAt?: string }>;
  return [...new Set(memberOrder(links))];
}

/** The key of the members read: the one the group's other member lists use, with the order made here. */
export const sheetMembersKey = (containerId: string) => [...queryKeys.linksForEntity(containerId, 'member-of', 'to'), 'fan-order'] as const;

export function GroupSheetLayer() {
  const containerId = groupSheetStore((s) => s.containerId);
  // Selection belongs to the page below until the sheet opens, and to the sheet until it closes.
  const opened = useRef('');
  useEffect(() => {
    if (opened.current === containerId) return;
    opened.current = containerId;
    selectionStore.getState().clear();
  }, [containerId]);
  if (!containerId) return null;
  return <GroupSheet key={containerId} containerId={containerId} />;
}

function GroupSheet({ containerId }: { containerId: string }) {
  const storeIds = groupSheetStore((s) => s.memberIds);
  const groupName = groupSheetStore((s) => s.groupName);
  const close = useCallback(() => groupSheetStore.getState().close(), []);
  const workspace = workspaceStore((s) => s.workspace);
  const nav = useAppNavigation();
  const location = useLocation();
  const panel = useRef<HTMLDivElement>(null);
  const [scrollEl, setScrollEl] = useState<HTMLDivElement | null>(null);

  const links = useQuery({ queryKey: sheetMembersKey(containerId), queryFn: () => sheetMemberIds(containerId), staleTime: 0 });
  const memberIds = links.data ?? storeIds;
  useEffect(() => {
    if (!links.data) return;
    if (links.data.length === 0) { close(); return; }
    // The selection's "Remove from" entry reads the members from the store.
    const now = groupSheetStore.getState().memberIds;
    if (now.length !== links.data.length || now.some((id, i) => id !== links.data![i])) groupSheetStore.setState({ memberIds: links.data });
  }, [links.data, close]);

  // A new route query is another page: the sheet does not follow it.
  const search = useRef(location.search);
  useEffect(() => {
    if (search.current !== location.search) close();
  }, [location.search, close]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      const p = previewStore.getState();
      if (overlayStack.getState().overlays.length > 0 || p.previewId || p.carousel) return;
      e.preventDefault();
      close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [close]);

  // Focus comes into the sheet and goes back where it was.
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    panel.current?.focus();
    return () => { if (before && before.isConnected) before.focus(); };
  }, []);
  const onTab = (e: ReactKeyboardEvent) => {
    if (e.key !== 'Tab' || !panel.current) return;
    const list = [...panel.current.querySelectorAll<HTMLElement>(FOCUSABLE)];
    if (list.length === 0) return;
    const first = list[0]!;
    const last = list[list.length - 1]!;
    if (e.shiftKey && (document.activeElement === first || document.activeElement === panel.current)) { e.preventDefault(); last.focus(); }
    else if (!e.shiftKey && document.activeElement === last) { e.preventDefault(); first.focus(); }
  };

  // The folder the sheet opened over lends its tile settings and its open behaviour.
  const onFolder = nav.currentPage === 'file-browser' && (nav.currentFileKind ?? 'directory') === 'directory';
  const dir = useDirectory(onFolder ? nav.currentFileId : null);
  const directory = onFolder ? dir.data ?? null : null;
  const prefs = directory ? parseDirectoryPreferences(directory.directoryPreferences) : {};
  const folderQuick = typeof prefs.quickPreview === 'boolean' ? prefs.quickPreview : undefined;
  const onItemPage = nav.currentPage === 'file-browser' && nav.currentFileKind !== null && nav.currentFileKind !== 'directory' && nav.currentFileKind !== 'canvas';

  const scope = useMemo(() => ({ ids: memberIds }), [memberIds]);
  const data = useGridData({
    workspaceId: workspace?.id, sort: 'date-asc', filter: 'all', flattenLinks: true, enabled: memberIds.length > 0,
    searchParams: { query: '', filters: [], scope },
  });
  const descriptors = useMemo(() => {
    const at = new Map(memberIds.map((id, i) => [id, i]));
    return data.descriptors.filter((d) => at.has(d.id)).sort((a, b) => at.get(a.id)! - at.get(b.id)!);
  }, [data.descriptors, memberIds]);

  const selected = selectionStore((s) => s.selectedIds);
  const chosen = useMemo(() => memberIds.filter((id) => selected.has(id)), [memberIds, selected]);
  const n = memberIds.length;

  const openMember = useCallback((id: string, item: GridItem | undefined) => {
    const quick = folderQuick ?? userStore.getState().user?.preferences?.quickPreview !== false;
    const at = memberIds.indexOf(id);
    if (quick && !onItemPage && at >= 0) {
      previewStore.getState().openCarousel({ ids: memberIds, index: at, sourceContainerId: containerId });
    } else {
      const e = (item?.data ?? {}) as Entity;
      contentListStore.getState().setContentList(`group:${containerId}`, memberIds);
      const kind = e.kind === 'directory' ? 'directory' : typeof e.fileType === 'string' && e.fileType ? e.fileType : 'image';
      nav.navigateToFile(String(e.path ?? '/'), String(e.name ?? ''), id, kind, { rootId: (e.rootId as string | null) ?? null });
    }
    close();
  }, [folderQuick, onItemPage, memberIds, containerId, nav, close]);

  const move = () => bulkMoveWithPicker(chosen);
  const addToCanvas = () => addIdsToCanvas(chosen);

  const title = groupName.trim() ? groupName : 'Group';
  return (
    <div className="group-sheet" data-testid="group-sheet">
      <div className="group-sheet__backdrop" data-testid="group-sheet-backdrop" onClick={close} aria-hidden="true" />
      <div ref={panel} className="group-sheet__panel" role="dialog" aria-modal="true" aria-label={title} tabIndex={-1} onKeyDown={onTab}>
        <header className="group-sheet__head">
          <div className="group-sheet__titles">
            <h2 className="group-sheet__title" title={title}>{title}</h2>
            <span className="group-sheet__count" data-testid="group-sheet-count">
              {chosen.length > 0 && <span className="group-sheet__selected">{chosen.length} selected · </span>}
              {itemsLabel(n)}
            </span>
          </div>
          <div className="group-sheet__actions">
            <FButton size="sm" variant="outline" text="Select all" disabled={n === 0} onClick={() => selectionStore.getState().setAll(memberIds)} />
            <FButton size="sm" variant="outline" text="Deselect all" disabled={chosen.length === 0} onClick={() => selectionStore.getState().clear()} />
            <FButton size="sm" variant="outline" text="Move" disabled={chosen.length === 0} onClick={() => void move()} />
            <FButton size="sm" variant="outline" text="Add to canvas" disabled={chosen.length === 0} onClick={() => void addToCanvas()} />
            <FButton size="sm" variant="outline" text="Reorder members" disabled={n < 2} onClick={() => openReorderGroupDialog(containerId)} />
          </div>
          <div className="group-sheet__close"><IconButton icon="close" size="sm" ariaLabel="Close group" tooltip="Close" onClick={close} /></div>
        </header>
        <div className="group-sheet__body" ref={setScrollEl}>
          <ItemGrid
            descriptors={descriptors}
            resolveItems={data.resolveItems}
            settingsScope={directory ? { directory } : {}}
            scrollElement={scrollEl}
            cacheKey={`group-sheet-${containerId}`}
            isLoading={(data.isLoading || !links.data) && descriptors.length === 0}
            emptyMessage="No items in this group"
            draggable={false}
            onItemClick={openMember}
          />
        </div>
      </div>
    </div>
  );
}
