// The full image page: zoom, pan, stepping through the page's content list,
// the adjustments panel, and the same thumbnail-then-full-resolution
// loading as the preview.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { useAppNavigation } from '../../frame/useAppNavigation';
import { getDbNative } from '../../libs/db/facade';
import { queryKeys } from '../../libs/db/queryKeys';
import { logger } from '../../libs/logger';
import { displayOriginalUrl, parseRoots, thumbnailUrl } from '../../libs/roots';
import type { Entity } from '../../libs/schema';
import { normalizeWheel, wheelFactor } from '../../libs/wheel';
import { contextMenuStore } from '../../stores/contextMenuStore';
import { overlayStack } from '../../stores/overlayStack';
import { userStore } from '../../stores/userStore';
import { dataRootOf, workspaceStore } from '../../stores/workspaceStore';
import { FSlider } from '../../ui/FSlider';
import { IconButton } from '../../ui/IconButton';
import { copyEntityToClipboard, openInNewWindow } from '../../shared/items/itemCommands';
import { openImageMenu, popoutContext, toggleInLinkBasketOnContextMenu } from '../../shared/items/menus';
import { shellSlots } from '../../frame/slots';
import { adjustmentFilter, adjustmentTransform, parseAdjustments, type ImageAdjustmentValues } from './adjustments';
import { contentListStore, stepFrom, viewingFileStore } from './contentList';
import { ImageAdjustments } from './ImageAdjustments';
import { RESET_VIEW, setZoom, zoomAt, zoomBy, type View } from './zoom';
import './viewer.css';
import { isTypingTarget } from '../../ui/typingTarget';

export const RETRY_LIMIT = 5;
export const retryDelay = (attempt: number) => 2 ** (attempt - 1) * 100;
export const withRetry = (url: string, attempt: number) => (attempt === 0 ? url : `${url}${url.includes('?') ? '&' : '?'}retry=${attempt}`);

/** Thumbnail first, full resolution when it has loaded, five retries with growing waits. */
export function useFullResImage(thumb: string | null, full: string, log: string) {
  const [shown, setShown] = useState<string | null>(thumb);
  const [ready, setReady] = useState(false);
  const [failed, setFailed] = useState(false);
  const [fullReady, setFullReady] = useState(false);
  useEffect(() => {
    setShown(thumb); setReady(false); setFailed(false); setFullReady(false);
    // Nothing to show yet (no file open): nothing is asked for.
    if (!full) return undefined;
    let live = true;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const load = (attempt: number) => {
      const img = new Image();
      img.decoding = 'async';
      img.onload = () => { if (!live) return; setShown(withRetry(full, attempt)); setReady(true); setFullReady(true); };
      img.onerror = () => {
        if (!live) return;
        if (attempt >= RETRY_LIMIT) {
          logger.error(thumb ? `[${log}] Failed to preload full-res after 5 attempts` : `[${log}] Failed to load image after 5 attempts`);
          setFailed(true);
          return;
        }
        const wait = retryDelay(attempt + 1);
        logger.warn(thumb ? `[${log}] Full-res preload failed, retrying in ${wait}ms (attempt ${attempt + 1}/5)` : `[${log}] Image load failed, retrying in ${wait}ms (attempt ${attempt + 1}/5)`);
        timer = setTimeout(() => load(attempt + 1), wait);
      };
      img.src = withRetry(full, attempt);
    };
    load(0);
    return () => { live = false; if (timer) clearTimeout(timer); };
  }, [thumb, full, log]);
  // A failed thumbnail gives way to the full image once the loader has it (it sets `shown` then).
  const onThumbError = useCallback(() => setShown((s) => (s === thumb ? null : s)), [thumb]);
  const onShownLoad = useCallback(() => setReady(true), []);
  // The element asks only for what the loader has fetched (or the thumbnail): a broken file is
  // never asked for past its retries, and an empty address never at all.
  return { src: failed || !full ? undefined : shown ?? undefined, ready, failed, fullReady, onError: onThumbError, onLoad: onShownLoad };
}

export function imageUrls(entity: Entity, workspace: { rootPath: string; dataPath?: string | null }): { thumb: string | null; full: string } {
  const data = dataRootOf(workspace as never);
  const version = entity.updatedAt as string | undefined;
  const thumb = entity.phash || entity.thumbnailExt ? thumbnailUrl(data, entity.id, String(entity.thumbnailExt || 'webp'), version) : null;
  const full = displayOriginalUrl(workspace.rootPath, data, String(entity.path ?? '/'), String(entity.name ?? ''), entity.id, version, entity.rootId ?? null);
  return { thumb, full };
}

const readFile = async (id: string) => (await (await getDbNative()).get.any(id)) as Entity | null;

/** The cached record the page shows: by id, else by its place. */
export function imageRecordKey(id: string | null, path: string, rootId: string | null, workspaceId: string | undefined): readonly unknown[] {
  return id ? queryKeys.fileById(id) : ['entities', 'files', 'byPath', workspaceId ?? '', rootId ?? '', path];
}

function useFileEntity(id: string | null, path: string, rootId: string | null) {
  const workspace = workspaceStore((s) => s.workspace);
  return useQuery({
    queryKey: imageRecordKey(id, path, rootId, workspace?.id),
    enabled: Boolean(workspace && (id || path)),
    queryFn: async () => {
      if (id) return readFile(id);
      const db = await getDbNative();
      const cut = path.lastIndexOf('/');
      const parent = cut <= 0 ? '/' : path.slice(0, cut);
      const name = path.slice(cut + 1);
      const roots = parseRoots(workspace!);
      const root = roots.find((r) => r.id === rootId) ?? roots[0];
      const found = await db.get.many.any({ workspaceId: workspace!.id, path: parent, name, ...(root && root.id !== workspace!.id ? { rootId: root.id } : {}) });
      return (found.find((e) => e.path === parent && e.name === name && e.kind === 'file') ?? null) as Entity | null;
    },
  });
}

export function ImagePage({ id, path, rootId, notFound }: { id: string | null; path: string; rootId: string | null; notFound?: React.ReactNode }) {
  const nav = useAppNavigation();
  const workspace = workspaceStore((s) => s.workspace);
  const [shownId, setShownId] = useState<string | null>(id);
  const file = useFileEntity(shownId, shownId ? '' : path, rootId);
  const entity = file.data ?? null;
  const [view, setView] = useState<View>(RESET_VIEW);
  const [adjust, setAdjust] = useState<{ id: string; values: ImageAdjustmentValues } | null>(null);
  const list = contentListStore((s) => s.entry?.contentIds);
  const current = entity?.id ?? shownId ?? '';
  const canStep = Boolean(stepFrom(list, current, 1));
  const area = useRef<HTMLDivElement>(null);
  const seq = useRef(0);
  const mounted = useRef(true);
  useEffect(() => () => { mounted.current = false; viewingFileStore.getState().set(null); }, []);

  const urls = useMemo(() => (entity && workspace ? imageUrls(entity, workspace) : null), [entity, workspace]);
  const image = useFullResImage(urls?.thumb ?? null, urls?.full ?? '', 'ImagePage');
  const values = adjust && adjust.id === entity?.id ? adjust.values : parseAdjustments(entity?.imageAdjustments);

  // Once an image is in at full resolution, the next one in the direction of
  // travel is read and its file fetched, so that a step shows it at once.
  const qc = useQueryClient();
  const direction = useRef<1 | -1>(1);
  const warm = useRef<HTMLImageElement | null>(null);
  useEffect(() => {
    if (!image.fullReady || !entity || !workspace) return undefined;
    const next = stepFrom(contentListStore.getState().entry?.contentIds, entity.id, direction.current);
    if (!next) return undefined;
    let live = true;
    qc.fetchQuery({ queryKey: queryKeys.fileById(next), queryFn: () => readFile(next) })
      .then((e) => {
        if (!live || !e || e.kind !== 'file') return;
        const img = new Image();
        img.src = imageUrls(e, workspace).full;
        warm.current = img;
      }, () => undefined);
    return () => { live = false; };
  }, [image.fullReady, entity, workspace, qc]);

  const step = useCallback((delta: 1 | -1) => {
    const next = stepFrom(contentListStore.getState().entry?.contentIds, current, delta);
    if (!next) return;
    direction.current = delta;
    seq.current += 1;
    const mine = seq.current;
    setShownId(next);
    setView(RESET_VIEW);
    setTimeout(() => { if (mounted.current && seq.current === mine) viewingFileStore.getState().set(next); }, 80);
    void getDbNative().then((db) => db.get.any(next)).then((e) => {
      // A read that returns after a newer step is ignored.
      if (!mounted.current || seq.current !== mine || !e || e.kind !== 'file') return;
      // The page already shows it: a fresh page here would drop a zoom made since the step.
      nav.navigateToFile(String(e.path ?? '/'), String(e.name ?? ''), e.id, 'file', { rootId: (e.rootId as string | null) ?? null, replace: true, keepPage: true });
    }, () => undefined);
  }, [current, nav]);

  const close = useCallback(() => {
    if (window.history.length > 1) { window.history.back(); return; }
    const parent = entity ? String(entity.path ?? '/') : '/';
    const cut = parent.lastIndexOf('/');
    nav.navigateToFile(cut <= 0 ? '/' : parent.slice(0, cut), parent.slice(cut + 1), null, null);
  }, [entity, nav]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const t = e.target as HTMLElement | null;
      if (isTypingTarget(t)) return;
      const blocked = overlayStack.getState().overlays.length > 0 || overlayStack.getState().blockerCount > 0;
      if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
        if (blocked || (t && t.getAttribute('role') === 'slider')) return;
        e.preventDefault();
        step(e.key === 'ArrowRight' ? 1 : -1);
      } else if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
        if (blocked || (t && t.getAttribute('role') === 'slider')) return;
        e.preventDefault();
        setView((v) => zoomBy(v, e.key === 'ArrowUp' ? 0.5 : -0.5));
      } else if (e.key === 'Escape') {
        // A menu or panel that took this Escape (the menu host listens first) is all it closes.
        if (e.defaultPrevented || popoutContext.current || contextMenuStore.getState().isOpen || blocked) return;
        e.preventDefault();
        close();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [step, close]);

  // The wheel zooms at the pointer and never scrolls the page.
  useEffect(() => {
    const el = area.current;
    if (!el) return undefined;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      const r = el.getBoundingClientRect();
      const dy = normalizeWheel(e, wheelFactor(userStore.getState().user?.preferences)).y;
      setView((v) => zoomAt(v, -0.002 * dy, e.clientX - (r.left + r.width / 2), e.clientY - (r.top + r.height / 2)));
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, [entity]);

  const drag = useRef<{ x: number; y: number; vx: number; vy: number } | null>(null);
  const onPointerDown = (e: ReactPointerEvent) => {
    if (e.button !== 0 || view.zoom === 1) return;
    e.preventDefault();
    drag.current = { x: e.clientX, y: e.clientY, vx: view.x, vy: view.y };
    (e.currentTarget as HTMLElement).setPointerCapture(e.pointerId);
  };
  const onPointerMove = (e: ReactPointerEvent) => {
    const d = drag.current;
    if (!d) return;
    setView((v) => ({ ...v, x: d.vx + e.clientX - d.x, y: d.vy + e.clientY - d.y }));
  };
  const endDrag = () => { drag.current = null; };

  const openAdjustments = (ev: React.MouseEvent) => {
    if (!entity) return;
    const r = (ev.currentTarget as HTMLElement).getBoundingClientRect();
    const fileId = entity.id;
    contextMenuStore.getState().openMenu(
      <ImageAdjustments fileId={fileId} initial={values} onChange={(v) => setAdjust({ id: fileId, values: v })} />,
      r.left, r.top - 8, 'image-adjustments',
    );
  };

  if (!workspace) return null;
  if (file.isSuccess && !entity && notFound) return <>{notFound}</>;
  if ((file.isSuccess && !entity) || image.failed) {
    return (
      <div className="page-pad" data-testid="image-missing">
        <h2>Item not found</h2>
        {entity && <p className="muted">Could not load {String(entity.name ?? '')}</p>}
      </div>
    );
  }
  const transform = `translate(${view.x}px, ${view.y}px) scale(${view.zoom}) ${adjustmentTransform(values)}`.trim();
  const name = String(entity?.name ?? '');
  return (
    <div className="image-page" data-testid="image-page" data-file-id={entity?.id}>
      <div ref={area} className={`image-page__area${view.zoom !== 1 ? ' is-pannable' : ''}`}
        onPointerDown={onPointerDown} onPointerMove={onPointerMove} onPointerUp={endDrag} onPointerCancel={endDrag}
        onContextMenu={(e) => {
          if (!entity) return;
          e.preventDefault();
          if (toggleInLinkBasketOnContextMenu(e, entity.id, { thumbUrl: urls?.thumb ?? '', name, kind: 'image' })) return;
          openImageMenu(e, { entity, thumbUrl: urls?.thumb ?? '' });
        }}>
        {!image.ready && <div className="image-page__cover" aria-hidden />}
        {entity && (
          <img className="image-page__img" src={image.src} alt={name} draggable={view.zoom === 1}
            data-full={image.fullReady ? 'true' : 'false'} onLoad={image.onLoad} onError={image.onError}
            style={{ transform, filter: adjustmentFilter(values), visibility: image.ready ? 'visible' : 'hidden' }} />
        )}
      </div>
      {/* A pop-out has its own close; there is no page to go back to. */}
      {!popoutContext.current && (
        <div className="image-page__close">
          <IconButton icon="close" ariaLabel="Close (Esc)" tooltip="Close (Esc)" onClick={close} />
        </div>
      )}
      <div className="image-page__toolbar" role="toolbar" aria-label="Image tools">
        {canStep && <IconButton icon="chevronLeft" ariaLabel="Previous (left arrow)" tooltip="Previous (left arrow)" onClick={() => step(-1)} />}
        {canStep && <IconButton icon="chevronRight" ariaLabel="Next (right arrow)" tooltip="Next (right arrow)" onClick={() => step(1)} />}
        {!popoutContext.current && <IconButton icon="similar" ariaLabel="Find similar" tooltip="Find similar"
          onClick={() => entity && shellSlots.getState().openSimilarImages?.(entity.id)} />}
        <IconButton icon="clipboard" ariaLabel="Copy to clipboard" tooltip="Copy to clipboard" onClick={() => entity && void copyEntityToClipboard(entity.id)} />
        {!popoutContext.current && <IconButton icon="popout" ariaLabel="Open in new window" tooltip="Open in new window"
          onClick={() => entity && void openInNewWindow({ id: entity.id, kind: 'image', path: `${String(entity.path ?? '')}/${name}`, name })} />}
        <IconButton icon="palette" ariaLabel="Adjustments" tooltip="Adjustments" onClick={openAdjustments} />
        <div className="image-page__zoom">
          <FSlider value={Math.round(view.zoom * 100)} min={10} max={1000} step={10} ariaLabel="Zoom" onValueChange={(v) => setView((cur) => setZoom(cur, v / 100))} />
          <span className="image-page__zoom-value" data-testid="zoom-value">{Math.round(view.zoom * 100)}%</span>
        </div>
        <IconButton icon="refresh" ariaLabel="Reset zoom" tooltip="Reset zoom" onClick={() => setView(RESET_VIEW)} />
      </div>
    </div>
  );
}
