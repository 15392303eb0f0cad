// The four tile cards, their selection overlay, badges and caption strip.
import { createContext, memo, useCallback, useContext, useEffect, useRef, useState, type CSSProperties, type MouseEvent, type ReactNode, type RefObject } from 'react';
import { useQuery } from '@tanstack/react-query';
import { getDbNative } from '../../libs/db/facade';
import { queryKeys } from '../../libs/db/queryKeys';
import { canvasFlatThumbnailUrl, posterUrl, thumbnailUrl, type CanvasItem, type DirectoryItem, type ImageItem } from '../../libs/roots';
import type { Entity } from '../../libs/schema';
import { openSourceUrl, openableSourceUrl } from '../../libs/sourceUrl';
import { selectionStore } from '../../stores/selectionStore';
import { tagLookupStore } from '../../stores/tagLookupStore';
import { thumbnailsMadeStore } from '../../stores/thumbnailsMade';
import { userStore } from '../../stores/userStore';
import { dataRootOf, workspaceStore } from '../../stores/workspaceStore';
import { Icon, type IconName } from '../../ui/icons';
import { MiddleTruncatedText } from '../../ui/MiddleTruncatedText';
import type { CaptionField } from '../../shared/grid/layouts';
import type { CardContext, GridItem, GroupItem, LayoutDescriptor } from '../../shared/grid/types';
import { useCardDragAndDrop } from './gridBindings';
import { formatCount } from '../../libs/format';

export type { CardContext } from '../../shared/grid/types';

interface CardProps<T> { item: T; index: number; style: CSSProperties; descriptor?: LayoutDescriptor | undefined; ctx: CardContext }

const e = (item: GridItem) => item.data as Entity & Record<string, unknown>;
const blurOn = () => userStore.getState().user?.preferences?.blurNSFW !== false;
const gifsPlay = () => userStore.getState().user?.preferences?.alwaysPlayGifs !== false;

// ---- selection ----------------------------------------------------------

/** Ids between the last acted id and this index, selected or deselected as that action was. */
export function rangeStep(ids: readonly string[], index: number): boolean {
  const s = selectionStore.getState();
  const last = s.lastAction;
  if (!last) return false;
  const from = ids.indexOf(last.id);
  if (from < 0) return false;
  const [a, b] = from <= index ? [from, index] : [index, from];
  const range = ids.slice(a, b + 1);
  if (last.action === 'select') s.selectRange(range);
  else s.deselectRange(range);
  return true;
}

/** A click on a card: a range with Shift, a toggle while selecting, else open. */
export function cardClick(o: { ids: readonly string[]; index: number; id: string; shift: boolean; selectable: boolean; activate: () => void }): void {
  const s = selectionStore.getState();
  const selecting = s.selectedIds.size > 0 || s.isPickerMode;
  if (o.shift && selecting && rangeStep(o.ids, o.index)) return;
  if (o.selectable && (selecting || o.shift)) { s.toggle(o.id); return; }
  o.activate();
}

function SelectionOverlay({ item, index, ctx, label, topEdge, topRight, bottom, children }: {
  item: GridItem; index: number; ctx: CardContext; label: string; topEdge?: ReactNode; topRight?: ReactNode; bottom?: ReactNode; children: ReactNode;
}) {
  const selected = selectionStore((s) => s.selectedIds.has(item.id));
  const [revealed, setRevealed] = useState(false);
  const reveal = revealed ? undefined : () => setRevealed(true);
  const onClick = (ev: MouseEvent) => {
    cardClick({ ids: ctx.idsRef.current ?? [], index, id: item.id, shift: ev.shiftKey, selectable: ctx.selectable, activate: () => ctx.activate(item) });
  };
  const onCheck = (ev: MouseEvent) => {
    ev.stopPropagation();
    if (ev.shiftKey && rangeStep(ctx.idsRef.current ?? [], index)) return;
    selectionStore.getState().toggle(item.id);
  };
  return (
    <div className={`grid-card${selected ? ' is-selected' : ''}`} onPointerEnter={reveal} onFocus={reveal}>
      {children}
      <button type="button" className="grid-card__hit" aria-label={label} aria-pressed={ctx.selectable ? selected : undefined} onClick={onClick} />
      {topEdge}
      {ctx.selectable && (
        <button type="button" className="grid-card__check" role="checkbox" aria-checked={selected} aria-label={`Select ${label}`} onClick={onCheck}>
          {selected && <Icon name="check" size={12} />}
        </button>
      )}
      {topRight && <div className="grid-card__top-right">{topRight}</div>}
      {bottom && <div className="grid-card__bottom"><Revealed.Provider value={revealed || selected}>{bottom}</Revealed.Provider></div>}
    </div>
  );
}

// The bottom strip is hidden until the card is hovered, focused or selected.
// Fitting a middle-cut name measures the laid-out box, which for every tile
// mounted while scrolling forced a layout per tile: names are fitted once
// the strip is first shown.
const Revealed = createContext(false);

function CardName({ text }: { text: string }) {
  return useContext(Revealed) ? <MiddleTruncatedText text={text} deferMeasure /> : <span className="middle-truncated">{text}</span>;
}

// ---- badges and overlay -------------------------------------------------

const BADGES: Array<{ key: string; icon: IconName; tip: string }> = [
  { key: 'group', icon: 'group', tip: 'Belongs to a group' },
  { key: 'derived', icon: 'crop', tip: 'Cropped from another image' },
  { key: 'canvas', icon: 'canvas', tip: 'Used in a canvas' },
  { key: 'linked', icon: 'link', tip: 'Linked' },
  { key: 'gif', icon: 'play', tip: 'Animated GIF' },
  { key: 'subfolder', icon: 'folder', tip: 'Shown from a subfolder' },
];

export function badgesFor(entity: Record<string, unknown>, d: LayoutDescriptor | undefined, base: string | undefined): string[] {
  const on: Record<string, boolean> = {
    group: Boolean(d?.isInGroup),
    derived: Boolean(d?.hasDerivedFromLink),
    canvas: Boolean(d?.hasPlacedInCanvasLink),
    linked: Boolean(d?.hasAnyLink),
    gif: entity.thumbnailExt === 'gif',
    subfolder: Boolean(base && typeof entity.path === 'string' && entity.path !== base && entity.path.startsWith(base.endsWith('/') ? base : base + '/')),
  };
  return BADGES.filter((b) => on[b.key]).map((b) => b.key);
}

export function tagIdsOf(value: unknown): string[] {
  if (Array.isArray(value)) return value.filter((v): v is string => typeof v === 'string');
  if (typeof value !== 'string' || !value.trim()) return [];
  try {
    const parsed = JSON.parse(value) as unknown;
    if (Array.isArray(parsed)) return parsed.filter((v): v is string => typeof v === 'string');
  } catch { /* comma list below */ }
  return value.split(',').map((s) => s.trim()).filter(Boolean);
}

const LABEL_COLOURS: Record<string, string> = {
  red: '#ef4444', orange: '#f97316', amber: '#f59e0b', yellow: '#eab308', lime: '#84cc16', green: '#22c55e', emerald: '#10b981', teal: '#14b8a6',
  cyan: '#06b6d4', blue: '#3b82f6', indigo: '#6366f1', purple: '#a855f7', fuchsia: '#d946ef', pink: '#ec4899', brown: '#92400e', gray: '#6b7280', white: '#f5f5f5', black: '#111111',
};

function overlaySlots(item: GridItem, d: LayoutDescriptor | undefined, ctx: CardContext) {
  const entity = e(item);
  const label = typeof entity.colorLabel === 'string' ? LABEL_COLOURS[entity.colorLabel] : undefined;
  const topEdge = label ? <div className="grid-card__label-bar" style={{ background: label }} /> : undefined;
  const first: ReactNode[] = [];
  const custom = ctx.renderBadge?.(item);
  if (custom) first.push(<span key="custom">{custom}</span>);
  if (entity.isNSFW) first.push(<span key="nsfw" className="grid-badge grid-badge--nsfw" title="NSFW"><Icon name="eyeOff" size={12} /></span>);
  if (entity.favourite) first.push(<span key="fav" className="grid-badge grid-badge--fav" title="Favourite"><Icon name="heartSolid" size={12} /></span>);
  if (typeof entity.rating === 'number') first.push(<span key="rating" className="grid-badge" title={`Rated ${entity.rating}`}><Icon name="starSolid" size={12} />{entity.rating}</span>);
  const second = badgesFor(entity, d, ctx.recursiveBasePath).map((key) => {
    const b = BADGES.find((x) => x.key === key)!;
    return <span key={key} className="grid-badge" data-badge={key} title={b.tip} role="img" aria-label={b.tip}><Icon name={b.icon} size={12} /></span>;
  });
  const topRight = first.length || second.length ? (
    <>
      {first.length > 0 && <div className="grid-card__badge-row">{first}</div>}
      {second.length > 0 && <div className="grid-card__badge-row">{second}</div>}
    </>
  ) : undefined;

  const tagsById = tagLookupStore.getState().tagsById;
  const tags = tagIdsOf(entity.contentTags).map((id) => tagsById.get(id)).filter((t): t is Entity => Boolean(t));
  const source = openableSourceUrl(entity.sourceUrl);
  const who = [typeof entity.creator === 'string' ? entity.creator : '', typeof entity.sourceName === 'string' ? entity.sourceName : ''].filter(Boolean);
  const name = item.type === 'group' ? item.name : String((item as { name?: unknown }).name ?? entity.name ?? '');
  const bottom = (
    <div className="grid-card__info">
      {tags.length > 0 && (
        <div className="grid-card__tags">
          {tags.slice(0, 4).map((t) => {
            const tagName = String(t.name ?? '');
            return (
              <button key={t.id} type="button" className="grid-chip" title={tagName} onClick={(ev) => { ev.stopPropagation(); ctx.onTagClick?.(tagName); }}>
                {tagName.length > 14 ? tagName.slice(0, 14) + '…' : tagName}
              </button>
            );
          })}
          {tags.length > 4 && <span className="grid-chip grid-chip--more">+{tags.length - 4}</span>}
        </div>
      )}
      {who.length > 0 && (
        <div className="grid-card__who">
          {typeof entity.creator === 'string' && entity.creator}
          {who.length > 1 && ' · '}
          {typeof entity.sourceName === 'string' && entity.sourceName && (source
            ? <a href={source} className="grid-card__source" onClick={(ev) => { ev.preventDefault(); ev.stopPropagation(); void openSourceUrl(source); }}>{entity.sourceName}</a>
            : <span>{entity.sourceName}</span>)}
        </div>
      )}
      <div className="grid-card__name">{item.type === 'directory' ? <span className="ellipsis">{name}</span> : <CardName text={name} />}</div>
    </div>
  );
  return { topEdge, topRight, bottom, name };
}

// ---- caption ------------------------------------------------------------

export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  const units = ['KB', 'MB', 'GB', 'TB'];
  let v = n / 1024;
  let u = 0;
  while (v >= 1024 && u < units.length - 1) { v /= 1024; u++; }
  return `${v.toFixed(1)} ${units[u]}`;
}

export function captionMeta(item: GridItem, fields: readonly string[]): string {
  const entity = e(item);
  const parts: string[] = [];
  if (fields.includes('itemCount')) {
    const n = item.type === 'group' ? item.memberCount : item.type === 'directory' ? item.itemCount : undefined;
    if (typeof n === 'number') parts.push(n === 1 ? '1 item' : `${formatCount(n)} items`);
  }
  if (fields.includes('dimensions')) {
    const w = Number(entity.width); const h = Number(entity.height);
    if (w > 0 && h > 0) parts.push(`${w}×${h}`);
  }
  if (fields.includes('fileSize')) {
    const s = Number(entity.sizeInBytes);
    if (s > 0) parts.push(formatBytes(s));
  }
  return parts.join(' · ');
}

function GridCaption({ item, ctx }: { item: GridItem; ctx: CardContext }) {
  const fields = ctx.captionFields;
  if (fields.length === 0) return null;
  const entity = e(item);
  const name = item.type === 'group' ? item.name : String((item as { name?: unknown }).name ?? entity.name ?? '');
  const path = typeof entity.path === 'string' ? entity.path : '';
  const meta = captionMeta(item, fields);
  return (
    <div className="grid-caption" style={{ height: ctx.captionHeight }}>
      {fields.includes('name') && <div className="grid-caption__line grid-caption__name" title={name}>{name}</div>}
      {fields.includes('path') && <div className="grid-caption__line grid-caption__path" title={path}>{path || '/'}</div>}
      {meta && <div className="grid-caption__line grid-caption__meta">{meta}</div>}
    </div>
  );
}

function Cell({ style, ctx, children, kind, id, item }: { style: CSSProperties; ctx: CardContext; children: ReactNode; kind: string; id: string; item: GridItem }) {
  const dnd = useCardDragAndDrop(item, ctx);
  return (
    <div ref={dnd.ref} className={`grid-cell${dnd.className}`} style={style} data-testid="grid-tile" data-id={id} data-kind={kind} data-state="ready"
      {...dnd.handleProps} onContextMenu={dnd.onContextMenu}>
      <div className="grid-cell__picture" style={{ height: `calc(100% - ${ctx.captionHeight}px)` }}>{children}</div>
      {ctx.captionHeight > 0 && <GridCaption item={item} ctx={ctx} />}
    </div>
  );
}

// ---- image --------------------------------------------------------------

const withRetry = (url: string, n: number) => (n > 0 ? `${url}${url.includes('?') ? '&' : '?'}retry=${n}` : url);

/** The retry schedule of a picture: original once, five quick tries, three slow ones. */
export function useRetryingSource(url: string, originalUrl: string | undefined, hostRef: RefObject<HTMLElement | null>, madeTick = 0) {
  const [useOriginal, setUseOriginal] = useState(false);
  const [n, setN] = useState(0);
  const [loaded, setLoaded] = useState(false);
  const src = withRetry(useOriginal && originalUrl ? originalUrl : url, n);
  // A new address (the row now names its thumbnail) starts the schedule again.
  const first = useRef(url);
  useEffect(() => {
    if (first.current === url) return;
    first.current = url;
    setUseOriginal(false);
    setN(0);
  }, [url]);
  // A thumbnail run ended: a picture still missing, or shown from its original, asks for the thumbnail once more.
  const seenTick = useRef(madeTick);
  const state = useRef({ loaded, useOriginal });
  state.current = { loaded, useOriginal };
  useEffect(() => {
    if (seenTick.current === madeTick) return;
    seenTick.current = madeTick;
    if (state.current.loaded && !state.current.useOriginal) return;
    setUseOriginal(false);
    setN((v) => v + 1);
  }, [madeTick]);
  const onError = useCallback(() => {
    setLoaded(false);
    if (!useOriginal && originalUrl && originalUrl !== url) { setUseOriginal(true); setN(0); return; }
    if (n < 5) { const wait = 2 ** n * 100; setTimeout(() => setN((v) => (v === n ? v + 1 : v)), wait); }
  }, [useOriginal, originalUrl, url, n]);
  // Slow tries: every 5 s, or at once when the card comes back into view.
  useEffect(() => {
    if (loaded || n < 5 || n >= 8) return;
    const timer = setTimeout(() => setN((v) => v + 1), 5000);
    let seenOut = false;
    const host = hostRef.current;
    const io = host && typeof IntersectionObserver !== 'undefined' ? new IntersectionObserver((entries) => {
      const visible = entries.some((x) => x.isIntersecting);
      if (!visible) seenOut = true;
      else if (seenOut) { seenOut = false; setN((v) => v + 1); }
    }) : null;
    if (host && io) io.observe(host);
    return () => { clearTimeout(timer); io?.disconnect(); };
  }, [n, loaded, hostRef]);
  return { src, loaded, onLoad: () => setLoaded(true), onError, gaveUp: !loaded && n >= 8 };
}

export const ImageCard = memo(function ImageCard({ item, index, style, descriptor, ctx }: CardProps<ImageItem>) {
  const entity = e(item);
  const host = useRef<HTMLDivElement>(null);
  const madeTick = thumbnailsMadeStore((s) => s.tick);
  const { src, loaded, onLoad, onError } = useRetryingSource(item.url, item.originalUrl, host, madeTick);
  const isGif = entity.thumbnailExt === 'gif';
  const [posterFailed, setPosterFailed] = useState(false);
  const [hover, setHover] = useState(false);
  const dataRoot = workspaceStore.getState().workspace;
  const poster = isGif && dataRoot ? posterUrl(dataRootOf(dataRoot), item.id, entity.updatedAt as string) : null;
  const showPoster = Boolean(poster) && !posterFailed && !gifsPlay() && !hover;
  const blur = blurOn() && entity.isNSFW === true;
  const slots = overlaySlots(item, descriptor, ctx);
  return (
    <Cell style={style} ctx={ctx} kind="image" id={item.id} item={item}>
      {/* Until its picture is in, the card shows its colour (or the placeholder's look);
          once in, the picture sits on the page itself, so clear pixels stay clear. */}
      <div ref={host} className="grid-picture" data-loaded={loaded || showPoster || undefined}
        style={{ background: loaded || showPoster ? 'transparent' : descriptor?.primaryColor || 'rgb(var(--color-neutral) / 0.35)' }}
        onPointerEnter={isGif ? () => setHover(true) : undefined} onPointerLeave={isGif ? () => setHover(false) : undefined}>
        {showPoster
          ? <img className="grid-img is-loaded" src={poster!} alt="" decoding="async" draggable={false} onError={() => setPosterFailed(true)} data-poster="true" style={blur ? BLUR : undefined} />
          : <img className={`grid-img${loaded ? ' is-loaded' : ''}`} src={src} alt={entity.name ? String(entity.name) : ''} decoding="async" draggable={false} onLoad={onLoad} onError={onError} style={blur ? BLUR : undefined} />}
        <SelectionOverlay item={item} index={index} ctx={ctx} label={slots.name || 'Image'} topEdge={slots.topEdge} topRight={slots.topRight} bottom={slots.bottom}>{null}</SelectionOverlay>
      </div>
    </Cell>
  );
});
const BLUR: CSSProperties = { filter: 'blur(24px)', transform: 'scale(1.1)' };

// ---- folder -------------------------------------------------------------

interface Preview { key: string; url: string | null; poster?: string | null; icon: IconName; nsfw: boolean }

export function useFolderPreview(directoryId: string, workspaceId: string | undefined) {
  return useQuery({
    queryKey: queryKeys.directoryPreview(workspaceId ?? '', directoryId),
    enabled: Boolean(workspaceId),
    staleTime: Infinity,
    queryFn: async () => {
      const db = await getDbNative();
      const ws = workspaceStore.getState().workspace;
      const dataRoot = ws ? dataRootOf(ws) : '';
      const filter = { workspaceId, parentId: directoryId };
      const [dirs, images, canvases] = await Promise.all([db.get.many.directory(filter), db.get.many.image(filter), db.get.many.canvas(filter)]);
      const coverIds = dirs.slice(0, 6).map((d) => d.coverImageId).filter((v): v is string => typeof v === 'string' && v !== '');
      const exts = coverIds.length ? await db.getThumbnailExts(coverIds) : {};
      const out: Preview[] = [];
      for (const d of dirs) {
        if (out.length >= 6) break;
        const cover = typeof d.coverImageId === 'string' && d.coverImageId ? thumbnailUrl(dataRoot, d.coverImageId, exts[d.coverImageId] ?? 'webp') : null;
        out.push({ key: d.id, url: cover, icon: 'folder', nsfw: d.isNSFW === true });
      }
      for (const i of images) {
        if (out.length >= 6) break;
        const ext = typeof i.thumbnailExt === 'string' && i.thumbnailExt ? i.thumbnailExt : 'webp';
        out.push({ key: i.id, url: thumbnailUrl(dataRoot, i.id, ext, i.updatedAt as string), poster: ext === 'gif' ? posterUrl(dataRoot, i.id, i.updatedAt as string) : null, icon: 'image', nsfw: i.isNSFW === true });
      }
      for (const c of canvases) {
        if (out.length >= 6) break;
        out.push({ key: c.id, url: thumbnailUrl(dataRoot, c.id), icon: 'canvas', nsfw: false });
      }
      return { previewItems: out, totalCount: dirs.length + images.length + canvases.length };
    },
  });
}

function PreviewTile({ p, play }: { p: Preview; play: boolean }) {
  const [stage, setStage] = useState(0);
  const url = p.poster && !play && stage === 0 ? p.poster : p.url;
  if (!url || stage >= 2 || (stage === 1 && !p.poster)) return <div className="grid-mosaic__tile grid-mosaic__tile--icon"><Icon name={p.icon} size={18} /></div>;
  return (
    <div className="grid-mosaic__tile">
      <img src={url} alt="" loading="lazy" decoding="async" draggable={false} style={p.nsfw && blurOn() ? BLUR : undefined}
        onError={() => setStage((s) => (p.poster && s === 0 ? 1 : 2))} />
    </div>
  );
}

export const FolderCard = memo(function FolderCard({ item, index, style, descriptor, ctx }: CardProps<DirectoryItem>) {
  const entity = e(item);
  const workspaceId = typeof entity.workspaceId === 'string' ? entity.workspaceId : undefined;
  const [coverFailed, setCoverFailed] = useState(false);
  const showCover = Boolean(item.coverImageUrl) && !coverFailed;
  const preview = useFolderPreview(item.id, showCover ? undefined : workspaceId);
  const [hover, setHover] = useState(false);
  const slots = overlaySlots(item, descriptor, ctx);
  const total = preview.data?.totalCount ?? item.itemCount ?? 0;
  return (
    <Cell style={style} ctx={ctx} kind="directory" id={item.id} item={item}>
      <div className="grid-folder" onPointerEnter={() => setHover(true)} onPointerLeave={() => setHover(false)}>
        <div className="grid-folder__art">
          {showCover
            ? <img className="grid-img is-loaded" src={item.coverImageUrl} alt="" loading="lazy" decoding="async" draggable={false} onError={() => setCoverFailed(true)} style={entity.isNSFW === true && blurOn() ? BLUR : undefined} />
            : (
              <div className="grid-mosaic">
                {(preview.data?.previewItems ?? []).map((p) => <PreviewTile key={p.key} p={p} play={gifsPlay() || hover} />)}
                {preview.data && preview.data.previewItems.length === 0 && <div className="grid-mosaic__empty"><Icon name="folder" size={32} /></div>}
              </div>
            )}
        </div>
        <div className="grid-folder__foot">
          <span className="grid-folder__name ellipsis" title={item.name}>{item.name}</span>
          {total > 0 && <span className="grid-folder__count"><Icon name="folder" size={12} />{total}</span>}
        </div>
        <SelectionOverlay item={item} index={index} ctx={ctx} label={item.name || 'Folder'} topEdge={slots.topEdge} topRight={slots.topRight}>{null}</SelectionOverlay>
      </div>
    </Cell>
  );
});

// ---- canvas -------------------------------------------------------------

/**
 * Canvas thumbnails are written flat as `<id>.jpg` and revalidated by their
 * ETag (no version query); older ones sit at the sharded address. The card
 * tries the flat file, then the sharded one, then shows the icon: no probes.
 */
export function canvasSources(item: CanvasItem, dataRoot: string): string[] {
  const list: string[] = [];
  if (item.coverImageUrl) list.push(item.coverImageUrl);
  if (dataRoot) list.push(canvasFlatThumbnailUrl(dataRoot, item.id));
  list.push(item.thumbnailUrl);
  return list;
}

export const CanvasCard = memo(function CanvasCard({ item, index, style, descriptor, ctx }: CardProps<CanvasItem>) {
  const ws = workspaceStore.getState().workspace;
  const sources = canvasSources(item, ws ? dataRootOf(ws) : '');
  const [stage, setStage] = useState(0);
  const [loaded, setLoaded] = useState(false);
  const slots = overlaySlots(item, descriptor, ctx);
  const src = sources[stage];
  return (
    <Cell style={style} ctx={ctx} kind="canvas" id={item.id} item={item}>
      <div className="grid-folder grid-canvas">
        <div className="grid-folder__art">
          {src
            ? <img key={src} className={`grid-img${loaded ? ' is-loaded' : ''}`} src={src} alt="" decoding="async" draggable={false} onLoad={() => setLoaded(true)} onError={() => { setLoaded(false); setStage((s) => s + 1); }} data-stage={stage} />
            : <div className="grid-mosaic__empty" data-testid="canvas-icon"><Icon name="canvas" size={32} /></div>}
        </div>
        <div className="grid-folder__foot">
          <span className="grid-folder__name ellipsis" title={item.name}>{item.name}</span>
          <Icon name="canvas" size={12} />
        </div>
        <SelectionOverlay item={item} index={index} ctx={ctx} label={item.name || 'Canvas'} topEdge={slots.topEdge} topRight={slots.topRight}>{null}</SelectionOverlay>
      </div>
    </Cell>
  );
});

// ---- group --------------------------------------------------------------

const FAN = [{ x: 0, y: 0, r: 0 }, { x: -10, y: 2, r: -8 }, { x: 10, y: 4, r: 6 }];

export const GroupCard = memo(function GroupCard({ item, index, style, ctx }: CardProps<GroupItem>) {
  const [back, setBack] = useState(false);
  useEffect(() => {
    let b = 0;
    const a = requestAnimationFrame(() => { b = requestAnimationFrame(() => setBack(true)); });
    return () => { cancelAnimationFrame(a); cancelAnimationFrame(b); };
  }, []);
  const previews = item.previews.slice(0, 3);
  const blur = blurOn() && previews.some((p) => (p.data as Record<string, unknown>).isNSFW === true);
  const count = item.memberCount === 1 ? '1 item' : `${formatCount(item.memberCount)} items`;
  return (
    <Cell style={style} ctx={ctx} kind="group" id={item.id} item={item}>
      <div className="grid-fan">
        {previews.map((p, i) => (i === 0 || back) && (
          <img key={p.id} className="grid-fan__pic" src={p.url} alt="" decoding="async" draggable={false}
            style={{ zIndex: 3 - i, transform: `translate(-50%, -50%) translate(${FAN[i]!.x}%, ${FAN[i]!.y}%) rotate(${FAN[i]!.r}deg)`, ...(blur ? { filter: 'blur(24px)' } : {}) }} />
        ))}
        <SelectionOverlay item={item} index={index} ctx={ctx} label={item.name || 'Group'}
          topRight={<span className="grid-badge" data-badge="members">{item.memberCount}</span>}
          bottom={<div className="grid-card__info">{item.name && <div className="grid-card__name ellipsis">{item.name}</div>}<div className="grid-card__who">{count}</div></div>}>{null}</SelectionOverlay>
      </div>
    </Cell>
  );
});
