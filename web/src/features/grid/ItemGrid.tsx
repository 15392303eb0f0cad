// The one tile grid of the interface: lays out items or descriptors, mounts
// only the tiles near the view, and resolves descriptors lazily.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState, type ReactNode } from 'react';
import { flushSync } from 'react-dom';
import { useAppNavigation } from '../../frame/useAppNavigation';
import { useGridSettings, type GridSettingsTarget } from '../../libs/useFolderSettings';
import { normalizeWheel, wheelFactor } from '../../libs/wheel';
import { userStore } from '../../stores/userStore';
import { selectionStore } from '../../stores/selectionStore';
import { cachedLayout, descriptorSignature, itemSignature, layoutCacheKey, sizeCache } from './gridCache';
import { captionHeightFor, computeLayout, computeVerticalLayout, shownCaptionFields, visibleRange, type CaptionField, type LayoutMode, type Position } from '../../shared/grid/layouts';
import { DescriptorResolver, type ResolveItems } from './resolver';
import { previewStore } from '../../stores/previewStore';
import { groupSheetStore } from '../../stores/groupStores';
import { CanvasCard, FolderCard, GroupCard, ImageCard, type CardContext } from './cards';
import { CAP, descriptorDimensions, itemDimensions, type GridItem, type LayoutDescriptor } from '../../shared/grid/types';
import './grid.css';
import { formatCount } from '../../libs/format';

export interface ItemGridProps {
  items?: GridItem[];
  descriptors?: LayoutDescriptor[];
  resolveItems?: ResolveItems;
  settingsScope?: GridSettingsTarget;
  minColumnWidth?: number;
  gap?: number;
  padding?: number;
  layoutMode?: LayoutMode;
  contentPage?: boolean;
  buffer?: number;
  directoryHeight?: number;
  scrollElement?: HTMLElement | null;
  cacheKey?: string;
  selectable?: boolean;
  isLoading?: boolean;
  emptyMessage?: ReactNode;
  emptyAction?: ReactNode;
  onItemClick?: (id: string, item: GridItem | undefined) => void;
  renderBadge?: (item: GridItem) => ReactNode;
  requiredCaptionFields?: CaptionField[];
  onCaptionNavigate?: () => void;
  onTagClick?: (name: string) => void;
  quickPreview?: boolean;
  truncated?: boolean;
  recursiveBasePath?: string;
  /** Unsaved settings of an open settings menu, shown before they are stored. */
  settingsDraft?: Partial<{ imageSize: number; gap: number; padding: number; layoutMode: LayoutMode; captionFields: CaptionField[] }> | null;
  /** Called with the resolved items in grid order whenever they change. */
  onItemsChange?: (items: GridItem[]) => void;
  /** The folder this grid shows, for the image menu's cover entries. */
  directoryContext?: { id: string; name: string } | null;
  /** What a drag of these tiles is called where it lands (default "Grid"). */
  dragContextName?: string;
  /** False: the tiles cannot be dragged (the trash). */
  draggable?: boolean;
  /** False: the image menu leaves out the entries that make or grow a group. */
  allowGroupCreation?: boolean;
}

const SKELETON_HEIGHTS = [180, 260, 220, 300, 200, 240];
// Tiles newly mounted in one frame; after a long jump the rest show as
// placeholders and follow over the next frames, nearest the view first.
export const MOUNT_PER_FRAME = 12;
// Within that, as many as the last mounts say fit in this much of a frame's
// script time (the browser's style, layout and paint of them follow).
const MOUNT_BUDGET_MS = 8;
const MOUNT_AT_LEAST = 4;
const CAP_BAND = 80;
const SETTLE_MS = 5;

export function ItemGrid(props: ItemGridProps) {
  const {
    items, descriptors, resolveItems, settingsScope, buffer = 800, directoryHeight = 120, scrollElement = null, cacheKey,
    selectable = true, isLoading = false, emptyMessage, emptyAction, contentPage = false,
  } = props;
  const grid = useGridSettings(settingsScope ?? {});
  const settings = props.settingsDraft ? { ...grid.settings, ...props.settingsDraft } : grid.settings;
  const mode: LayoutMode = props.layoutMode ?? settings.layoutMode;
  const gap = props.gap ?? settings.gap;
  const padding = props.padding ?? settings.padding;
  const imageSize = props.minColumnWidth ?? settings.imageSize;
  const explicit = grid.captionFieldsExplicit || Boolean(props.settingsDraft?.captionFields);
  const chosen = settings.captionFields;
  const captionFields = useMemo(
    () => shownCaptionFields(props.requiredCaptionFields, chosen, Boolean(settingsScope), explicit),
    [props.requiredCaptionFields, chosen, settingsScope, explicit],
  );
  const captionHeight = captionHeightFor(captionFields);
  const horizontal = mode === 'horizontal';
  const descriptorMode = descriptors !== undefined;

  // Size: the grid's own width, and the scroll element's height sideways.
  const boxRef = useRef<HTMLDivElement>(null);
  const outerRef = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState(() => (cacheKey ? sizeCache.get(cacheKey) : undefined) ?? { width: 0, height: 0 });
  useLayoutEffect(() => {
    const box = boxRef.current;
    if (!box) return;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const measure = () => {
      const width = box.clientWidth;
      const client = scrollElement?.clientHeight ?? 0;
      // Sideways the rows share the scroll element's height with anything above the grid (a page header).
      let above = 0;
      if (horizontal && scrollElement && outerRef.current) {
        above = Math.max(0, outerRef.current.getBoundingClientRect().top - scrollElement.getBoundingClientRect().top + scrollElement.scrollTop);
      }
      const height = horizontal ? Math.max(0, client - above - (padding > 0 ? 2 * padding : 0)) : client;
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        setSize((old) => {
          const next = { width: width > 0 ? width : old.width, height };
          if (next.width === old.width && next.height === old.height) return old;
          if (cacheKey) sizeCache.set(cacheKey, next);
          return next;
        });
      }, SETTLE_MS);
    };
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(box);
    if (scrollElement) ro.observe(scrollElement);
    return () => { ro.disconnect(); if (timer) clearTimeout(timer); };
  }, [scrollElement, horizontal, padding, cacheKey]);

  // Layout, cached by content signature.
  const count = descriptorMode ? descriptors!.length : items?.length ?? 0;
  const signature = useMemo(() => (descriptorMode ? descriptorSignature(descriptors!) : itemSignature(items ?? [])), [descriptorMode, descriptors, items]);
  const innerWidth = size.width;
  const layout = useMemo(() => {
    const input = {
      itemCount: count,
      getItemDimensions: descriptorMode ? (i: number) => descriptorDimensions(descriptors![i]!) : (i: number) => itemDimensions(items![i]!),
      containerWidth: innerWidth, containerHeight: size.height, gap, minSize: imageSize, nonImageHeight: directoryHeight, captionHeight,
    };
    const key = cacheKey ? layoutCacheKey({ cacheKey, mode, width: innerWidth, height: size.height, gap, imageSize, directoryHeight, captionHeight, captionFields }) : null;
    return cachedLayout(key, signature, () => computeLayout(mode, input));
    // the signature stands for the list's content
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [signature, mode, innerWidth, size.height, gap, imageSize, directoryHeight, captionHeight, captionFields, cacheKey]);

  // Scroll offset, once per frame; a new layout mode starts from the beginning.
  const [offset, setOffset] = useState(0);
  // After a jump of more than two screens the window is the view alone, its
  // buffer around it a frame later: one frame never builds a whole new window.
  const [jumped, setJumped] = useState(false);
  const lastOffset = useRef(0);
  const bufferRef = useRef(buffer);
  bufferRef.current = buffer;
  useEffect(() => {
    if (!scrollElement) return;
    let frame = 0;
    // The offset is taken relative to the grid's box, so a header above the
    // grid inside the same scroll element does not shift the window.
    const read = (inFrame: boolean) => {
      frame = 0;
      const box = boxRef.current;
      const scroll = horizontal ? scrollElement.scrollLeft : scrollElement.scrollTop;
      let origin = 0;
      if (box) {
        const a = box.getBoundingClientRect();
        const b = scrollElement.getBoundingClientRect();
        origin = (horizontal ? a.left - b.left : a.top - b.top) + scroll;
      }
      const next = scroll - origin;
      const screen = (horizontal ? scrollElement.clientWidth : scrollElement.clientHeight) || 1000;
      const step = Math.abs(next - lastOffset.current);
      const jump = step > 2 * screen;
      lastOffset.current = next;
      const apply = () => { if (jump) setJumped(true); setOffset(next); };
      // A step past the window's buffer is committed in this frame, before it
      // paints: left to a later task, the frame would show the old window, a
      // blank view. Shorter steps stay with the buffer, rendered after the
      // frame (in WebKit the compositor paints meanwhile).
      if (inFrame && step > bufferRef.current) flushSync(apply);
      else apply();
    };
    const onScroll = () => { if (!frame) frame = requestAnimationFrame(() => read(true)); };
    read(false);
    scrollElement.addEventListener('scroll', onScroll, { passive: true });
    return () => { scrollElement.removeEventListener('scroll', onScroll); if (frame) cancelAnimationFrame(frame); };
  }, [scrollElement, horizontal]);
  const lastMode = useRef(mode);
  useEffect(() => {
    if (lastMode.current === mode) return;
    lastMode.current = mode;
    setOffset(0);
    scrollElement?.scrollTo({ top: 0, left: 0 });
  }, [mode, scrollElement]);
  useEffect(() => {
    if (!scrollElement || !horizontal) return;
    const onWheel = (e: WheelEvent) => {
      if (Math.abs(e.deltaY) <= Math.abs(e.deltaX)) return;
      e.preventDefault();
      scrollElement.scrollLeft += normalizeWheel(e, wheelFactor(userStore.getState().user?.preferences)).y;
    };
    scrollElement.addEventListener('wheel', onWheel, { passive: false });
    return () => scrollElement.removeEventListener('wheel', onWheel);
  }, [scrollElement, horizontal]);

  const viewport = scrollElement ? (horizontal ? scrollElement.clientWidth : scrollElement.clientHeight) || 1000 : 1000;
  const shift = horizontal ? padding : 0;
  const localOffset = offset;
  const reach = jumped ? 0 : buffer;
  const rendered = useMemo(() => visibleRange(layout, horizontal, localOffset, viewport, reach), [layout, horizontal, localOffset, viewport, reach]);
  useEffect(() => {
    if (!jumped) return;
    const frame = requestAnimationFrame(() => setJumped(false));
    return () => cancelAnimationFrame(frame);
  }, [jumped, offset]);

  // Descriptor resolution.
  const [, bump] = useReducer((n: number) => n + 1, 0);
  const resolverRef = useRef<DescriptorResolver | null>(null);
  resolverRef.current ??= new DescriptorResolver(bump);
  const resolver = resolverRef.current;
  if (descriptorMode) resolver.setDescriptors(descriptors!);
  useEffect(() => {
    if (!descriptorMode || !resolveItems) return;
    const ids = (list: number[]) => list.map((i) => descriptors![i]!.id);
    const bare = rendered.filter((i) => {
      const p = layout.positions[i]!;
      const near = horizontal ? p.x : p.y;
      const far = near + (horizontal ? p.width : p.height);
      return far >= localOffset && near <= localOffset + viewport;
    });
    void resolver.request(resolver.idsToFetch(ids(bare), ids(rendered)), resolveItems);
  });

  const itemAt = useCallback((i: number): GridItem | undefined => (descriptorMode ? resolver.cache.get(descriptors![i]!.id) : items![i]), [descriptorMode, descriptors, items, resolver]);

  // Ordered ids for range selection.
  const idsRef = useRef<string[]>([]);
  idsRef.current = useMemo(() => (descriptorMode ? descriptors!.map((d) => d.id) : (items ?? []).map((i) => i.id)), [descriptorMode, descriptors, items]);

  const { onItemsChange } = props;
  const version = resolver.cache.size;
  useEffect(() => {
    if (!onItemsChange) return;
    if (!descriptorMode) { onItemsChange(items ?? []); return; }
    const out: GridItem[] = [];
    for (const d of descriptors!) { const it = resolver.cache.get(d.id); if (it) out.push(it); }
    onItemsChange(out);
  }, [onItemsChange, descriptorMode, descriptors, items, version, resolver]);

  const nav = useAppNavigation();
  const { onItemClick } = props;
  const activate = useCallback((item: GridItem) => {
    if (onItemClick) { onItemClick(item.id, item); return; }
    if (item.type === 'group') {
      // A group card opens its members in the sheet; one without members opens nothing.
      if (item.memberIds.length > 0) groupSheetStore.getState().open({ containerId: item.id, memberIds: item.memberIds, groupName: item.name });
      return;
    }
    const e = item.data as Record<string, unknown>;
    // Quick preview (the folder's choice, else the user's; on by default) opens images in place.
    const quick = props.quickPreview ?? userStore.getState().user?.preferences?.quickPreview !== false;
    if (item.type === 'image' && quick && contentPage) {
      previewStore.getState().open(item.id, String(e.path ?? '/'), String(e.name ?? ''), 'image');
      return;
    }
    nav.navigateToFile(String(e.path ?? '/'), String(e.name ?? ''), item.id, item.type === 'image' ? 'file' : item.type === 'canvas' ? 'canvas' : 'directory', { rootId: (e.rootId as string | null) ?? null });
  }, [onItemClick, nav, props.quickPreview, contentPage]);

  // Drags read the kind of every selected id, resolved or not.
  const descriptorById = useMemo(() => new Map((descriptors ?? []).map((d) => [d.id, d])), [descriptors]);
  const itemById = useMemo(() => new Map((items ?? []).map((it) => [it.id, it])), [items]);
  const lookup = useCallback((id: string) => ({
    item: descriptorMode ? resolver.cache.get(id) : itemById.get(id),
    descriptor: descriptorById.get(id),
  }), [descriptorMode, resolver, itemById, descriptorById]);
  const { directoryContext, dragContextName, draggable, allowGroupCreation } = props;
  const ctx: CardContext = useMemo(() => ({
    idsRef, selectable, activate, captionFields, captionHeight, renderBadge: props.renderBadge, onTagClick: props.onTagClick,
    onCaptionNavigate: props.onCaptionNavigate, recursiveBasePath: props.recursiveBasePath, lookup, directoryContext: directoryContext ?? null,
    dragContextName, draggable, allowGroupCreation,
  }), [selectable, activate, captionFields, captionHeight, props.renderBadge, props.onTagClick, props.onCaptionNavigate, props.recursiveBasePath, lookup, directoryContext, dragContextName, draggable, allowGroupCreation]);

  // Which resolved tiles mount now: those mounted in the last commit, then at
  // most MOUNT_PER_FRAME more, in-view ones first. Read-only here, kept in the
  // layout effect, so a render that is thrown away admits nothing.
  const mountedRef = useRef<ReadonlySet<string>>(new Set());
  // Whether a frame has begun since tiles were last admitted: two commits in one frame admit once.
  const frameOpenRef = useRef(true);
  const [, nextSlice] = useReducer((n: number) => n + 1, 0);
  // What a freshly mounted tile cost from render to commit, smoothed over commits.
  const tileCost = useRef(0);
  const renderStart = performance.now();
  // Computed on every render: the resolver's cache changes without a new list.
  const slice = (() => {
    const prev = mountedRef.current;
    const mounted = new Set<string>();
    const afford = tileCost.current > 0 ? Math.floor(MOUNT_BUDGET_MS / tileCost.current) : MOUNT_PER_FRAME;
    const budget = frameOpenRef.current ? Math.max(MOUNT_AT_LEAST, Math.min(MOUNT_PER_FRAME, afford)) : 0;
    let fresh = 0;
    let deferred = false;
    const inView = (i: number) => {
      const p = layout.positions[i]!;
      const near = horizontal ? p.x : p.y;
      return near + (horizontal ? p.width : p.height) >= localOffset && near <= localOffset + viewport;
    };
    for (const pass of [true, false]) {
      for (const i of rendered) {
        if (inView(i) !== pass) continue;
        const item = descriptorMode ? resolver.cache.get(descriptors![i]!.id) : items![i];
        if (!item) continue;
        const key = tileKey(item);
        if (prev.has(key) || fresh < budget) {
          if (!prev.has(key)) fresh++;
          mounted.add(key);
        } else deferred = true;
      }
    }
    return { mounted, deferred, fresh };
  })();
  useLayoutEffect(() => {
    mountedRef.current = slice.mounted;
    if (slice.fresh > 0) {
      const each = (performance.now() - renderStart) / slice.fresh;
      tileCost.current = tileCost.current > 0 ? (tileCost.current + each) / 2 : each;
      frameOpenRef.current = false;
    }
    if (!slice.deferred && frameOpenRef.current) return;
    const frame = requestAnimationFrame(() => {
      frameOpenRef.current = true;
      if (slice.deferred) nextSlice();
    });
    return () => cancelAnimationFrame(frame);
  });

  const crossSize = horizontal ? size.height : size.width;
  const empty = count === 0;
  const skeleton = isLoading && empty;
  const capped = !horizontal && !empty && !skeleton && (props.truncated || (descriptorMode && count >= CAP));

  const outerPadding = horizontal ? `${padding}px 0` : contentPage ? `${padding}px ${padding}px 6rem` : `${padding}px`;
  let boxStyle: React.CSSProperties;
  if (horizontal) boxStyle = { height: size.height || '100%', width: empty ? '100%' : layout.totalSize + padding + (contentPage ? 96 : padding), minWidth: 100, minHeight: 100 };
  else boxStyle = { width: '100%', height: empty ? '100%' : layout.totalSize + (capped ? CAP_BAND : 0), minHeight: 100 };

  return (
    <div ref={outerRef} className={`item-grid item-grid--${mode}`} style={{ padding: outerPadding }} data-testid="item-grid" data-layout={mode}>
      {/* Its size is set here: the scroll area need not re-measure when tiles change (ui/ScrollArea). */}
      <div ref={boxRef} className="item-grid__box" style={boxStyle} data-count={count} data-scroll-fixed-size="">
        {crossSize > 0 && !empty && rendered.map((i) => {
          const p = layout.positions[i]!;
          const item = itemAt(i);
          const d = descriptorMode ? descriptors![i]! : undefined;
          const key = item ? tileKey(item) : '';
          if (!item || !slice.mounted.has(key)) {
            const id = d?.id ?? item!.id;
            return <Placeholder key={id} id={id} pos={p} shift={shift} color={d?.primaryColor ?? undefined} />;
          }
          return <Tile key={key} item={item} index={i} pos={p} shift={shift} descriptor={d} ctx={ctx} />;
        })}
        {crossSize > 0 && skeleton && <Skeleton width={size.width} gap={gap} imageSize={imageSize} captionHeight={captionHeight} />}
        {capped && (
          <div className="item-grid__cap" data-testid="grid-cap" style={{ top: layout.totalSize, height: CAP_BAND }}>
            <div className="item-grid__cap-title">Showing the first {formatCount(CAP)} items</div>
            <div className="item-grid__cap-text">Results are capped to keep scrolling smooth. Refine with search or filters to find specific items — we're working on removing this limit.</div>
          </div>
        )}
        {!isLoading && empty && emptyMessage && (
          <div className="item-grid__empty" data-testid="grid-empty">
            <div className="item-grid__empty-message">{emptyMessage}</div>
            {emptyAction}
          </div>
        )}
      </div>
    </div>
  );
}

function tileKey(item: GridItem): string {
  return item.type === 'image' ? `${item.id}|${item.url}` : item.id;
}

function cellStyle(pos: Position, shift: number): React.CSSProperties {
  return {
    transform: `translate(${pos.x + shift}px, ${pos.y}px)`, width: pos.width, height: pos.height,
    containIntrinsicSize: `${Math.round(pos.width)}px ${Math.round(pos.height)}px`,
  };
}

const Placeholder = memo(function Placeholder({ id, pos, shift, color }: { id: string; pos: Position; shift: number; color?: string }) {
  return (
    <div className={`grid-cell grid-cell--pending${color ? '' : ' grid-cell--pulse'}`} data-id={id} data-testid="grid-tile" data-state="pending" style={cellStyle(pos, shift)}>
      <div className="grid-cell__block" style={color ? { background: color } : undefined} />
    </div>
  );
});

const Tile = memo(function Tile({ item, index, pos, shift, descriptor, ctx }: {
  item: GridItem; index: number; pos: Position; shift: number; descriptor?: LayoutDescriptor; ctx: CardContext;
}) {
  const style = cellStyle(pos, shift);
  const props = { index, style, descriptor, ctx };
  switch (item.type) {
    case 'image': return <ImageCard item={item} {...props} />;
    case 'directory': return <FolderCard item={item} {...props} />;
    case 'canvas': return <CanvasCard item={item} {...props} />;
    case 'group': return <GroupCard item={item} {...props} />;
  }
});

function Skeleton({ width, gap, imageSize, captionHeight }: { width: number; gap: number; imageSize: number; captionHeight: number }) {
  const blocks = useMemo(() => {
    const columns = Math.max(1, Math.floor((width + gap) / (imageSize + gap)));
    const layout = computeVerticalLayout({
      itemCount: 3 * columns, containerWidth: width, containerHeight: 0, gap, minSize: imageSize, nonImageHeight: 0, captionHeight: 0,
      getItemDimensions: () => ({ width: 1, height: 1, isNonImage: false }),
    });
    const colWidth = layout.positions[0]?.width ?? width;
    const heights = new Float64Array(columns);
    return layout.positions.map((_, i) => {
      let col = 0;
      for (let c = 1; c < columns; c++) if (heights[c]! < heights[col]!) col = c;
      const h = SKELETON_HEIGHTS[i % SKELETON_HEIGHTS.length]! + captionHeight;
      const pos = { x: col * (colWidth + gap), y: heights[col]!, width: colWidth, height: h };
      heights[col] = heights[col]! + h + gap;
      return pos;
    });
  }, [width, gap, imageSize, captionHeight]);
  return (
    <div className="item-grid__skeleton" data-testid="grid-skeleton" aria-busy="true" aria-label="Loading">
      {blocks.map((p, i) => <div key={i} className="grid-skeleton-block" style={{ transform: `translate(${p.x}px, ${p.y}px)`, width: p.width, height: p.height }} />)}
    </div>
  );
}

/** Shared by the folder page: the select-all keys of a grid. */
export function selectAllIds(ids: readonly string[]): void {
  if (ids.length > 0) selectionStore.getState().setAll(ids);
}
