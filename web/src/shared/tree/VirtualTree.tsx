// A flat list of tree nodes drawn as absolutely placed rows, only those near
// the viewport; the hoist header above a scoped tree.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useAppStore } from '../../stores/appStore';
import { contextMenuStore } from '../../stores/contextMenuStore';
import { FButton } from '../../ui/controls';
import { Icon } from '../../ui/icons';
import { IconButton } from '../../ui/IconButton';
import { MenuItem } from '../../frame/ContextMenuHost';
import { roundScroll, visibleRange, type NavTreeNode } from './treeModel';

export interface HoistProps {
  enableHoist?: boolean;
  hoistedNodeId?: string | null;
  hoistAncestors?: Array<{ id: string; name: string }>;
  onHoist?: (id: string) => void;
  onUnhoist?: () => void;
  onHoistAncestor?: (id: string) => void;
  onCreateInHoisted?: () => void;
  hoistedBackgroundImageUrl?: string;
  hoistedBackgroundColorHex?: string;
}

export interface VirtualTreeProps extends HoistProps {
  nodes: NavTreeNode[];
  scrollElement: HTMLElement | null;
  buffer?: number;
  rowHeight?: number;
  isLoading?: boolean;
  workspaceId?: string;
  persistScroll?: boolean;
  depthOffset?: number;
  renderItem: (node: NavTreeNode, depth: number, hoist: HoistProps) => ReactNode;
  emptyText?: string;
}

export const navScrollKey = (workspaceId: string): string => `nav-scroll-${workspaceId}`;

export function VirtualTree(p: VirtualTreeProps) {
  const rowHeight = p.rowHeight ?? 32;
  const buffer = p.buffer ?? 200;
  const listRef = useRef<HTMLDivElement>(null);
  const [scroll, setScroll] = useState(0);
  const [viewport, setViewport] = useState<number | null>(null);
  const [offset, setOffset] = useState(0);
  const scrollEl = p.scrollElement;
  const total = p.nodes.length * rowHeight;
  const persist = (p.persistScroll ?? true) && Boolean(p.workspaceId);

  useLayoutEffect(() => {
    if (!scrollEl || !listRef.current) return;
    const measure = () => {
      const list = listRef.current;
      if (!list) return;
      setOffset(list.getBoundingClientRect().top - scrollEl.getBoundingClientRect().top + scrollEl.scrollTop);
      setViewport(scrollEl.clientHeight || null);
    };
    measure();
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    observer?.observe(scrollEl);
    if (scrollEl.firstElementChild) observer?.observe(scrollEl.firstElementChild);
    return () => observer?.disconnect();
  }, [scrollEl, p.nodes.length]);

  useEffect(() => {
    if (!scrollEl) return;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const onScroll = () => {
      setScroll(roundScroll(scrollEl.scrollTop, rowHeight));
      if (!persist) return;
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => useAppStore.getState().setData(navScrollKey(p.workspaceId!), scrollEl.scrollTop), 200);
    };
    onScroll();
    scrollEl.addEventListener('scroll', onScroll, { passive: true });
    return () => {
      scrollEl.removeEventListener('scroll', onScroll);
      if (timer) clearTimeout(timer);
      if (persist && scrollEl.scrollTop > 0) useAppStore.getState().setData(navScrollKey(p.workspaceId!), scrollEl.scrollTop);
    };
  }, [scrollEl, rowHeight, persist, p.workspaceId]);

  // Once per scroll element and workspace: the saved offset, when it fits.
  const restored = useRef<string | null>(null);
  useEffect(() => {
    if (!persist || !scrollEl || p.nodes.length === 0) return;
    const tag = p.workspaceId!;
    if (restored.current === tag) return;
    restored.current = tag;
    const saved = Number(useAppStore.getState().data[navScrollKey(tag)] ?? 0);
    if (saved > 0 && saved <= total) scrollEl.scrollTop = saved;
  }, [persist, scrollEl, p.workspaceId, p.nodes.length, total]);

  const [first, last] = useMemo(
    () => visibleRange({ count: p.nodes.length, rowHeight, scrollTop: scroll, listOffset: offset, viewport, buffer }),
    [p.nodes.length, rowHeight, scroll, offset, viewport, buffer],
  );

  const hoisted = Boolean(p.enableHoist && p.hoistedNodeId && p.hoistAncestors && p.hoistAncestors.length > 0);
  const hoistProps: HoistProps = {
    enableHoist: p.enableHoist, hoistedNodeId: p.hoistedNodeId, onHoist: p.onHoist, onUnhoist: p.onUnhoist,
  };
  const rows: ReactNode[] = [];
  for (let i = first; i < last; i += 1) {
    const node = p.nodes[i]!;
    rows.push(
      <div key={node.id} className="vt-row" role="listitem" style={{ top: i * rowHeight, height: rowHeight }}>
        {p.renderItem(node, node.depth + (p.depthOffset ?? 0), hoistProps)}
      </div>,
    );
  }

  return (
    <div className="vt">
      {hoisted && <HoistHeader {...p} />}
      {!p.isLoading && p.nodes.length === 0 && (
        <div className="vt-empty">
          {hoisted ? (
            <>
              <span>This folder has no subfolders</span>
              {p.onCreateInHoisted && <FButton size="sm" variant="outline" text="New folder" onClick={p.onCreateInHoisted} />}
            </>
          ) : <span>{p.emptyText ?? 'No folders'}</span>}
        </div>
      )}
      <div ref={listRef} className="vt-list" role="list" style={{ height: total }} data-testid="virtual-tree" data-rows={p.nodes.length}>
        {rows}
      </div>
    </div>
  );
}

function HoistHeader(p: VirtualTreeProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    setWidth(el.offsetWidth);
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => setWidth(el.offsetWidth));
    observer?.observe(el);
    return () => observer?.disconnect();
  }, []);
  const chain = p.hoistAncestors ?? [];
  const current = chain[chain.length - 1]!;
  const wide = width >= 200;
  const parent = wide && chain.length >= 2 ? chain[chain.length - 2] : undefined;
  const hidden = parent ? chain.slice(0, -2) : chain.slice(0, -1);
  const style: React.CSSProperties = {};
  if (p.hoistedBackgroundImageUrl) style.backgroundImage = `linear-gradient(rgb(var(--color-surface) / 0.6), rgb(var(--color-surface) / 0.6)), url("${p.hoistedBackgroundImageUrl}")`;
  else if (p.hoistedBackgroundColorHex) style.background = `color-mix(in srgb, ${p.hoistedBackgroundColorHex} 30%, transparent)`;

  const openAncestors = (e: React.MouseEvent) => {
    const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
    contextMenuStore.getState().openMenu(
      <>
        <MenuItem text="My library" onSelect={() => p.onUnhoist?.()} />
        {hidden.map((a) => <MenuItem key={a.id} text={a.name} onSelect={() => p.onHoistAncestor?.(a.id)} />)}
      </>,
      r.left, r.bottom + 4, 'hoist-ancestors',
    );
  };

  return (
    <div ref={ref} className="hoist-header" style={style} data-testid="hoist-header">
      <IconButton icon="library" tooltip="My library" ariaLabel="My library" size="xs" onClick={() => p.onUnhoist?.()} />
      {hidden.length > 0 && <IconButton icon="moreHorizontal" tooltip="Show ancestors" ariaLabel="Show ancestors" size="xs" onClick={openAncestors} />}
      {parent && (
        <button type="button" className="hoist-crumb ellipsis" title={`Up to ${parent.name}`} onClick={() => p.onHoistAncestor?.(parent.id)}>
          {parent.name}
        </button>
      )}
      {(hidden.length > 0 || parent) && <Icon name="chevronRight" size={12} aria-hidden />}
      <span className="hoist-name ellipsis" title={current.name}>{current.name}</span>
      {p.onCreateInHoisted && <IconButton icon="folderPlus" tooltip="New folder" ariaLabel="New folder" size="xs" onClick={p.onCreateInHoisted} />}
      <IconButton icon="close" tooltip="Clear scope" ariaLabel="Clear scope" size="xs" onClick={() => p.onUnhoist?.()} />
    </div>
  );
}
