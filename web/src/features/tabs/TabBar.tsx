// The tab strip at the bottom of the content column.
import { useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { useAppNavigation } from '../../frame/useAppNavigation';
import { normalizeWheel, wheelFactor } from '../../libs/wheel';
import { useAppStore } from '../../stores/appStore';
import { contextMenuStore } from '../../stores/contextMenuStore';
import {
  closeAllTabs, closeOtherTabs, isSmartFolderTab, promotePreviewTab, removeFromTabHistory, setHistoryBarDocked,
  setTabHistoryOrder, setTabPinned, tabStateOf, type TabEntry,
} from '../../stores/tabHistory';
import { userStore } from '../../stores/userStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { Icon, type IconName } from '../../ui/icons';
import { IconButton } from '../../ui/IconButton';
import { MenuDivider, MenuItem } from '../../frame/ContextMenuHost';
import { shortenMiddle } from '../navigator';
import { displayOrder, INITIAL_LAST, isPinned, moveTab, neighbourAfterClose, tabOffsets, visibleRange } from './tabLayout';
import { canvasDisplayName } from '../../shared/tree/NavTreeRows';
import './tabs.css';

const DRAG_THRESHOLD = 5;
const FILE_NAME_CHARS = 25;

function iconOf(tab: TabEntry, pinned: boolean): IconName {
  if (pinned) return 'pin';
  if (isSmartFolderTab(tab)) return 'smartFolder';
  if (tab.kind === 'directory') return 'folder';
  if (tab.fileType === 'canvas') return 'canvas';
  if (tab.fileType === 'image') return 'image';
  return 'file';
}

function tabLabel(tab: TabEntry): string {
  const name = tab.fileType === 'canvas' ? canvasDisplayName(tab.name) : tab.name ?? '';
  return isSmartFolderTab(tab) || tab.kind === 'directory' ? name : shortenMiddle(name, FILE_NAME_CHARS);
}

export function TabBar({ bare }: { bare: boolean }) {
  const nav = useAppNavigation();
  const workspaceId = workspaceStore((s) => s.workspace?.id ?? '');
  const mode = userStore((s) => s.user?.preferences?.tabBehavior ?? 'preview');
  const factor = userStore((s) => wheelFactor(s.user?.preferences));
  const data = useAppStore((s) => s.data);
  const docked = data.historyBarDocked !== false;
  const { tabs, meta, preview } = tabStateOf(data, workspaceId);
  const order = useMemo(() => displayOrder(tabs, meta), [tabs, meta]);
  const [widths, setWidths] = useState<Record<string, number>>({});
  const [scroll, setScroll] = useState(0);
  const [viewport, setViewport] = useState(0);
  const [revealed, setRevealed] = useState(false);
  const [lifted, setLifted] = useState<{ id: string; at: number } | null>(null);
  const stripRef = useRef<HTMLDivElement>(null);
  const centred = useRef<string | null>(null);
  const drag = useRef<{ id: string; x: number; moved: boolean } | null>(null);
  const hoverTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const currentId = nav.currentPage === 'smart-folder' ? nav.currentSmartFolderId : nav.currentFileId;
  const ids = order.map((t) => t.id);
  const { lefts, total } = tabOffsets(ids, widths);
  const [first, last] = viewport === 0 ? [0, Math.min(order.length - 1, INITIAL_LAST)] : visibleRange(lefts, ids.map((id) => widths[id] ?? 120), scroll, viewport);

  useLayoutEffect(() => {
    const el = stripRef.current;
    if (!el) return;
    const update = () => setViewport(el.clientWidth);
    update();
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(update);
    observer?.observe(el);
    return () => observer?.disconnect();
  }, [mode]);

  // A newly current tab outside the view is scrolled to the middle, once.
  useLayoutEffect(() => {
    const el = stripRef.current;
    if (!el || !currentId || centred.current === currentId) return;
    const i = ids.indexOf(currentId);
    if (i < 0) return;
    centred.current = currentId;
    const left = lefts[i]!;
    const width = widths[currentId] ?? 120;
    if (left < el.scrollLeft || left + width > el.scrollLeft + el.clientWidth) el.scrollLeft = left + width / 2 - el.clientWidth / 2;
  });

  if (mode === 'off' || !workspaceId) return null;

  const open = (tab: TabEntry) => {
    if (isSmartFolderTab(tab)) nav.navigateToSmartFolder(tab.id);
    else nav.navigateToFile(tab.path ?? '/', tab.name ?? '', tab.id, tab.fileType ?? tab.kind ?? null, { rootId: tab.rootId ?? null });
  };
  const goHome = () => nav.navigateToPage('dashboard');
  const close = (tab: TabEntry) => {
    if (isPinned(meta, tab.id)) return;
    if (tab.id === currentId) {
      const next = neighbourAfterClose(order, tab.id);
      if (next) open(next); else goHome();
    }
    removeFromTabHistory(workspaceId, tab.id);
  };
  const closeOthers = (tab: TabEntry) => {
    if (currentId && currentId !== tab.id && order.some((t) => t.id === currentId) && !isPinned(meta, currentId)) open(tab);
    closeOtherTabs(workspaceId, tab.id);
  };
  const closeAll = () => {
    if (!currentId || !isPinned(meta, currentId)) {
      const pinned = order.find((t) => isPinned(meta, t.id));
      if (pinned) open(pinned); else goHome();
    }
    closeAllTabs(workspaceId);
  };
  const menu = (tab: TabEntry, x: number, y: number) => {
    const pinned = isPinned(meta, tab.id);
    contextMenuStore.getState().openMenu(
      <>
        <MenuItem text={pinned ? 'Unpin Tab' : 'Pin Tab'} onSelect={() => setTabPinned(workspaceId, tab.id, !pinned)} />
        {!pinned && <MenuItem text="Close" onSelect={() => close(tab)} />}
        <MenuDivider />
        <MenuItem text="Close Others" onSelect={() => closeOthers(tab)} />
        <MenuItem text="Close All" onSelect={closeAll} />
      </>,
      x, y, 'tab-menu-' + tab.id,
    );
  };
  const move = (from: number, to: number): boolean => {
    const next = moveTab(order, meta, from, to);
    if (!next) return false;
    setTabHistoryOrder(workspaceId, next);
    return true;
  };

  // Keyboard moving: Space lifts the focused tab, arrows move it among its group, Space or Enter drops, Escape puts it back.
  const onKey = (e: ReactKeyboardEvent, tab: TabEntry, index: number) => {
    if (lifted?.id === tab.id) {
      if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
        e.preventDefault();
        const to = index + (e.key === 'ArrowLeft' ? -1 : 1);
        if (move(index, to)) requestAnimationFrame(() => stripRef.current?.querySelector<HTMLElement>(`[data-tab-id="${CSS.escape(tab.id)}"]`)?.focus());
      } else if (e.key === ' ' || e.key === 'Enter') {
        e.preventDefault();
        setLifted(null);
      } else if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        if (lifted.at !== index) move(index, lifted.at);
        setLifted(null);
      }
      return;
    }
    if (e.key === 'Enter') { e.preventDefault(); open(tab); }
    else if (e.key === ' ') { e.preventDefault(); setLifted({ id: tab.id, at: index }); }
    else if (e.key === 'Delete') { e.preventDefault(); close(tab); }
    else if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
      e.preventDefault();
      const to = Math.max(0, Math.min(order.length - 1, index + (e.key === 'ArrowLeft' ? -1 : 1)));
      stripRef.current?.querySelector<HTMLElement>(`[data-tab-id="${CSS.escape(order[to]!.id)}"]`)?.focus();
    } else if (e.key === 'ContextMenu' || (e.shiftKey && e.key === 'F10')) {
      e.preventDefault();
      const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
      menu(tab, r.left, r.top);
    }
  };

  const tabAt = (clientX: number): number => {
    const el = stripRef.current;
    if (!el) return -1;
    const x = clientX - el.getBoundingClientRect().left + el.scrollLeft;
    return lefts.findIndex((l, i) => x >= l && x < l + (widths[ids[i]!] ?? 120));
  };

  const hover = (show: boolean) => {
    if (hoverTimer.current) clearTimeout(hoverTimer.current);
    hoverTimer.current = setTimeout(() => setRevealed(show), show ? 200 : 100);
  };

  const bar = (
    <div className={`tab-bar${bare ? ' tab-bar-bare' : ''}${docked ? '' : ' tab-bar-floating'}`} data-testid="tab-bar"
      onMouseEnter={docked ? undefined : () => hover(true)} onMouseLeave={docked ? undefined : () => hover(false)}>
      <IconButton icon={docked ? 'chevronDown' : 'chevronUp'} tooltip={docked ? 'Auto-hide' : 'Dock'} size="xs" onClick={() => setHistoryBarDocked(!docked)} />
      {order.length === 0 ? <span className="muted tab-empty">No recent items</span> : (
        <div ref={stripRef} className="tab-strip" role="tablist" aria-label="Recent items" onScroll={(e) => setScroll(e.currentTarget.scrollLeft)}
          onWheel={(e) => {
            if (Math.abs(e.deltaY) <= Math.abs(e.deltaX)) return;
            e.currentTarget.scrollLeft += normalizeWheel(e, factor).y;
          }}>
          <div className="tab-track" style={{ width: total }}>
            {order.slice(first, last + 1).map((tab, k) => {
              const index = first + k;
              const pinned = isPinned(meta, tab.id);
              const current = tab.id === currentId;
              return (
                <div
                  key={tab.id}
                  role="tab"
                  tabIndex={current || (!currentId && index === 0) ? 0 : -1}
                  aria-selected={current}
                  aria-grabbed={lifted?.id === tab.id ? true : undefined}
                  data-tab-id={tab.id}
                  data-testid="tab"
                  className={`tab${current ? ' tab-current' : ''}${tab.id === preview ? ' tab-preview' : ''}${pinned ? ' tab-pinned' : ''}${lifted?.id === tab.id ? ' tab-lifted' : ''}`}
                  style={{ left: lefts[index] }}
                  title={tab.name}
                  ref={(el) => {
                    if (!el) return;
                    const w = el.offsetWidth;
                    if (w > 0 && widths[tab.id] !== w) setWidths((m) => ({ ...m, [tab.id]: w }));
                  }}
                  onClick={() => { if (!drag.current?.moved) open(tab); }}
                  onDoubleClick={() => { if (tab.id === preview) promotePreviewTab(workspaceId); }}
                  onContextMenu={(e) => { e.preventDefault(); e.stopPropagation(); menu(tab, e.clientX, e.clientY); }}
                  onKeyDown={(e) => onKey(e, tab, index)}
                  onPointerDown={(e) => { if (e.button === 0) drag.current = { id: tab.id, x: e.clientX, moved: false }; }}
                  onPointerMove={(e) => {
                    const d = drag.current;
                    if (d && !d.moved && Math.abs(e.clientX - d.x) >= DRAG_THRESHOLD) {
                      d.moved = true;
                      e.currentTarget.setPointerCapture?.(e.pointerId);
                    }
                  }}
                  onPointerUp={(e) => {
                    const d = drag.current;
                    if (d?.moved) {
                      const to = tabAt(e.clientX);
                      if (to >= 0) move(index, to);
                      setTimeout(() => { drag.current = null; });
                    } else {
                      drag.current = null;
                    }
                  }}
                >
                  <Icon name={iconOf(tab, pinned)} size={14} />
                  <span className="tab-name">{tabLabel(tab)}</span>
                  {!pinned && (
                    // A pointer's shortcut only: a control inside the tab would nest one in another;
                    // the keyboard closes the focused tab with Delete.
                    <span className="tab-close" aria-hidden="true" title={`Close ${tab.name ?? 'tab'}`}
                      onClick={(e) => { e.stopPropagation(); close(tab); }}>
                      <Icon name="close" size={12} />
                    </span>
                  )}
                </div>
              );
            })}
          </div>
        </div>
      )}
    </div>
  );

  if (docked) return bar;
  return (
    <div className="tab-reveal" onMouseEnter={() => hover(true)} onMouseLeave={() => hover(false)}>
      {revealed && bar}
    </div>
  );
}
